/*
 * Stands in for system-wide shortcuts: register_shortcut parses an accelerator for the chosen OS
 * and keeps it with its handler, refuse marks combinations the system turns down, and fire or
 * press_and_release let a test call a registered handler. Registered and refused combinations are
 * matched after parsing, never by their raw text.
 */
#include "platform/memory/fake_global_shortcuts.hpp"

#include <algorithm>

namespace mirvo::platform::memory {

Result<std::uint32_t> FakeGlobalShortcuts::register_shortcut(const std::string& accelerator, Handler handler) {
  auto parsed = parse_accelerator(accelerator, os_);
  // An unparsable accelerator fails with the parser's own error and registers nothing.
  if (!parsed) return fail(parsed.error());
  const bool taken = std::ranges::any_of(entries_, [&](const Entry& e) { return e.accelerator == *parsed; });
  // A second registration of the same combination fails like a refused one, so a combination never
  // holds two handlers.
  if (taken || refused_.contains(canonical_text(*parsed)))
    return fail("Unable to register hotkey: RegisterEventHotKey failed for " + parsed->key);
  entries_.push_back({*parsed, std::move(handler)});
  return shortcut_id(*parsed);
}

Result<void> FakeGlobalShortcuts::unregister_all() {
  if (unregister_error_) return fail(*unregister_error_);
  entries_.clear();
  return {};
}

void FakeGlobalShortcuts::refuse(const std::string& accelerator) {
  if (auto parsed = parse_accelerator(accelerator, os_)) refused_.insert(canonical_text(*parsed));
}

bool FakeGlobalShortcuts::fire(const std::string& accelerator, ShortcutState state) {
  const auto parsed = parse_accelerator(accelerator, os_);
  if (!parsed) return false;
  const auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.accelerator == *parsed; });
  if (it == entries_.end()) return false;
  // The handler may register or unregister; call a copy.
  const Handler handler = it->handler;
  handler(ShortcutEvent{canonical_text(*parsed), shortcut_id(*parsed), state});
  return true;
}

bool FakeGlobalShortcuts::press_and_release(const std::string& accelerator) {
  // Released is sent only when Pressed found the shortcut, because && skips the second call
  // otherwise.
  return fire(accelerator, ShortcutState::Pressed) && fire(accelerator, ShortcutState::Released);
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(canonical_text(e.accelerator));
  return out;
}

}  // namespace mirvo::platform::memory
