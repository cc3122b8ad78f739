/*
 * Hands out keyboard event sources and events that do nothing but write log lines into the
 * RecordingKeyboard that made them. Sources and events share one numbering through next_number,
 * which also counts them alive until their destructors log the release. A posted event goes to
 * note_posted with its key, direction, flags and tap. A refused creation logs, takes no number and
 * returns nullptr.
 */
#include "platform/memory/recording_keyboard.hpp"

#include <cstdio>

namespace mirvo::platform::memory {
namespace {

std::string n(long long value) { return std::to_string(value); }

std::string hex(EventFlags flags) {
  char text[32];
  // The # flag adds 0x only to a nonzero value, so empty flags log as flags=0 and 0x100000 logs as
  // flags=0x100000.
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(flags));
  return text;
}

const char* direction(bool key_down) { return key_down ? "down" : "up"; }

class RecordedEvent : public KeyboardEvent {
 public:
  RecordedEvent(RecordingKeyboard& keyboard, VirtualKey key, bool key_down)
      : keyboard_(keyboard), number_(keyboard.next_number()), key_(key), key_down_(key_down) {
    keyboard_.record("event " + n(number_) + " create key=" + n(key_) + " " + direction(key_down_));
  }
  ~RecordedEvent() override {
    keyboard_.record("event " + n(number_) + " release");
    keyboard_.released();
  }
  RecordedEvent(const RecordedEvent&) = delete;
  RecordedEvent& operator=(const RecordedEvent&) = delete;

  void set_flags(EventFlags flags) override {
    flags_ = flags;
    keyboard_.record("event " + n(number_) + " flags=" + hex(flags));
  }
  void post(EventTap tap) override {
    keyboard_.record("event " + n(number_) + " post tap=" + n(tap));
    // The flags are the last ones set on this event, or 0 when set_flags was never called.
    keyboard_.note_posted(PostedKey{key_, key_down_, flags_, tap});
  }

 private:
  RecordingKeyboard& keyboard_;
  int number_;
  VirtualKey key_;
  bool key_down_;
  EventFlags flags_ = 0;
};

class RecordedSource : public KeyboardEventSource {
 public:
  RecordedSource(RecordingKeyboard& keyboard, EventSourceState state)
      : keyboard_(keyboard), number_(keyboard.next_number()) {
    keyboard_.record("source " + n(number_) + " create state=" + n(state));
  }
  ~RecordedSource() override {
    keyboard_.record("source " + n(number_) + " release");
    keyboard_.released();
  }
  RecordedSource(const RecordedSource&) = delete;
  RecordedSource& operator=(const RecordedSource&) = delete;

  std::unique_ptr<KeyboardEvent> create_keyboard_event(VirtualKey key, bool key_down) override {
    // Key-down and key-up creations are refused by separate switches, so a test can make only the
    // release of a key fail.
    if (key_down ? keyboard_.refuse_key_down : keyboard_.refuse_key_up) {
      keyboard_.record("event create key=" + n(key) + " " + direction(key_down) + " refused");
      return nullptr;
    }
    return std::make_unique<RecordedEvent>(keyboard_, key, key_down);
  }

 private:
  RecordingKeyboard& keyboard_;
  int number_;
};

}  // namespace

std::unique_ptr<KeyboardEventSource> RecordingKeyboard::create_source(EventSourceState state) {
  if (refuse_source) {
    record("source create state=" + n(state) + " refused");
    return nullptr;
  }
  return std::make_unique<RecordedSource>(*this, state);
}

std::function<void(std::chrono::milliseconds)> RecordingKeyboard::pause() {
  // The returned function keeps a pointer to this keyboard, so it must not be called after the
  // keyboard is gone.
  return [this](std::chrono::milliseconds duration) { record("pause " + n(duration.count()) + "ms"); };
}

bool SettableTrust::is_process_trusted() {
  questions.emplace_back("trusted?");
  return trusted;
}

bool SettableTrust::is_process_trusted_with_options(const TrustOptions& options) {
  questions.emplace_back(options.prompt ? "trusted? prompt" : "trusted?");
  // A prompt counts only when it is asked for while untrusted; a trusted process would see none.
  if (options.prompt && !trusted) ++prompts_shown;
  return trusted;
}

}  // namespace mirvo::platform::memory
