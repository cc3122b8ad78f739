#pragma once
// Keyboard events and trust on X11, through the XTest extension.
//
// A source opens its own connection. A virtual key stands for the character
// of its ANSI key position (8 = "c", 9 = "v"); the key that types it is looked
// up in the keymap in force when the event is posted, so other layouts work. A
// layout without that letter (Cyrillic, Greek...) gets the key at the position,
// as on macOS; an event for a key that the keymap has in neither way is not made.
// The Command flag means Control here. While an event is posted the modifier
// keys that are down match its flags exactly: other modifiers the user holds
// are released first and pressed again once the source has no key down any
// more, but only if the user still physically holds them; modifiers pressed
// for the flags are released after the key. A source that goes away releases
// whatever it still holds.
#include <functional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/keyboard_events.hpp"

namespace mirvo::platform::linux {

// The keycodes that the user physically holds down.
using HeldKeys = std::function<std::vector<unsigned char>()>;

class X11KeyboardEvents : public KeyboardEvents {
 public:
  // An empty display name means $DISPLAY, read when a source is made. Without
  // `held_keys`, the real keyboards are read through the X input extension
  // (keys pressed through XTest do not count as held).
  explicit X11KeyboardEvents(std::string display_name = {}, HeldKeys held_keys = {})
      : display_name_(std::move(display_name)), held_keys_(std::move(held_keys)) {}
  // Null without an X server. The state is accepted as it is: X has one keyboard state.
  std::unique_ptr<KeyboardEventSource> create_source(EventSourceState state) override;

 private:
  std::string display_name_;
  HeldKeys held_keys_;
};

// Trusted when the X server offers XTest, so synthetic keys can be posted.
// There is no system prompt: asking with the prompt option answers the same.
class X11Trust : public AccessibilityTrust {
 public:
  explicit X11Trust(std::string display_name = {}) : display_name_(std::move(display_name)) {}
  bool is_process_trusted() override;
  bool is_process_trusted_with_options(const TrustOptions& options) override;

 private:
  std::string display_name_;
};

}  // namespace mirvo::platform::linux
