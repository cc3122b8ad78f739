#include "platform/linux/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <vector>

#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_error_trap.hpp"

namespace mirvo::platform::linux {
namespace {

// The ANSI key positions we type: virtual key code, the key's symbol, and the
// XKB name of the key at that position (the letters, and the arrows that
// narrow a selection and widen it again).
struct Letter {
  VirtualKey key;
  KeySym sym;
  const char* position;
};

constexpr std::array<Letter, 28> kLetters = {{
    {0x00, XK_a, "AC01"}, {0x01, XK_s, "AC02"},    {0x02, XK_d, "AC03"},     {0x03, XK_f, "AC04"}, {0x04, XK_h, "AC06"},
    {0x05, XK_g, "AC05"}, {0x06, XK_z, "AB01"},    {0x07, XK_x, "AB02"},     {0x08, XK_c, "AB03"}, {0x09, XK_v, "AB04"},
    {0x0B, XK_b, "AB05"}, {0x0C, XK_q, "AD01"},    {0x0D, XK_w, "AD02"},     {0x0E, XK_e, "AD03"}, {0x0F, XK_r, "AD04"},
    {0x10, XK_y, "AD06"}, {0x11, XK_t, "AD05"},    {0x1F, XK_o, "AD09"},     {0x20, XK_u, "AD07"}, {0x22, XK_i, "AD08"},
    {0x23, XK_p, "AD10"}, {0x25, XK_l, "AC09"},    {0x26, XK_j, "AC07"},     {0x28, XK_k, "AC08"}, {0x2D, XK_n, "AB06"},
    {0x2E, XK_m, "AB07"}, {0x7B, XK_Left, "LEFT"}, {0x7C, XK_Right, "RGHT"},
}};

const Letter* letter_for(VirtualKey key) {
  const auto* found = std::ranges::find(kLetters, key, &Letter::key);
  return found == kLetters.end() ? nullptr : found;
}

struct KeyboardFree {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

// The key that sits at an XKB key position, whatever it types; 0 if none does.
KeyCode key_at_position(Display* display, const char* position) {
  const std::unique_ptr<XkbDescRec, KeyboardFree> desc(XkbGetMap(display, 0, XkbUseCoreKbd));
  if (!desc || XkbGetNames(display, XkbKeyNamesMask, desc.get()) != Success || !desc->names || !desc->names->keys)
    return 0;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (std::strncmp(desc->names->keys[code].name, position, XkbKeyNameLength) == 0) return static_cast<KeyCode>(code);
  }
  return 0;
}

// The key that types the letter in the keymap in force; a layout without the
// letter (a Cyrillic one, say) falls back to the key at the letter's ANSI
// position, which applications match to the same shortcut.
KeyCode key_for(Display* display, const Letter& letter) {
  const KeyCode code = XKeysymToKeycode(display, letter.sym);
  return code != 0 ? code : key_at_position(display, letter.position);
}

// The X modifier mask that a flag word asks for.
unsigned int x_modifiers(EventFlags flags) {
  unsigned int mask = 0;
  if (flags & (kFlagCommand | kFlagControl)) mask |= ControlMask;
  if (flags & kFlagShift) mask |= ShiftMask;
  if (flags & kFlagAlternate) mask |= Mod1Mask;
  return mask;
}

using KeyBits = std::bitset<256>;

KeyBits key_bits(const char (&keys)[32]) {
  KeyBits bits;
  for (int code = 0; code < 256; ++code) bits[code] = (keys[code / 8] >> (code % 8)) & 1;
  return bits;
}

// Keys that are logically down (as clients see them).
KeyBits logical_keys(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return key_bits(keys);
}

struct ModifiermapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
struct DeviceInfoFree {
  void operator()(XIDeviceInfo* info) const { XIFreeDeviceInfo(info); }
};
struct DeviceClose {
  Display* display;
  void operator()(XDevice* device) const { XCloseDevice(display, device); }
};
struct DeviceStateFree {
  void operator()(XDeviceState* state) const { XFreeDeviceState(state); }
};

// Devices that the XTest extension drives carry this property; their keys are
// synthetic, not held by the user.
bool is_xtest_device(Display* display, const XIDeviceInfo& info) {
  if (std::strstr(info.name, "XTEST")) return true;
  const Atom property = XInternAtom(display, "XTEST Device", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* raw = nullptr;
  const Status status = XIGetProperty(display, info.deviceid, property, 0, 1, False, AnyPropertyType, &type, &format,
                                      &items, &after, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  return status == Success && items > 0 && format == 8 && data && data.get()[0] != 0;
}

// Keys that the user physically holds: the union of the key states of the real
// keyboards, leaving out what XTest pressed. Without the input extension nothing
// counts as held, so nothing is ever pressed again on guesswork.
KeyBits physical_keys(Display* display) {
  KeyBits held;
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return held;
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success) return held;
  int count = 0;
  const std::unique_ptr<XIDeviceInfo, DeviceInfoFree> devices(XIQueryDevice(display, XIAllDevices, &count));
  for (int i = 0; devices && i < count; ++i) {
    const XIDeviceInfo& info = devices.get()[i];
    if (info.use != XISlaveKeyboard || !info.enabled || is_xtest_device(display, info)) continue;
    const std::unique_ptr<XDevice, DeviceClose> device(XOpenDevice(display, info.deviceid), DeviceClose{display});
    if (!device) continue;
    const std::unique_ptr<XDeviceState, DeviceStateFree> state(XQueryDeviceState(display, device.get()));
    if (!state) continue;
    const auto* cls = state->data;
    for (int c = 0; c < state->num_classes; ++c) {
      if (cls->c_class == KeyClass) {
        held |= key_bits(reinterpret_cast<const XKeyState*>(cls)->keys);
      }
      cls = reinterpret_cast<const XInputClass*>(reinterpret_cast<const char*>(cls) + cls->length);
    }
  }
  return held;
}

// Lock keys keep their effect in the lock state, not in being held; pressing one
// again would toggle it, so they are left alone.
bool is_lock_key(Display* display, KeyCode code) {
  const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
  return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

void fake_key(Display* display, KeyCode code, bool press) {
  XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
}

void add_once(std::vector<KeyCode>& codes, KeyCode code) {
  if (std::ranges::find(codes, code) == codes.end()) codes.push_back(code);
}

// One connection and what its events hold down on it; shared by a source and
// the events made from it, so it lives as long as the last of them.
class Session {
 public:
  Session(DisplayPtr display, HeldKeys held_keys) : display_(std::move(display)), held_keys_(std::move(held_keys)) {}
  ~Session() {
    ErrorTrap trap(display());
    for (KeyCode code : keys_down_) fake_key(display(), code, false);
    keys_down_.clear();
    restore_modifiers();
    XSync(display(), False);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Whether the keymap has a key for the letter.
  bool has_key(const Letter& letter) {
    ErrorTrap trap(display());
    return key_for(display(), letter) != 0;
  }

  void post(const Letter& letter, bool key_down, unsigned int wanted) {
    ErrorTrap trap(display());
    // Looked up again now: the layout may have changed since the event was made.
    const KeyCode code = key_for(display(), letter);
    if (code == 0) return;
    match_modifiers(wanted);
    fake_key(display(), code, key_down);
    if (key_down) {
      add_once(keys_down_, code);
    } else {
      std::erase(keys_down_, code);
      if (keys_down_.empty()) restore_modifiers();
    }
    XSync(display(), False);
  }

 private:
  Display* display() const { return display_.get(); }

  // Makes the modifiers that are down exactly the wanted ones (lock keys aside).
  void match_modifiers(unsigned int wanted) {
    const std::unique_ptr<XModifierKeymap, ModifiermapFree> map(XGetModifierMapping(display()));
    if (!map) return;
    const int per_row = map->max_keypermod;
    const auto row_key = [&](int row, int i) { return map->modifiermap[row * per_row + i]; };
    const auto in_wanted_row = [&](KeyCode code) {
      for (int row = 0; row < 8; ++row) {
        if (!(wanted & (1u << row))) continue;
        for (int i = 0; i < per_row; ++i)
          if (row_key(row, i) == code) return true;
      }
      return false;
    };

    KeyBits down = logical_keys(display());
    for (int row = 0; row < 8; ++row) {
      if (row == LockMapIndex) continue;
      for (int i = 0; i < per_row; ++i) {
        const KeyCode code = row_key(row, i);
        if (code == 0 || !down[code] || in_wanted_row(code) || is_lock_key(display(), code)) continue;
        fake_key(display(), code, false);
        down[code] = false;
        if (std::ranges::find(modifiers_pressed_, code) != modifiers_pressed_.end()) {
          std::erase(modifiers_pressed_, code);
        } else {
          add_once(modifiers_released_, code);
        }
      }
    }
    for (int row = 0; row < 8; ++row) {
      if (!(wanted & (1u << row))) continue;
      KeyCode first = 0;
      bool active = false;
      for (int i = 0; i < per_row; ++i) {
        const KeyCode code = row_key(row, i);
        if (code == 0) continue;
        if (first == 0) first = code;
        active = active || down[code];
      }
      if (active || first == 0) continue;
      fake_key(display(), first, true);
      down[first] = true;
      add_once(modifiers_pressed_, first);
    }
  }

  // Releases what was pressed for the flags; presses again what the user still holds.
  void restore_modifiers() {
    for (KeyCode code : modifiers_pressed_) fake_key(display(), code, false);
    modifiers_pressed_.clear();
    if (modifiers_released_.empty()) return;
    XSync(display(), False);
    KeyBits held;
    if (held_keys_) {
      for (unsigned char code : held_keys_()) held[code] = true;
    } else {
      held = physical_keys(display());
    }
    for (KeyCode code : modifiers_released_)
      if (held[code]) fake_key(display(), code, true);
    modifiers_released_.clear();
  }

  DisplayPtr display_;
  HeldKeys held_keys_;
  std::vector<KeyCode> keys_down_;           // pressed by our events, not yet released
  std::vector<KeyCode> modifiers_pressed_;   // pressed to carry the flags
  std::vector<KeyCode> modifiers_released_;  // released because the flags did not want them
};

class X11Event : public KeyboardEvent {
 public:
  X11Event(std::shared_ptr<Session> session, const Letter& letter, bool key_down)
      : session_(std::move(session)), letter_(letter), key_down_(key_down) {}
  void set_flags(EventFlags flags) override { flags_ = flags; }
  // Events reach the focused window through the server; the tap has no X counterpart.
  void post(EventTap) override { session_->post(letter_, key_down_, x_modifiers(flags_)); }

 private:
  std::shared_ptr<Session> session_;
  const Letter& letter_;
  bool key_down_;
  EventFlags flags_ = 0;
};

class X11Source : public KeyboardEventSource {
 public:
  explicit X11Source(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  std::unique_ptr<KeyboardEvent> create_keyboard_event(VirtualKey key, bool key_down) override {
    // No event for a key we cannot type: a keystroke that cannot reach anyone
    // must not pass for a posted one.
    const Letter* letter = letter_for(key);
    if (!letter || !session_->has_key(*letter)) return nullptr;
    return std::make_unique<X11Event>(session_, *letter, key_down);
  }

 private:
  std::shared_ptr<Session> session_;
};

bool has_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
}

bool offers_xtest(const std::string& display_name) {
  const DisplayPtr display = open_display(display_name);
  return display && has_xtest(display.get());
}

}  // namespace

std::unique_ptr<KeyboardEventSource> X11KeyboardEvents::create_source(EventSourceState) {
  DisplayPtr display = open_display(display_name_);
  if (!display || !has_xtest(display.get())) return nullptr;
  return std::make_unique<X11Source>(std::make_shared<Session>(std::move(display), held_keys_));
}

bool X11Trust::is_process_trusted() { return offers_xtest(display_name_); }

bool X11Trust::is_process_trusted_with_options(const TrustOptions&) { return offers_xtest(display_name_); }

}  // namespace mirvo::platform::linux
