/*
 * Checks how command-key keystrokes are sent. copy_selected_text first asks whether the app is
 * trusted, without a prompt, and then sends its key; paste_text sends its key without asking.
 * RecordingKeyboard logs each source and event it creates, sets, posts, pauses on and releases,
 * numbering them in creation order. It can refuse each creation. SettableTrust records every
 * question and prompt. The tests check the exact order, that everything made is released, and the
 * error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "pipeline/keys.hpp"
#include "platform/memory/recording_keyboard.hpp"

using namespace mirvo;
using platform::memory::PostedKey;
using platform::memory::RecordingKeyboard;
using platform::memory::SettableTrust;
using Lines = std::vector<std::string>;

namespace {

enum class Command { Copy, Paste };

// Passes the keyboard's recorded pause, so the 20 ms wait is logged instead of slept.
Result<void> run(Command command, SettableTrust& trust, RecordingKeyboard& keyboard) {
  return command == Command::Copy ? pipeline::copy_selected_text(trust, keyboard, keyboard.pause())
                                  : pipeline::paste_text(keyboard, keyboard.pause());
}

// The whole keystroke of one key: both events exist before the first post.
Lines keystroke(int key) {
  // Ids follow creation: the source is 1, key-down 2 and key-up 3. They are released in reverse
  // order: up, down, source.
  const std::string k = std::to_string(key);
  return {"source 1 create state=1",
          "event 2 create key=" + k + " down",
          "event 3 create key=" + k + " up",
          "event 2 flags=0x100000",
          "event 3 flags=0x100000",
          "event 2 post tap=0",
          "pause 20ms",
          "event 3 post tap=0",
          "event 3 release",
          "event 2 release",
          "source 1 release"};
}

// key is the virtual key each command must send; questions is what the trust object must have been
// asked.
struct KeystrokeCase {
  const char* name;
  Command command;
  bool trusted;
  platform::VirtualKey key;
  Lines questions;
};

void PrintTo(const KeystrokeCase& c, std::ostream* os) { *os << c.name; }

class Keystroke : public ::testing::TestWithParam<KeystrokeCase> {};

TEST_P(Keystroke, PostsKeyDownPauseKeyUpWithOnlyCommandAndReleasesAll) {
  const auto& c = GetParam();
  SettableTrust trust(c.trusted);
  RecordingKeyboard keyboard;

  ASSERT_TRUE(run(c.command, trust, keyboard).has_value());

  EXPECT_EQ(keyboard.log(), keystroke(c.key));
  // A key-down then a key-up for the same key, both with the same flags and tap 0.
  const std::vector<PostedKey> expected = {{c.key, true, 0x100000, 0}, {c.key, false, 0x100000, 0}};
  EXPECT_EQ(keyboard.posted(), expected);
  // Every source and event that was created has been released.
  EXPECT_EQ(keyboard.alive(), 0);
  EXPECT_EQ(trust.questions, c.questions);
  EXPECT_EQ(trust.prompts_shown, 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, Keystroke,
                         ::testing::Values(KeystrokeCase{"CopyWhenTrusted", Command::Copy, true, 8, {"trusted?"}},
                                           KeystrokeCase{"PasteWhenTrusted", Command::Paste, true, 9, {}},
                                           // The paste has no trust check: it goes out untrusted too.
                                           KeystrokeCase{"PasteWhenUntrusted", Command::Paste, false, 9, {}}),
                         [](const auto& info) { return info.param.name; });

// Each case refuses one creation step and gives the error text and the exact log that must follow.
struct RefusalCase {
  const char* name;
  Command command;
  bool refuse_source, refuse_key_down, refuse_key_up;
  const char* error;
  Lines log;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, FailsWithItsTextPostsNothingAndReleasesWhatWasMade) {
  const auto& c = GetParam();
  SettableTrust trust(true);
  RecordingKeyboard keyboard;
  keyboard.refuse_source = c.refuse_source;
  keyboard.refuse_key_down = c.refuse_key_down;
  keyboard.refuse_key_up = c.refuse_key_up;

  const auto result = run(c.command, trust, keyboard);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(keyboard.log(), c.log);
  // Both events are made before anything is posted, so a refused key-up leaves nothing sent.
  EXPECT_TRUE(keyboard.posted().empty());
  EXPECT_EQ(keyboard.alive(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Refusal,
    ::testing::Values(RefusalCase{"NoSourceCreatesNoEvent",
                                  Command::Copy,
                                  true,
                                  false,
                                  false,
                                  "Kunne ikke oprette macOS keyboard source",
                                  {"source create state=1 refused"}},
                      RefusalCase{"NoKeyDown",
                                  Command::Copy,
                                  false,
                                  true,
                                  false,
                                  "Kunne ikke oprette macOS key down event",
                                  {"source 1 create state=1", "event create key=8 down refused", "source 1 release"}},
                      RefusalCase{"NoKeyUpPostsNoKeyDown",
                                  Command::Copy,
                                  false,
                                  false,
                                  true,
                                  "Kunne ikke oprette macOS key up event",
                                  {"source 1 create state=1", "event 2 create key=8 down",
                                   "event create key=8 up refused", "event 2 release", "source 1 release"}},
                      RefusalCase{"PasteNoKeyUpPostsNoKeyDown",
                                  Command::Paste,
                                  false,
                                  false,
                                  true,
                                  "Kunne ikke oprette macOS key up event",
                                  {"source 1 create state=1", "event 2 create key=9 down",
                                   "event create key=9 up refused", "event 2 release", "source 1 release"}},
                      RefusalCase{"PasteNoSource",
                                  Command::Paste,
                                  true,
                                  false,
                                  false,
                                  "Kunne ikke oprette macOS keyboard source",
                                  {"source create state=1 refused"}}),
    [](const auto& info) { return info.param.name; });

// Not trusted: the call fails before any source or event is created.
TEST(CopySelectedText, UntrustedFailsAndCreatesNothing) {
  SettableTrust trust(false);
  RecordingKeyboard keyboard;

  const auto result = pipeline::copy_selected_text(trust, keyboard, keyboard.pause());

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Mirvo mangler tilladelse under Tilgængelighed i macOS.");
  EXPECT_TRUE(keyboard.log().empty());
  EXPECT_EQ(keyboard.created(), 0);
  // Asked without the prompt option.
  EXPECT_EQ(trust.questions, Lines{"trusted?"});
  EXPECT_EQ(trust.prompts_shown, 0);
}

// With no pause passed in, the real pause must take at least 20 ms.
TEST(CommandKeystroke, RealPauseWaitsAtLeastTwentyMilliseconds) {
  RecordingKeyboard keyboard;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pipeline::send_macos_command_key(keyboard, pipeline::kPasteKey).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(keyboard.posted().size(), 2u);
}

// Runs each access check with the trust answer both false and true.
class AccessAnswer : public ::testing::TestWithParam<bool> {};

TEST_P(AccessAnswer, CheckAsksWithoutPrompt) {
  SettableTrust trust(GetParam());
  EXPECT_EQ(pipeline::check_accessibility_access(trust), GetParam());
  EXPECT_EQ(trust.questions, Lines{"trusted?"});
  EXPECT_EQ(trust.prompts_shown, 0);
}

TEST_P(AccessAnswer, RequestAsksWithPromptWhichShowsOnlyWhenUntrusted) {
  SettableTrust trust(GetParam());
  EXPECT_EQ(pipeline::request_accessibility_access(trust), GetParam());
  EXPECT_EQ(trust.questions, Lines{"trusted? prompt"});
  // Asking with the prompt option shows the prompt only when the answer is untrusted.
  EXPECT_EQ(trust.prompts_shown, GetParam() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(TrustStates, AccessAnswer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Trusted" : "Untrusted"; });

// The page sorts a failed run by words in the error text: only the refusal may
// read as an accessibility problem; the keystroke failures count by their stage.
TEST(KeystrokeErrorTexts, OnlyTheRefusalNamesAccessibility) {
  // Lowercases byte by byte with tolower, so only ASCII letters change; the æ bytes pass through
  // unchanged.
  const auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  EXPECT_NE(lower(pipeline::kNotTrusted).find("tilgængelighed"), std::string::npos);
  // None of the three keystroke texts may contain a word that would sort the failure as an access
  // or network problem.
  for (const char* text : {pipeline::kNoKeyboardSource, pipeline::kNoKeyDownEvent, pipeline::kNoKeyUpEvent}) {
    for (const char* word : {"tilgængelighed", "accessibility", "network", "connection"}) {
      EXPECT_EQ(lower(text).find(word), std::string::npos) << text << " / " << word;
    }
  }
}

}  // namespace
