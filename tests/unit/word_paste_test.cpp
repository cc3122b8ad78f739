// The paste form of the word-list replacement, over the clipboard flavours that
// LibreOffice Writer 7.4 gives for marked list items (recorded from Writer).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/clipboard_rtf.hpp"
#include "pipeline/word.hpp"
#include "platform/memory/memory_pasteboard.hpp"
#include "platform/memory/recording_keyboard.hpp"
#include "support/expect_result.hpp"

using namespace mirvo;
using pipeline::Pause;
using platform::PasteboardType;
using platform::memory::MemoryPasteboard;
using platform::memory::PostedKey;
using platform::memory::RecordingKeyboard;

namespace {

std::string writer_copy(const std::string& name) {
  std::ifstream in(std::string(MIRVO_SOURCE_DIR) + "/tests/fixtures/writer/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in) ADD_FAILURE() << "missing fixture " << name;
  return out.str();
}

constexpr platform::EventFlags kControl = 0x100000;
constexpr platform::EventFlags kShift = 0x20000;
const std::vector<PostedKey> kPaste = {{9, true, kControl, 0}, {9, false, kControl, 0}};
// Shift+Left, a new copy (Control+C), then the paste.
const std::vector<PostedKey> kNarrowThenPaste = {{0x7B, true, kShift, 0}, {0x7B, false, kShift, 0},
                                                 {8, true, kControl, 0},  {8, false, kControl, 0},
                                                 {9, true, kControl, 0},  {9, false, kControl, 0}};

// A pause in which the word processor answers the new copy with `recopied`.
Pause copying_pause(MemoryPasteboard& pasteboard, std::optional<std::string> recopied) {
  return [&pasteboard, recopied](std::chrono::milliseconds duration) {
    if (duration == pipeline::kRecopyPoll && recopied) pasteboard.put(PasteboardType::String, *recopied);
  };
}

// Every list copy of Writer, numbered or bulleted, takes the word-list route.
TEST(WriterCopies, AreWordListsAndNothingElse) {
  for (const std::string name : {"numbered", "bulleted", "numbered-to-next-paragraph", "paragraph-then-numbered"}) {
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
  std::string pasted;  // the plain text put on the clipboard
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class WordPaste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(WordPaste, PastesOverTheSelectionLeavingItsParagraphMarkOut) {
  const PasteCase& c = GetParam();
  MemoryPasteboard pasteboard;
  pasteboard.put(PasteboardType::Rtf, "{\\rtf1 copied}");
  if (c.copied) pasteboard.put(PasteboardType::String, *c.copied);
  RecordingKeyboard keyboard;

  EXPECT_TRUE(test::has_outcome(pipeline::replace_word_selection_by_paste(pasteboard, keyboard, c.corrected,
                                                                          copying_pause(pasteboard, c.recopied)),
                                std::nullopt));
  EXPECT_EQ(keyboard.posted(), c.keys);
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
  MemoryPasteboard pasteboard;
  pasteboard.put(PasteboardType::String, c.copied);
  pasteboard.refuse_sets(c.refuse_clipboard);
  RecordingKeyboard keyboard;
  keyboard.refuse_source = c.refuse_keys;

  EXPECT_TRUE(test::has_outcome(pipeline::replace_word_selection_by_paste(pasteboard, keyboard, c.corrected,
                                                                          copying_pause(pasteboard, c.recopied)),
                                c.error));
  EXPECT_EQ(keyboard.posted(), c.keys);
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
                      FailCase{"SelectionMadeBackwards",
                               "    • hunn\n    • gåt\n",
                               "\n    • hunn\n    • gåt\n",
                               "hund\ngås\n",
                               false,
                               false,
                               "Word kunne ikke erstatte den markerede tekst.",
                               {{0x7B, true, kShift, 0},
                                {0x7B, false, kShift, 0},
                                {8, true, kControl, 0},
                                {8, false, kControl, 0},
                                {0x7C, true, kShift, 0},
                                {0x7C, false, kShift, 0}},
                               "\n    • hunn\n    • gåt\n"},
                      // The word processor put no new copy on the clipboard in time.
                      FailCase{"NoNewCopy",
                               "    1. hunn\n",
                               std::nullopt,
                               "hund\n",
                               false,
                               false,
                               "Word kunne ikke erstatte den markerede tekst.",
                               {{0x7B, true, kShift, 0},
                                {0x7B, false, kShift, 0},
                                {8, true, kControl, 0},
                                {8, false, kControl, 0},
                                {0x7C, true, kShift, 0},
                                {0x7C, false, kShift, 0}},
                               "    1. hunn\n"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

}  // namespace
