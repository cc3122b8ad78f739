// The paste form of the word-list replacement, over the clipboard flavours that
// LibreOffice Writer 7.4 gives for marked list items (recorded from Writer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/clipboard_rtf.hpp"
#include "pipeline/word.hpp"
#include "platform/memory/memory_clipboard_watch.hpp"
#include "platform/memory/memory_pasteboard.hpp"
#include "platform/memory/recording_keyboard.hpp"
#include "support/expect_result.hpp"
#include "support/manual_timers.hpp"
#include "support/writer_copies.hpp"

using namespace mirvo;
using platform::PasteboardType;
using platform::memory::MemoryClipboardWatch;
using platform::memory::MemoryPasteboard;
using platform::memory::PostedKey;
using platform::memory::RecordingKeyboard;

namespace {

using test::writer_copy;

constexpr platform::EventFlags kControl = 0x100000;
constexpr platform::EventFlags kShift = 0x20000;
const std::vector<PostedKey> kPaste = {{9, true, kControl, 0}, {9, false, kControl, 0}};
// Shift+Left, a new copy (Control+C), then the paste.
const std::vector<PostedKey> kNarrowThenPaste = {{0x7B, true, kShift, 0}, {0x7B, false, kShift, 0},
                                                 {8, true, kControl, 0},  {8, false, kControl, 0},
                                                 {9, true, kControl, 0},  {9, false, kControl, 0}};
// Shift+Left, a new copy that does not show the mark left out, then Shift+Right.
const std::vector<PostedKey> kNarrowThenGiveBack = {{0x7B, true, kShift, 0}, {0x7B, false, kShift, 0},
                                                    {8, true, kControl, 0},  {8, false, kControl, 0},
                                                    {0x7C, true, kShift, 0}, {0x7C, false, kShift, 0}};

// How the word processor that has the focus learns that it no longer owns the clipboard.
enum class Hears {
  ByAskingTheNewOwner,  // asks for the flavours when the main loop next turns (Writer's GTK 3 and KDE interfaces)
  AtOnce,               // asks nothing (Writer's plain X11 interface)
  Never,                // keeps pasting its own copy
};

constexpr platform::ProgramId kWordProcessor = 0x600000;
constexpr platform::ProgramId kClipboardManager = 0x800000;

// The programs' requests, the focus and the changes of hands, as the system would tell them.
struct Desk {
  MemoryPasteboard pasteboard;
  MemoryClipboardWatch watch;
  RecordingKeyboard keyboard;
  test::ManualTimers timers;
  Desk() { watch.focus(kWordProcessor); }
};

// The word processor with the selection and the focus: its copy is on the clipboard;
// Control+C puts `recopied` there; Control+V pastes the clipboard's text, asking this
// program for it, once it knows that the clipboard is no longer its own, and else its
// own copy.
class WordProcessor {
 public:
  WordProcessor(Desk& desk, std::optional<std::string> copied, std::optional<std::string> recopied, Hears hears)
      : pasteboard_(desk.pasteboard),
        watch_(desk.watch),
        own_(copied.value_or("")),
        recopied_(std::move(recopied)),
        hears_(hears) {
    if (copied) pasteboard_.put(PasteboardType::String, *copied);
    desk.keyboard.on_post = [this](const PostedKey& key) { take(key); };
    desk.timers.between_turns = [this] { look(); };
  }

  const std::vector<std::string>& pasted() const { return pasted_; }

 private:
  bool clipboard_written() const {
    return std::ranges::any_of(pasteboard_.calls(),
                               [](const auto& r) { return r.call == MemoryPasteboard::Call::SetString; });
  }

  // What a turn of the main loop lets it hear: the new owner answers its question.
  void look() {
    if (hears_ == Hears::ByAskingTheNewOwner && !knows_ && clipboard_written()) {
      watch_.program_asks(kWordProcessor, false);
      knows_ = true;
    }
  }

  // Keys reach it only while it has the focus.
  void take(const PostedKey& key) {
    if (!key.key_down || key.flags != kControl || watch_.focused_program() != kWordProcessor) return;
    if (key.key == pipeline::kCopyKey && recopied_) {
      own_ = *recopied_;
      pasteboard_.put(PasteboardType::String, own_);
    }
    if (key.key != pipeline::kPasteKey) return;
    if (hears_ == Hears::AtOnce && clipboard_written()) knows_ = true;
    if (!knows_) {
      pasted_.push_back(own_);
      return;
    }
    watch_.program_asks(kWordProcessor, true);
    pasted_.push_back(pasteboard_.get(PasteboardType::String).value_or(""));
  }

