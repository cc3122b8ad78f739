#include "platform/linux/x11_clipboard_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

#include <map>

#include "platform/linux/x11_error_trap.hpp"

namespace mirvo::platform::linux {

namespace {

// Names a program without its process: its client's resource base, set apart from
// process ids.
constexpr ProgramId kClientOnly = ProgramId{1} << 32;

// The program whose client made the resource `id`: its process when the server knows it
// (a local client), else the client itself. One round trip; a client that has gone
// meanwhile is named by its resource base.
ProgramId program_of(Display* d, bool pids, unsigned long mask, XID id) {
  const XID base = id & ~mask;
  if (pids) {
    XResClientIdSpec wanted{base, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    pid_t pid = -1;
    if (XResQueryClientIds(d, 1, &wanted, &count, &values) == Success) {
      for (long i = 0; i < count && pid < 0; ++i) pid = XResGetClientPid(&values[i]);
      XResClientIdsDestroy(count, values);
    }
    if (pid > 0) return static_cast<ProgramId>(pid);
  }
  return kClientOnly | base;
}

}  // namespace

// Sees every X event of GTK's connection before GTK does, and counts the requests for
// the CLIPBOARD, which reach this program only while it owns it.
class X11ClipboardWatch::RequestCounter {
 public:
  // `ours` is the watch's own connection, on which the requestors' programs are looked up.
  RequestCounter(GdkDisplay* display, Display* ours, bool pids, unsigned long mask)
      : ours_(ours),
        pids_(pids),
        mask_(mask),
        clipboard_(gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD")),
        targets_(gdk_x11_get_xatom_by_name_for_display(display, "TARGETS")),
        timestamp_(gdk_x11_get_xatom_by_name_for_display(display, "TIMESTAMP")) {
    gdk_window_add_filter(nullptr, &RequestCounter::filter, this);
  }
  ~RequestCounter() { gdk_window_remove_filter(nullptr, &RequestCounter::filter, this); }
  RequestCounter(const RequestCounter&) = delete;
  RequestCounter& operator=(const RequestCounter&) = delete;

  ClipboardRequests from(ProgramId program) const {
    const auto it = served_.find(program);
    return it == served_.end() ? ClipboardRequests{} : it->second;
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<RequestCounter*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != SelectionRequest || event->xselectionrequest.selection != self->clipboard_)
      return GDK_FILTER_CONTINUE;
    // A program may ask on another connection than its windows' (LibreOffice's plain X11
    // interface has one of its own for the clipboard): the process tells.
    auto& counts = self->served_[program_of(self->ours_, self->pids_, self->mask_, event->xselectionrequest.requestor)];
    ++counts.any;
    const Atom target = event->xselectionrequest.target;
    if (target != self->targets_ && target != self->timestamp_) ++counts.content;
    return GDK_FILTER_CONTINUE;
  }

  Display* ours_;
  bool pids_;
  unsigned long mask_;
  Atom clipboard_, targets_, timestamp_;
  std::map<ProgramId, ClipboardRequests> served_;
};

X11ClipboardWatch::X11ClipboardWatch() = default;
X11ClipboardWatch::~X11ClipboardWatch() = default;

void X11ClipboardWatch::open() {
  if (opened_) return;
  opened_ = true;
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  display_ = open_display(gdk_display_get_name(gdk));
  if (!display_) return;
  Display* d = display_.get();
  mask_ = resource_id_mask(d);
  int event_base = 0, error_base = 0, major = 1, minor = 2;
  pids_ = XResQueryExtension(d, &event_base, &error_base) && XResQueryVersion(d, &major, &minor) &&
          (major > 1 || (major == 1 && minor >= 2));
  requests_ = std::make_unique<RequestCounter>(gdk, d, pids_, mask_);
  major = 5;
  minor = 0;
  fixes_ = XFixesQueryExtension(d, &event_base_, &error_base) && XFixesQueryVersion(d, &major, &minor) && major >= 1;
  if (fixes_)
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
}

std::optional<std::uint64_t> X11ClipboardWatch::changes_of_hands() {
  open();
  if (!fixes_) return std::nullopt;
  Display* d = display_.get();
  // The server answers the round trip after every request it handled before, so each
  // change of hands that it made by then has been sent to us ahead of the answer.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == event_base_ + XFixesSelectionNotify) ++changes_;
  }
  return changes_;
}

ClipboardRequests X11ClipboardWatch::requests_from(ProgramId program) {
  open();
  return requests_ ? requests_->from(program) : ClipboardRequests{};
}

std::optional<ProgramId> X11ClipboardWatch::focused_program() {
  open();
  if (!display_) return std::nullopt;
  Display* d = display_.get();
  const Window root = DefaultRootWindow(d);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == root) {
    // The focus follows the pointer: the top-level window under it (a window may go
    // while we ask, which is an error of this connection only).
    ErrorTrap errors(d);
    Window root_back = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(d, root, &root_back, &child, &x, &y, &wx, &wy, &buttons)) return std::nullopt;
    focus = child;
  }
  if (focus == 0 || focus == root) return std::nullopt;
  return program_of(d, pids_, mask_, focus);
}

}  // namespace mirvo::platform::linux
