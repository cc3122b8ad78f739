#pragma once
// Global shortcuts without a desktop: registrations are kept in memory and a test
// fires their events on demand.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/accelerator.hpp"
#include "platform/global_shortcut.hpp"

namespace mirvo::platform::memory {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit FakeGlobalShortcuts(AcceleratorOs os = AcceleratorOs::Linux) : os_(os) {}

  // Parses like the real backends; a refused or already registered combination
  // fails with "Unable to register hotkey: RegisterEventHotKey failed for <key name>".
  Result<std::uint32_t> register_shortcut(const std::string& accelerator, Handler handler) override;
  Result<void> unregister_all() override;

  // Makes the system refuse this combination (given in accelerator syntax).
  void refuse(const std::string& accelerator);
  // Makes unregister_all fail with `text` (std::nullopt: succeed again).
  void fail_unregister(std::optional<std::string> text) { unregister_error_ = std::move(text); }

  // Delivers an event for the registered combination (given in accelerator syntax).
  // Answers false when no such shortcut is registered.
  bool fire(const std::string& accelerator, ShortcutState state);
  // Pressed, then Released.
  bool press_and_release(const std::string& accelerator);

  // The canonical texts of the registered shortcuts, in registration order.
  std::vector<std::string> registered() const;

 private:
  struct Entry {
    Accelerator accelerator;
    Handler handler;
  };
  AcceleratorOs os_;
  std::vector<Entry> entries_;
  std::set<std::string> refused_;  // canonical texts
  std::optional<std::string> unregister_error_;
};

}  // namespace mirvo::platform::memory
