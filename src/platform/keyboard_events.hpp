#pragma once
// Synthetic keyboard events: a source made for an event-source state, key-down
// and key-up events for a virtual key made from that source, the event's flag
// word, and posting to an event tap. Every object is owned by its handle and
// released when the handle goes; a null handle means the object could not be
// made. An event may outlive its source's handle.
#include <cstdint>
#include <memory>

namespace mirvo::platform {

// Virtual key codes name key positions of the ANSI keyboard (8 = C, 9 = V).
using VirtualKey = std::uint16_t;
// The modifier flag word of an event.
using EventFlags = std::uint64_t;
using EventSourceState = std::int32_t;
using EventTap = std::uint32_t;

inline constexpr EventFlags kFlagShift = 0x20000;
inline constexpr EventFlags kFlagControl = 0x40000;
inline constexpr EventFlags kFlagAlternate = 0x80000;
inline constexpr EventFlags kFlagCommand = 0x100000;

class KeyboardEvent {
 public:
  virtual ~KeyboardEvent() = default;
  // Replaces the whole flag word.
  virtual void set_flags(EventFlags flags) = 0;
  // Hands the event to the system at the tap; nothing is reported back.
  virtual void post(EventTap tap) = 0;
};

class KeyboardEventSource {
 public:
  virtual ~KeyboardEventSource() = default;
  // A key-down (true) or key-up (false) event for the key, or null.
  virtual std::unique_ptr<KeyboardEvent> create_keyboard_event(VirtualKey key, bool key_down) = 0;
};

class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;
  // A source for the state, or null.
  virtual std::unique_ptr<KeyboardEventSource> create_source(EventSourceState state) = 0;
};

}  // namespace mirvo::platform
