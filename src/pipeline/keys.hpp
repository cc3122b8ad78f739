#pragma once
// Synthetic Command keystrokes (copy and paste) and the trust they need.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/accessibility.hpp"
#include "platform/clipboard_watch.hpp"
#include "platform/keyboard_events.hpp"
#include "util/result.hpp"

namespace mirvo::pipeline {

inline constexpr platform::VirtualKey kCopyKey = 8;
inline constexpr platform::VirtualKey kPasteKey = 9;
inline constexpr platform::VirtualKey kLeftArrowKey = 0x7B;
inline constexpr platform::VirtualKey kRightArrowKey = 0x7C;
inline constexpr platform::EventFlags kCommandKeyFlags = platform::kFlagCommand;  // 0x100000, and nothing else
inline constexpr platform::EventSourceState kHidSystemState = 1;
inline constexpr platform::EventTap kHidEventTap = 0;
inline constexpr std::chrono::milliseconds kKeyPause{20};

inline constexpr const char* kNoKeyboardSource = "Kunne ikke oprette macOS keyboard source";
inline constexpr const char* kNoKeyDownEvent = "Kunne ikke oprette macOS key down event";
inline constexpr const char* kNoKeyUpEvent = "Kunne ikke oprette macOS key up event";
inline constexpr const char* kNotTrusted = "Mirvo mangler tilladelse under Tilgængelighed i macOS.";

// Blocks the calling thread; tests hand in one that only records.
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds duration);

// Posts one Command keystroke of `key`: both events are made before anything is
// posted, so either the whole press and release goes out or nothing does.
Result<void> send_macos_command_key(platform::KeyboardEvents& events, platform::VirtualKey key,
                                    const Pause& pause = sleep_pause);
// The same for any flag word: exactly these modifiers, whatever the user holds.
Result<void> send_key(platform::KeyboardEvents& events, platform::VirtualKey key, platform::EventFlags flags,
                      const Pause& pause = sleep_pause);

// Command+C, refused without trust.
Result<void> copy_selected_text(platform::AccessibilityTrust& trust, platform::KeyboardEvents& events,
                                const Pause& pause = sleep_pause);
// Command+V, posted whether or not the process is trusted.
Result<void> paste_text(platform::KeyboardEvents& events, const Pause& pause = sleep_pause);

// Runs `work` on the main thread once `delay` has passed; the main loop serves
// everything else meanwhile, the clipboard's requests among them.
using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

// After the copy keystroke the clipboard has a new owner when the copy took the marked
// text: the program that copied, or the same program again. A program whose copy with
// nothing marked leaves the clipboard alone (most editors), or a terminal, where
// Control+C copies nothing, leaves it in the hands it was in, and what it holds is
// older text the user never marked. The changes of hands are noted just before the
// keystroke; the answer is yes as soon as there was one since, and no once
// kCopyNewsLimit (a generous time for a loaded machine) has passed without one, looked
// at every kCopyNewsPoll on the main loop. When the system does not tell the changes,
// or no copy was noted, the answer is yes.
inline constexpr std::chrono::milliseconds kCopyNewsPoll{25};
inline constexpr std::chrono::milliseconds kCopyNewsLimit{1000};

class CopyCheck {
 public:
  void before_copy(platform::ClipboardWatch& watch) { before_ = watch.changes_of_hands(); }
  // Calls `done` exactly once: at once when the answer is known, otherwise from `later`.
  void was_copied(platform::ClipboardWatch& watch, const Later& later, std::function<void(bool)> done) const;

 private:
  std::optional<std::uint64_t> before_;
};

// Command+C, refused without trust, with the clipboard's changes of hands noted first.
Result<void> copy_selected_text(platform::AccessibilityTrust& trust, platform::KeyboardEvents& events,
                                platform::ClipboardWatch& watch, CopyCheck& check, const Pause& pause = sleep_pause);

bool check_accessibility_access(platform::AccessibilityTrust& trust);
// Asks with the prompt option, so the system may show its permission prompt.
bool request_accessibility_access(platform::AccessibilityTrust& trust);

}  // namespace mirvo::pipeline
