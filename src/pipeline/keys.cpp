/*
 * Posts synthetic Command keystrokes for copy and paste through the platform keyboard events, and
 * refuses the copy when the process lacks accessibility trust. CopyCheck notes the clipboard's
 * changes-of-hands count just before the copy keystroke. was_copied compares that count at once;
 * if it is unchanged, a shared CopyNewsWait re-polls through Later until the count moves or the
 * limit passes, calling done once.
 */
#include "pipeline/keys.hpp"

#include <memory>
#include <thread>

namespace mirvo::pipeline {

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Result<void> send_macos_command_key(platform::KeyboardEvents& events, platform::VirtualKey key, const Pause& pause) {
  // Only Command, whatever the user holds (the Shift of the shortcut included).
  return send_key(events, key, kCommandKeyFlags, pause);
}

Result<void> send_key(platform::KeyboardEvents& events, platform::VirtualKey key, platform::EventFlags flags,
                      const Pause& pause) {
  // Handles are declared source first, so every path releases the events before the source.
  const auto source = events.create_source(kHidSystemState);
  if (!source) return fail(kNoKeyboardSource);
  const auto key_down = source->create_keyboard_event(key, true);
  if (!key_down) return fail(kNoKeyDownEvent);
  const auto key_up = source->create_keyboard_event(key, false);
  if (!key_up) return fail(kNoKeyUpEvent);

  key_down->set_flags(flags);
  key_up->set_flags(flags);

  key_down->post(kHidEventTap);
  // The key-up follows the key-down after kKeyPause (20 ms), waited out through the injected pause
  // on the calling thread.
  pause(kKeyPause);
  key_up->post(kHidEventTap);
  return {};
}

Result<void> copy_selected_text(platform::AccessibilityTrust& trust, platform::KeyboardEvents& events,
                                const Pause& pause) {
  if (!trust.is_process_trusted()) return fail(kNotTrusted);
  return send_macos_command_key(events, kCopyKey, pause);
}

Result<void> copy_selected_text(platform::AccessibilityTrust& trust, platform::KeyboardEvents& events,
                                platform::ClipboardWatch& watch, CopyCheck& check, const Pause& pause) {
  // The count is noted only when trusted, because otherwise no keystroke is sent; before_ then
  // keeps whatever an earlier copy noted.
  if (trust.is_process_trusted()) check.before_copy(watch);
  return copy_selected_text(trust, events, pause);
}

namespace {

// Looks at the changes of hands every kCopyNewsPoll until there is one or the limit has passed.
struct CopyNewsWait {
  platform::ClipboardWatch& watch;
  std::uint64_t before;
  Later later;
  std::function<void(bool)> done;
  std::chrono::milliseconds waited{};

  static void look(std::shared_ptr<CopyNewsWait> self) {
    // waited grows before each look, so with 25 ms polls and a 1000 ms limit the fortieth
    // unchanged look answers no.
    self->waited += kCopyNewsPoll;
    const auto now = self->watch.changes_of_hands();
    if (!now || *now != self->before) return self->done(true);
    if (self->waited >= kCopyNewsLimit) return self->done(false);
    self->later(kCopyNewsPoll, [self] { look(self); });
  }
};

}  // namespace

void CopyCheck::was_copied(platform::ClipboardWatch& watch, const Later& later, std::function<void(bool)> done) const {
  // With no count noted there is nothing to compare, so the answer is yes at once.
  if (!before_) return done(true);
  const auto now = watch.changes_of_hands();
  if (!now || *now != *before_) return done(true);
  // Each scheduled task holds a copy of the shared pointer, which keeps the wait alive between
  // polls. The wait holds `watch` by reference, so the watch must outlive the last poll.
  auto wait = std::make_shared<CopyNewsWait>(CopyNewsWait{watch, *before_, later, std::move(done)});
  later(kCopyNewsPoll, [wait] { CopyNewsWait::look(wait); });
}

Result<void> paste_text(platform::KeyboardEvents& events, const Pause& pause) {
  return send_macos_command_key(events, kPasteKey, pause);
}

bool check_accessibility_access(platform::AccessibilityTrust& trust) { return trust.is_process_trusted(); }

bool request_accessibility_access(platform::AccessibilityTrust& trust) {
  const platform::TrustOptions options{.prompt = true};
  return trust.is_process_trusted_with_options(options);
}

}  // namespace mirvo::pipeline
