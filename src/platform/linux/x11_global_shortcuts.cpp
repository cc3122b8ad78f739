#include "platform/linux/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <glib.h>

#include <array>
#include <string_view>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/linux/x11_error_trap.hpp"

namespace mirvo::platform::linux {

namespace {

struct NamedKeysym {
  std::string_view name;
  KeySym keysym;
};

constexpr std::array<NamedKeysym, 25> kNamedKeysyms{{
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
}};

// The keysym of a key name made by parse_accelerator (NoSymbol for none).
KeySym keysym_for(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key")) return XK_a + (name[3] - 'A');
  if (name.size() == 6 && name.starts_with("Digit")) return XK_0 + (name[5] - '0');
  if (name == "Backquote") return XK_grave;
  if (name.size() >= 2 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int n = 0;
    for (const char c : name.substr(1)) n = n * 10 + (c - '0');
    return XK_F1 + (n - 1);
  }
  for (const NamedKeysym& k : kNamedKeysyms)
    if (k.name == name) return k.keysym;
  return NoSymbol;
}

constexpr unsigned kKeyModifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(DisplayPtr display, GMainContext* context);
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  Result<std::uint32_t> register_shortcut(const std::string& accelerator, Handler handler) override;
  Result<void> unregister_all() override;

 private:
  struct Registration {
    KeyCode keycode;
    unsigned mask;  // X modifier mask, without the lock modifiers
    std::string text;
    std::uint32_t id;
    Handler handler;
    bool pressed = false;
  };

  struct Source {
    GSource base;
    X11GlobalShortcuts* owner;
    gpointer fd_tag;
  };
  static gboolean prepare(GSource* source, gint* timeout);
  static gboolean check(GSource* source);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  static GSourceFuncs source_funcs;

  void find_modifier_masks();
  void watch_key_releases();
  std::array<unsigned, 4> lock_variants() const {
    return {0u, num_lock_mask_, static_cast<unsigned>(LockMask), num_lock_mask_ | LockMask};
  }
  void ungrab(const Registration& r);
  void handle_pending_events();
  void handle(XEvent& event);
  void let_go_of_keyboard(Time time);
  void key_released(unsigned keycode);
  void deliver(Registration& r, ShortcutState state);

  DisplayPtr display_;
  Window root_;
  unsigned alt_mask_ = Mod1Mask;
  unsigned super_mask_ = Mod4Mask;
  unsigned num_lock_mask_ = Mod2Mask;
  bool detectable_repeat_ = false;
  int xi_opcode_ = -1;  // the input extension's, once raw key releases are watched
  GSource* source_ = nullptr;
  std::vector<Registration> registrations_;
};

GSourceFuncs X11GlobalShortcuts::source_funcs = {
    &X11GlobalShortcuts::prepare, &X11GlobalShortcuts::check, &X11GlobalShortcuts::dispatch, nullptr, nullptr, nullptr};

X11GlobalShortcuts::X11GlobalShortcuts(DisplayPtr display, GMainContext* context)
    : display_(std::move(display)), root_(DefaultRootWindow(display_.get())) {
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
  detectable_repeat_ = supported;
  find_modifier_masks();
  watch_key_releases();

  source_ = g_source_new(&source_funcs, sizeof(Source));
  auto* source = reinterpret_cast<Source*>(source_);
  source->owner = this;
  source->fd_tag = g_source_add_unix_fd(source_, ConnectionNumber(display_.get()), G_IO_IN);
  g_source_set_name(source_, "mirvo global shortcuts");
  g_source_attach(source_, context);
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  g_source_destroy(source_);
  g_source_unref(source_);
  for (const Registration& r : registrations_) ungrab(r);
  XSync(display_.get(), False);
}

// Which ModN carry NumLock, Alt and Super in the current keyboard map; the usual
// Mod2, Mod1 and Mod4 when the map does not say.
void X11GlobalShortcuts::find_modifier_masks() {
  XModifierKeymap* map = XGetModifierMapping(display_.get());
  if (!map) return;
  unsigned num = 0, alt = 0, super = 0;
  for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
      if (kc == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(display_.get(), kc, 0, 0);
      const unsigned bit = 1u << mod;
      if (sym == XK_Num_Lock && !num) num = bit;
      if ((sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) && !alt) alt = bit;
      if ((sym == XK_Super_L || sym == XK_Super_R) && !super) super = bit;
    }
  }
  XFreeModifiermap(map);
  if (num) num_lock_mask_ = num;
  if (alt) alt_mask_ = alt;
  if (super) super_mask_ = super;
}

// A pressed shortcut's key is grabbed by us until it is released, and so would be
// every other key meanwhile: the keystrokes the program posts in reply to the
// shortcut would never reach the focused window. So the grab is given up at once
// and the release is seen as a raw event on the root window instead, which the
// input extension reports to every client that asks, whoever has the focus.
void X11GlobalShortcuts::watch_key_releases() {
  Display* d = display_.get();
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return;
  // Raw events reach the root window whoever has the focus; not while our own
  // grab is active, but then the release comes to us as a plain KeyRelease.
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success) return;
  unsigned char bits[XIMaskLen(XI_RawKeyRelease)] = {};
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  ErrorTrap trap(d);
  XISelectEvents(d, root_, &mask, 1);
  if (trap.sync() == Success) xi_opcode_ = opcode;
}

