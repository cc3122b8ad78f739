#pragma once
// System-wide keyboard shortcuts.
#include <cstdint>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace mirvo::platform {

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  std::string shortcut;  // the shortcut's canonical text
  std::uint32_t id = 0;  // identifies the registered shortcut
  ShortcutState state = ShortcutState::Pressed;
};

// Events are delivered on the thread that runs the program's main loop, in order:
// one Pressed per press and one Released per release (no phantom pairs from auto-repeat).
class GlobalShortcuts {
 public:
  using Handler = std::function<void(const ShortcutEvent&)>;
  virtual ~GlobalShortcuts() = default;
  // `accelerator` in the accelerator syntax ("CommandOrControl+Shift+R"). On a refusal by
  // the system: "Unable to register hotkey: ..."; on bad syntax: a text naming the problem.
  virtual Result<std::uint32_t> register_shortcut(const std::string& accelerator, Handler handler) = 0;
  virtual Result<void> unregister_all() = 0;
};

}  // namespace mirvo::platform