  MemoryPasteboard& pasteboard_;
  MemoryClipboardWatch& watch_;
  std::string own_;
  std::optional<std::string> recopied_;
  Hears hears_;
  bool knows_ = false;
  std::vector<std::string> pasted_;
};

// One replacement run to its end over the test's timers.
struct Replacement {
  std::optional<Result<void>> outcome;
  std::optional<std::chrono::milliseconds> pasted_at;  // when Control+V went out
};

Replacement replace(Desk& desk, const std::string& corrected) {
  auto& [pasteboard, watch, keyboard, timers] = desk;
  Replacement r;
  const auto forward = std::move(keyboard.on_post);
  keyboard.on_post = [&](const PostedKey& key) {
    if (key.key == pipeline::kPasteKey && key.key_down) r.pasted_at = timers.now();
    if (forward) forward(key);
  };
  pipeline::replace_word_selection_by_paste(
      pasteboard, watch, keyboard, corrected, timers.later(),
      [&](Result<void> outcome) { r.outcome = std::move(outcome); }, keyboard.pause());
  EXPECT_FALSE(r.outcome) << "answered before the main loop turned";
  EXPECT_TRUE(timers.run());
  EXPECT_TRUE(r.outcome) << "never answered";
  keyboard.on_post = forward;
  return r;
}

// Every list copy of Writer, numbered or bulleted, takes the word-list route.
TEST(WriterCopies, AreWordListsAndNothingElse) {
  for (const std::string name : {"numbered", "bulleted", "numbered-to-next-paragraph", "paragraph-then-numbered",
                                 "numbered-through-the-last-items-mark", "numbered-from-inside-the-first-item",
                                 "numbered-from-inside-the-second-item"}) {
    MemoryPasteboard pasteboard;
    pasteboard.put(PasteboardType::String, writer_copy(name + ".txt"));
    pasteboard.put(PasteboardType::Rtf, writer_copy(name + ".rtf"));
    EXPECT_TRUE(pipeline::selection_is_word_list(pasteboard)) << name;
    EXPECT_FALSE(pipeline::selection_is_bullet(pasteboard)) << name;
  }
}

struct PasteCase {
  std::string name;
  std::optional<std::string> copied;    // the selection's plain text still on the clipboard
  std::optional<std::string> recopied;  // the copy after Shift+Left, when one is made
  std::string corrected;
  std::vector<PostedKey> keys;
  std::string pasted;                   // the plain text put on the clipboard
  std::string rtf = "{\\rtf1 copied}";  // the selection's RTF still on the clipboard
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class WordPaste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(WordPaste, PastesOverTheSelectionLeavingItsParagraphMarkOut) {
  const PasteCase& c = GetParam();
  Desk desk;
  auto& [pasteboard, watch, keyboard, timers] = desk;
  pasteboard.put(PasteboardType::Rtf, c.rtf);
  const WordProcessor writer(desk, c.copied, c.recopied, Hears::ByAskingTheNewOwner);

  const auto r = replace(desk, c.corrected);
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(test::has_outcome(*r.outcome, std::nullopt));
  EXPECT_EQ(keyboard.posted(), c.keys);
  EXPECT_EQ(writer.pasted(), std::vector<std::string>{c.pasted});
  EXPECT_EQ(pasteboard.get(PasteboardType::String), c.pasted);
  EXPECT_EQ(pasteboard.get(PasteboardType::Rtf), std::nullopt) << "the copy's RTF is gone";
  EXPECT_EQ(keyboard.alive(), 0);
  EXPECT_EQ(pasteboard.handles_open(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, WordPaste,
    ::testing::Values(
        PasteCase{"WriterNumberedItems", writer_copy("numbered.txt"), std::nullopt, "hund\ngås", kPaste, "hund\ngås"},
        PasteCase{"WriterBulletedItems", writer_copy("bulleted.txt"), std::nullopt, "hund\ngås", kPaste, "hund\ngås"},
        PasteCase{"WriterItemsWithTheirParagraphMark", writer_copy("numbered-to-next-paragraph.txt"),
                  writer_copy("numbered.txt"), "hund\ngås\n", kNarrowThenPaste, "hund\ngås"},
        PasteCase{"MarkAndAnAnswerWithoutTheBreak", "    1. hunn\n", "    1. hunn", "hund", kNarrowThenPaste, "hund"},
        PasteCase{"CrLfEndsTheCopyAndTheAnswer", "    1. hunn\r\n", "    1. hunn", "hund\r\n", kNarrowThenPaste,
                  "hund"},
        PasteCase{"CrEndsTheCopy", "    1. hunn\r", "    1. hunn", "hund\r", kNarrowThenPaste, "hund"},
        PasteCase{"OnlyOneBreakComesOff", "    1. hunn\n\n", "    1. hunn\n", "hund\n\n", kNarrowThenPaste, "hund\n"},
        // Through the last marked item's mark into a next item: Writer copies that item's
        // indent and label along.
        PasteCase{"WriterItemsThroughTheLastItemsMark", writer_copy("numbered-through-the-last-items-mark.txt"),
                  "    2. Det er g\xC3\xA5t\n    3. Jeg skrivr", "Det er godt\nJeg skriver\n", kNarrowThenPaste,
                  "Det er godt\nJeg skriver"},
        PasteCase{"NextItemIsNested", "    1. hunn\n        a) ", "    1. hunn", "hund\n", kNarrowThenPaste, "hund"},
        PasteCase{"NextItemAfterCrLf", "    1. hunn\r\n    \xE2\x80\xA2 ", "    1. hunn", "hund\r\n", kNarrowThenPaste,
                  "hund"},
        // A label that holds a space is known by the copy's RTF.
        PasteCase{"NextItemsLabelHoldsASpace", "    Del 1. hunn\n    Del 2. ", "    Del 1. hunn", "hund\n",
                  kNarrowThenPaste, "hund",
                  "{\\rtf1{\\listtext\\pard\\plain Del 1.\\tab}hunn\\par{\\listtext\\pard\\plain Del 2.\\tab}}"},
        PasteCase{"WriterFromInsideAnItem", writer_copy("numbered-from-inside-the-first-item.txt"), std::nullopt,
                  "hund\nDet er godt", kPaste, "hund\nDet er godt"},
        // Marked text after the last label is no label of an unmarked item.
        PasteCase{"AWordAndItsSpaceMarked", "    1. hunn\n    2. Jeg ", std::nullopt, "hund\nJeg ", kPaste,
                  "hund\nJeg "},
        PasteCase{"ThreeSpacesAreNoIndent", "    1. hunn\n   2. ", std::nullopt, "hund\n2. ", kPaste, "hund\n2. "},
        PasteCase{"NoSpaceAfterTheLabel", "    1. hunn\n    2.", std::nullopt, "hund\n2.", kPaste, "hund\n2."},
        PasteCase{"NoPlainTextLeftOnTheClipboard", std::nullopt, std::nullopt, "hund\n", kPaste, "hund\n"},
        PasteCase{"AnEmptyAnswer", "    1. hunn", std::nullopt, "", kPaste, ""}),
    [](const ::testing::TestParamInfo<PasteCase>& info) { return info.param.name; });

struct FailCase {
  std::string name;
  std::string copied;
  std::optional<std::string> recopied;
  std::string corrected;
  bool refuse_clipboard = false;
  bool refuse_keys = false;
  std::string error;
  std::vector<PostedKey> keys;
  std::optional<std::string> clipboard_after;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class WordPasteFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(WordPasteFailure, ReadsAsAFailedStartOfTheReplacement) {
  const FailCase& c = GetParam();
  Desk desk;
  auto& [pasteboard, watch, keyboard, timers] = desk;
  pasteboard.refuse_sets(c.refuse_clipboard);
  keyboard.refuse_source = c.refuse_keys;
  const WordProcessor writer(desk, c.copied, c.recopied, Hears::ByAskingTheNewOwner);

  const auto r = replace(desk, c.corrected);
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(test::has_outcome(*r.outcome, c.error));
  EXPECT_EQ(keyboard.posted(), c.keys);
  EXPECT_TRUE(writer.pasted().empty());
  EXPECT_EQ(pasteboard.get(PasteboardType::String), c.clipboard_after);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WordPasteFailure,
    ::testing::Values(FailCase{"NulInTheText",
                               "    1. hunn\n",
                               std::nullopt,
                               std::string("hu\0nd", 5),
                               false,
                               false,
                               "Kunne ikke starte Word-erstatning: nul byte found in provided data",
                               {},
                               "    1. hunn\n"},
                      FailCase{"ClipboardRefusesTheText",
                               "    1. hunn",
                               std::nullopt,
                               "hund",
                               true,
                               false,
                               "Kunne ikke starte Word-erstatning: Unknown error while interacting with the clipboard: "
                               "the clipboard did not take the text",
                               {},
                               std::nullopt},
                      FailCase{"NoKeyboardForThePaste",
                               "    1. hunn",
                               std::nullopt,
                               "hund",
                               false,
                               true,
                               "Kunne ikke starte Word-erstatning: Kunne ikke oprette macOS keyboard source",
                               {},
                               "hund"},
                      FailCase{"NoKeyboardToNarrowTheSelection",
                               "    1. hunn\n",
                               std::nullopt,
                               "hund\n",
                               false,
                               true,
                               "Kunne ikke starte Word-erstatning: Kunne ikke oprette macOS keyboard source",
                               {},
                               "    1. hunn\n"},
                      // Marked from the end up: Shift+Left took in the paragraph before. Shift+Right gives
                      // the selection back and nothing is pasted.
                      FailCase{"SelectionMadeBackwards", "    • hunn\n    • gåt\n", "\n    • hunn\n    • gåt\n",
                               "hund\ngås\n", false, false, "Word kunne ikke erstatte den markerede tekst.",
                               kNarrowThenGiveBack, "\n    • hunn\n    • gåt\n"},
                      // What looked like the next item's label was marked text: leaving the mark
                      // out took off its last character instead.
                      FailCase{"LabelLikeTextMarked", "    1. hunn\n    x ", "    1. hunn\n    x", "hund\nx ", false,
                               false, "Word kunne ikke erstatte den markerede tekst.", kNarrowThenGiveBack,
                               "    1. hunn\n    x"},
                      // The word processor put no new copy on the clipboard in time.
                      FailCase{"NoNewCopy", "    1. hunn\n", std::nullopt, "hund\n", false, false,
                               "Word kunne ikke erstatte den markerede tekst.", kNarrowThenGiveBack, "    1. hunn\n"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

// The paste waits until the word processor has heard of the new clipboard owner, and
// counts as done only when the word processor asked for the text; a clipboard manager's
// requests change neither.
struct HearingCase {
  std::string name;
  Hears hears;
  std::chrono::milliseconds pasted_at;  // from the start
  std::chrono::milliseconds ended_at;
  std::optional<std::string> error;
  std::optional<std::string> pasted;  // what the word processor put in the document, if it pasted
  bool manager = false;               // a clipboard manager asks for the text at every turn of the loop
  bool focus_elsewhere = false;       // the user moved the focus to another program, which pastes nothing
};

void PrintTo(const HearingCase& c, std::ostream* os) { *os << c.name; }

using pipeline::kOwnerNewsLimit;
using pipeline::kPeerPoll;

class WordProcessorHearing : public ::testing::TestWithParam<HearingCase> {};

TEST_P(WordProcessorHearing, ThePasteCountsOnlyWhenItTookTheText) {
  const HearingCase& c = GetParam();
  Desk desk;
  auto& [pasteboard, watch, keyboard, timers] = desk;
  const WordProcessor writer(desk, "    1. hunn\n    2. gåt", std::nullopt, c.hears);
  if (c.focus_elsewhere) watch.focus(kWordProcessor + 1);
  if (c.manager) {
    const auto writers_turn = timers.between_turns;
    timers.between_turns = [&, writers_turn] {
      watch.program_asks(kClipboardManager, true);  // a clipboard manager asks for the text at every turn
      writers_turn();
    };
  }

  const auto r = replace(desk, "hund\ngås");
  ASSERT_TRUE(r.outcome);
  EXPECT_TRUE(test::has_outcome(*r.outcome, c.error));
  EXPECT_EQ(r.pasted_at, c.pasted_at);
  EXPECT_EQ(timers.now(), c.ended_at);
  EXPECT_EQ(writer.pasted(), c.pasted ? std::vector<std::string>{*c.pasted} : std::vector<std::string>{});
  EXPECT_EQ(pasteboard.get(PasteboardType::String), "hund\ngås") << "the corrected text stays on the clipboard";
}

INSTANTIATE_TEST_SUITE_P(WordProcessors, WordProcessorHearing,
                         ::testing::Values(
                             // It asks at the first turn; the paste goes at the next look that finds no new request.
                             HearingCase{"AsksTheNewOwner", Hears::ByAskingTheNewOwner, 2 * kPeerPoll, 3 * kPeerPoll,
                                         std::nullopt, "hund\ngås"},
                             HearingCase{"AsksTheNewOwnerBesideAClipboardManager", Hears::ByAskingTheNewOwner,
                                         2 * kPeerPoll, 3 * kPeerPoll, std::nullopt, "hund\ngås", true},
                             HearingCase{"HearsAtOnce", Hears::AtOnce, kOwnerNewsLimit, kOwnerNewsLimit + kPeerPoll,
                                         std::nullopt, "hund\ngås"},
                             // It pastes its own copy over the selection: nothing changes, and that is no success.
                             HearingCase{"NeverHears", Hears::Never, kOwnerNewsLimit,
                                         kOwnerNewsLimit + pipeline::kPasteLimit, std::string(pipeline::kWordFailed),
                                         "    1. hunn\n    2. gåt"},
                             HearingCase{"NeverHearsBesideAClipboardManager", Hears::Never, kOwnerNewsLimit,
                                         kOwnerNewsLimit + pipeline::kPasteLimit, std::string(pipeline::kWordFailed),
                                         "    1. hunn\n    2. gåt", true},
                             // Control+V went to a program that pastes nothing; the manager's requests are no
                             // paste.
                             HearingCase{"TheFocusMovedAwayBesideAClipboardManager", Hears::ByAskingTheNewOwner,
                                         kOwnerNewsLimit, kOwnerNewsLimit + pipeline::kPasteLimit,
                                         std::string(pipeline::kWordFailed), std::nullopt, true, true}),
                         [](const ::testing::TestParamInfo<HearingCase>& info) { return info.param.name; });

// The tray's Stop, at any turn of the main loop: no key goes out after it, and the
// replacement ends stopped, unless it had already ended.
struct StopCase {
  std::string name;
  std::string copied;
  std::optional<std::string> recopied;
  std::string corrected;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WordPasteStop : public ::testing::TestWithParam<StopCase> {
 protected:
  struct Run {
    std::optional<Result<void>> outcome;
    std::vector<PostedKey> keys_at_stop;
    int turns = 0;
    std::vector<std::string> pasted;
    std::optional<std::string> clipboard;
  };

  // One replacement with the Stop raised before the main loop's turn `stop_turn` (0: before
  // the replacement begins; past the last turn: never).
  Run run_with_stop(int stop_turn) {
    const StopCase& c = GetParam();
    Desk desk;
    auto& [pasteboard, watch, keyboard, timers] = desk;
    const WordProcessor writer(desk, c.copied, c.recopied, Hears::ByAskingTheNewOwner);
    bool stop = false;
    Run r;
    const auto raise = [&] {
      stop = true;
      r.keys_at_stop = keyboard.posted();
    };
    if (stop_turn == 0) raise();
    const auto writer_turn = std::move(timers.between_turns);
    timers.between_turns = [&] {
      if (timers.turn() == stop_turn) raise();
      writer_turn();
    };
    pipeline::replace_word_selection_by_paste(
        pasteboard, watch, keyboard, c.corrected, timers.later(),
        [&](Result<void> outcome) { r.outcome = std::move(outcome); }, keyboard.pause(), [&] { return stop; });
    EXPECT_TRUE(timers.run());
    if (!stop) r.keys_at_stop = keyboard.posted();
    r.turns = timers.turn();
    r.pasted = writer.pasted();
    r.clipboard = pasteboard.get(PasteboardType::String);
    EXPECT_EQ(keyboard.posted(), r.keys_at_stop) << "a key went out after the Stop";
    EXPECT_EQ(keyboard.alive(), 0);
    EXPECT_EQ(pasteboard.handles_open(), 0);
    return r;
  }
};

TEST_P(WordPasteStop, NoKeyGoesOutAfterTheStopAndTheReplacementEndsStopped) {
  const StopCase& c = GetParam();
  const Run whole = run_with_stop(std::numeric_limits<int>::max());
  ASSERT_TRUE(whole.outcome);
  ASSERT_TRUE(test::has_outcome(*whole.outcome, std::nullopt));
  ASSERT_GT(whole.turns, 2);

  const Run before = run_with_stop(0);
  ASSERT_TRUE(before.outcome);
  EXPECT_TRUE(test::has_outcome(*before.outcome, std::string(pipeline::kWordStopped)));
  EXPECT_TRUE(before.keys_at_stop.empty());
  EXPECT_TRUE(before.pasted.empty());
  EXPECT_EQ(before.clipboard, c.copied) << "the clipboard is left as the copy made it";

  // The last turn only hands over the outcome, which a Stop no longer changes.
  for (int turn = 1; turn < whole.turns; ++turn) {
    SCOPED_TRACE("Stop before turn " + std::to_string(turn));
    const Run stopped = run_with_stop(turn);
    ASSERT_TRUE(stopped.outcome);
    EXPECT_TRUE(test::has_outcome(*stopped.outcome, std::string(pipeline::kWordStopped)));
  }
}

INSTANTIATE_TEST_SUITE_P(Selections, WordPasteStop,
                         ::testing::Values(StopCase{"ItemsPastedAsTheyAre", "    1. hunn\n    2. gåt", std::nullopt,
                                                    "hund\ngås"},
                                           StopCase{"ItemsNarrowedFirst", "    1. hunn\n    2. gåt\n",
                                                    "    1. hunn\n    2. gåt", "hund\ngås\n"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