Result<std::uint32_t> X11GlobalShortcuts::register_shortcut(const std::string& accelerator, Handler handler) {
  const auto parsed = parse_accelerator(accelerator, AcceleratorOs::Linux);
  if (!parsed) return fail(parsed.error());
  const std::string refused = "Unable to register hotkey: RegisterEventHotKey failed for " + parsed->key;

  Display* d = display_.get();
  const KeySym keysym = keysym_for(parsed->key);
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(d, keysym);
  if (keycode == 0) return fail(refused);
  unsigned mask = 0;
  if (parsed->modifiers & kShift) mask |= ShiftMask;
  if (parsed->modifiers & kControl) mask |= ControlMask;
  if (parsed->modifiers & kAlt) mask |= alt_mask_;
  if (parsed->modifiers & kSuper) mask |= super_mask_;
  for (const Registration& r : registrations_)
    if (r.keycode == keycode && r.mask == mask) return fail(refused);

  Registration registration{keycode, mask, canonical_text(*parsed), shortcut_id(*parsed), std::move(handler)};
  {
    ErrorTrap trap(d);
    for (const unsigned locks : lock_variants())
      XGrabKey(d, keycode, mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
    if (trap.sync() != Success) {
      // Another client holds at least one of the four; give back the others.
      ungrab(registration);
      return fail(refused);
    }
  }
  const std::uint32_t id = registration.id;
  registrations_.push_back(std::move(registration));
  return id;
}

Result<void> X11GlobalShortcuts::unregister_all() {
  {
    ErrorTrap trap(display_.get());
    for (const Registration& r : registrations_) ungrab(r);
  }
  registrations_.clear();
  return {};
}

void X11GlobalShortcuts::ungrab(const Registration& r) {
  for (const unsigned locks : lock_variants()) XUngrabKey(display_.get(), r.keycode, r.mask | locks, root_);
}

// Xlib may already hold events read during an earlier call (XSync in a
// registration), which no poll of the socket would announce: look at its queue
// before sleeping and after waking.
gboolean X11GlobalShortcuts::prepare(GSource* source, gint* timeout) {
  Display* d = reinterpret_cast<Source*>(source)->owner->display_.get();
  *timeout = -1;
  XFlush(d);
  return XEventsQueued(d, QueuedAlready) > 0;
}

gboolean X11GlobalShortcuts::check(GSource* source) {
  auto* s = reinterpret_cast<Source*>(source);
  Display* d = s->owner->display_.get();
  if (g_source_query_unix_fd(source, s->fd_tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return XPending(d) > 0;
  return XEventsQueued(d, QueuedAlready) > 0;
}

gboolean X11GlobalShortcuts::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->owner->handle_pending_events();
  return G_SOURCE_CONTINUE;
}

void X11GlobalShortcuts::handle_pending_events() {
  Display* d = display_.get();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    handle(event);
  }
}

void X11GlobalShortcuts::handle(XEvent& event) {
  Display* d = display_.get();
  if (event.type == MappingNotify) {
    XMappingEvent mapping = event.xmapping;
    XRefreshKeyboardMapping(&mapping);
    return;
  }
  if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
    if (!XGetEventData(d, &event.xcookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    const int keycode = raw->evtype == XI_RawKeyRelease ? raw->detail : -1;
    XFreeEventData(d, &event.xcookie);
    if (keycode >= 0) key_released(static_cast<unsigned>(keycode));
    return;
  }
  if (event.type == KeyPress) {
    // Only a grab of ours brings key presses here, and each press of a grabbed
    // combination (a held key's repeats too) makes it active again.
    let_go_of_keyboard(event.xkey.time);
    const unsigned mask = event.xkey.state & kKeyModifiers & ~(num_lock_mask_ | LockMask);
    for (Registration& r : registrations_) {
      if (r.keycode != event.xkey.keycode || r.mask != mask) continue;
      if (!r.pressed) deliver(r, ShortcutState::Pressed);  // a held key repeats its press
      return;
    }
    return;
  }
  if (event.type == KeyRelease) {
    // The key went up before we let go of the grab, so the raw release went to
    // the grab (ours) and not to the root window: this is the release to count.
    if (!detectable_repeat_ && XEventsQueued(d, QueuedAfterReading) > 0) {
      // Without detectable auto-repeat a repeat is a release followed at once by a
      // press with the same time stamp: drop both, letting go of the grab that the
      // press made.
      XEvent next;
      XPeekEvent(d, &next);
      if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
        XNextEvent(d, &next);
        let_go_of_keyboard(next.xkey.time);
        return;
      }
    }
    key_released(event.xkey.keycode);
  }
}

// Hands the keyboard back to the focused window. Without raw key releases the
// grab is kept: it is then the only way to hear of the release.
void X11GlobalShortcuts::let_go_of_keyboard(Time time) {
  if (xi_opcode_ < 0) return;
  XUngrabKeyboard(display_.get(), time);
  XFlush(display_.get());
}

void X11GlobalShortcuts::key_released(unsigned keycode) {
  // The modifiers may already be up: the key alone ends the shortcut.
  for (Registration& r : registrations_) {
    if (r.keycode == keycode && r.pressed) {
      deliver(r, ShortcutState::Released);
      return;
    }
  }
}

void X11GlobalShortcuts::deliver(Registration& r, ShortcutState state) {
  r.pressed = state == ShortcutState::Pressed;
  // The handler may register or unregister shortcuts: call it through copies.
  const Handler handler = r.handler;
  const ShortcutEvent event{r.text, r.id, state};
  if (handler) handler(event);
}

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(const char* display_name, GMainContext* context) {
  DisplayPtr display(XOpenDisplay(display_name));
  if (!display) {
    const char* name = display_name ? display_name : XDisplayName(nullptr);
    return fail("Cannot open the X display \"" + std::string(name ? name : "") + "\"");
  }
  return std::make_unique<X11GlobalShortcuts>(std::move(display), context);
}

}  // namespace mirvo::platform::linux
