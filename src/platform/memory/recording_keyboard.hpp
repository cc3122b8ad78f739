#pragma once
// Keyboard events and trust for tests: nothing reaches a real system; every
// step is written to a log, in order, so tests can read what was created,
// flagged, posted, paused and released.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/keyboard_events.hpp"

namespace mirvo::platform::memory {

struct PostedKey {
  VirtualKey key = 0;
  bool key_down = false;
  EventFlags flags = 0;
  EventTap tap = 0;
  bool operator==(const PostedKey&) const = default;
};

// Sources and events are numbered from 1 in creation order. Log lines:
//   "source 1 create state=1"   "event 2 create key=8 down"   "event 2 flags=0x100000"
//   "event 2 post tap=0"        "pause 20ms"                   "event 2 release"   "source 1 release"
// A refused creation logs "... refused" and hands out nothing.
// Objects it hands out must not outlive it.
class RecordingKeyboard : public KeyboardEvents {
 public:
  bool refuse_source = false;
  bool refuse_key_down = false;
  bool refuse_key_up = false;
  // Called after each post, as the program that has the focus would take the key.
  std::function<void(const PostedKey&)> on_post;

  std::unique_ptr<KeyboardEventSource> create_source(EventSourceState state) override;

  // A pause that sleeps not at all and writes "pause <n>ms".
  std::function<void(std::chrono::milliseconds)> pause();

  const std::vector<std::string>& log() const { return log_; }
  std::vector<PostedKey> posted() const { return posted_; }
  int created() const { return created_; }
  // Objects created and not yet released.
  int alive() const { return alive_; }

  // Used by the objects it hands out.
  void record(std::string line) { log_.push_back(std::move(line)); }
  int next_number() {
    ++alive_;
    return ++created_;
  }
  void released() { --alive_; }
  void note_posted(const PostedKey& key) {
    posted_.push_back(key);
    if (on_post) on_post(key);
  }

 private:
  std::vector<std::string> log_;
  std::vector<PostedKey> posted_;
  int created_ = 0;
  int alive_ = 0;
};

// A trust state the test sets. Each question is logged: "trusted?" or
// "trusted? prompt" (prompt option set); `prompts_shown` counts the prompts
// a system would have shown (prompt set while untrusted).
class SettableTrust : public AccessibilityTrust {
 public:
  explicit SettableTrust(bool trusted_state = false) : trusted(trusted_state) {}
  bool trusted;
  std::vector<std::string> questions;
  int prompts_shown = 0;

  bool is_process_trusted() override;
  bool is_process_trusted_with_options(const TrustOptions& options) override;
};

}  // namespace mirvo::platform::memory
