#include "platform/linux/x11_clipboard_memory.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <utility>

namespace mirvo::platform::linux {

ClipboardMemory::ClipboardMemory(std::string display_name) : display_name_(std::move(display_name)) {}
ClipboardMemory::~ClipboardMemory() = default;

std::optional<std::uint64_t> ClipboardMemory::hands() {
  if (!opened_) {
    opened_ = true;
    display_ = open_display(display_name_);
    int error_base = 0, major = 5, minor = 0;
    if (display_ && (!XFixesQueryExtension(display_.get(), &event_base_, &error_base) ||
                     !XFixesQueryVersion(display_.get(), &major, &minor) || major < 1)) {
      display_.reset();
    }
    if (display_) {
      Display* d = display_.get();
      XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
  }
  if (!display_) return std::nullopt;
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

std::optional<std::string> ClipboardMemory::recall_or(const Read& read) {
  const auto now = hands();
  if (now && kept_ && kept_->hands == *now) return kept_->bytes;
  kept_.reset();  // a large earlier read is not held beside the new one
  auto bytes = read();
  if (now) kept_ = Kept{*now, bytes};
  return bytes;
}

}  // namespace mirvo::platform::linux
