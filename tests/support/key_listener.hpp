#pragma once
// A focused window of a client of its own that records the keys it receives, and
// presses keys through XTest the way a user would. Include it after GoogleTest:
// Xlib's macros (None, Bool...) break GoogleTest's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/x11_display.hpp"

namespace mirvo::test {

struct Key {
  bool press;
  KeySym sym;
  unsigned int modifiers;  // the event's modifier state (Shift .. Mod5)
  bool operator==(const Key&) const = default;
};

inline void PrintTo(const Key& key, std::ostream* os) {
  const char* name = XKeysymToString(key.sym);
  *os << (key.press ? "+" : "-") << (name ? name : "?") << " mods=" << key.modifiers;
}

class KeyListener {
 public:
  explicit KeyListener(const std::string& display_name) : display_(platform::linux::open_display(display_name)) {
    if (!display_) throw std::runtime_error("no display " + display_name);
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XEvent event;
    do XWindowEvent(d, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    XSync(d, False);
  }

  // Every key event that has arrived so far.
  std::vector<Key> take() {
    Display* d = display_.get();
    XSync(d, False);
    std::vector<Key> keys;
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        keys.push_back(Key{event.type == KeyPress, XLookupKeysym(&event.xkey, 0), event.xkey.state & 0xFFu});
      }
    }
    return keys;
  }

  // Presses or releases a key the way a user would, before the code under test runs.
  void hold(KeySym sym, bool press) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), sym), press, CurrentTime);
    XSync(display_.get(), False);
  }

  // The level-one keysyms of the modifier keys that are logically down.
  std::vector<KeySym> modifiers_down() {
    Display* d = display_.get();
    char keys[32] = {};
    XQueryKeymap(d, keys);
    XModifierKeymap* map = XGetModifierMapping(d);
    std::vector<KeySym> down;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[i];
      if (code != 0 && (keys[code / 8] >> (code % 8)) & 1) down.push_back(XkbKeycodeToKeysym(d, code, 0, 0));
    }
    XFreeModifiermap(map);
    return down;
  }

  KeyCode keycode(KeySym sym) { return XKeysymToKeycode(display_.get(), sym); }

 private:
  platform::linux::DisplayPtr display_;
  Window window_ = 0;
};

}  // namespace mirvo::test
