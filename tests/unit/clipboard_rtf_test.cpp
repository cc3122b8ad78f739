/*
 * Tests the clipboard RTF functions against MemoryPasteboard, which records each call and counts
 * the handles fetched and still open. Read cases put the same contents on the pasteboard, then run
 * read_clipboard_rtf and three probes (bullet, word list, trailing paragraph break) over them.
 * They check that these only request the RTF data and change nothing. Write cases check the exact
 * call sequence (clear, set the plain string, set the RTF data) and how refused writes fail.
 * Further tests cover a provider with no pasteboard and the bullet route from read through rewrite
 * to write.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/clipboard_rtf.hpp"
#include "pipeline/rtf.hpp"
#include "platform/memory/memory_pasteboard.hpp"

using namespace mirvo;
using namespace mirvo::pipeline;
using platform::PasteboardType;
using platform::memory::MemoryPasteboard;
using Call = MemoryPasteboard::Call;
using Record = MemoryPasteboard::Record;

namespace {

// U+FFFD encoded as UTF-8: the expected replacement for each stretch of bytes that is not valid
// UTF-8.
const std::string R = "\xEF\xBF\xBD";

class ClipboardRtf : public ::testing::Test {
 protected:
  // Every operation fetches the pasteboard once and lets it go before it returns.
  void ExpectOneHandleReleased() {
    // One fetched and none open means the operation took exactly one pasteboard handle and
    // released it.
    EXPECT_EQ(pasteboard.handles_fetched(), 1);
    EXPECT_EQ(pasteboard.handles_open(), 0);
  }
  // The three calls every write makes, in this order; the clear is recorded with the String type
  // and an empty payload.
  std::vector<Record> Writes(const std::string& plain, const std::string& rtf) {
    return {{Call::ClearContents, PasteboardType::String, ""},
            {Call::SetString, PasteboardType::String, plain},
            {Call::SetData, PasteboardType::Rtf, rtf}};
  }

  MemoryPasteboard pasteboard;
};

struct ReadCase {
  const char* name;
  std::optional<std::string> rtf_bytes;  // nothing: no RTF type on the pasteboard
  std::optional<std::string> read;       // nothing: "Clipboard indeholder ikke RTF"
  bool bullet;
  bool list;
  bool paragraph_break;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Probes : public ClipboardRtf, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Probes, ReadAndProbeTheRtfType) {
  const ReadCase& c = GetParam();
  // The String flavour holds bullet, list and break markers. If any probe looked at it, the
  // NoRtfType row, which expects all three probes false, would fail.
  pasteboard.put(PasteboardType::String, "{\\pnlvlblt\\ls1{\\listtext}\\par }");  // never looked at
  if (c.rtf_bytes) pasteboard.put(PasteboardType::Rtf, *c.rtf_bytes);

  const auto read = read_clipboard_rtf(pasteboard);
  if (c.read) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, *c.read);
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "Clipboard indeholder ikke RTF");
  }
  EXPECT_EQ(selection_is_bullet(pasteboard), c.bullet);
  EXPECT_EQ(selection_is_word_list(pasteboard), c.list);
  EXPECT_EQ(selection_ends_with_paragraph_break(pasteboard), c.paragraph_break);

  // Reads leave the pasteboard as it was: four handles, one data request each.
  EXPECT_EQ(pasteboard.handles_fetched(), 4);
  EXPECT_EQ(pasteboard.handles_open(), 0);
  const Record request{Call::DataForType, PasteboardType::Rtf, ""};
  EXPECT_EQ(pasteboard.calls(), std::vector<Record>(4, request));
  // get returns nullopt in the NoRtfType row, which confirms that no RTF entry was created by the
  // reads.
  EXPECT_EQ(pasteboard.get(PasteboardType::Rtf), c.rtf_bytes);
}

// ZeroBytes shows that a present but empty RTF entry reads as "" rather than as missing.
// ParagraphBreak still counts "\r\n" after the final "\par }" as a trailing break.
// InvalidTailBeforeBreak turns the stray \xC3 into R after the "}", and that tail stops the break
// being seen. StrayLatin1ByteAmongMarkers keeps all three markers detectable after its byte is
// replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, Probes,
    ::testing::Values(ReadCase{"NoRtfType", std::nullopt, std::nullopt, false, false, false},
                      ReadCase{"ZeroBytes", "", "", false, false, false},
                      ReadCase{"PlainRtf", "{\\rtf1 abc}", "{\\rtf1 abc}", false, false, false},
                      ReadCase{"Bullet", "{\\pnlvlblt abc}", "{\\pnlvlblt abc}", true, false, false},
                      ReadCase{"WordList", "{\\ls1{\\listtext 1.}abc}", "{\\ls1{\\listtext 1.}abc}", false, true,
                               false},
                      ReadCase{"ParagraphBreak", "{abc\\par }\r\n", "{abc\\par }\r\n", false, false, true},
                      ReadCase{"StrayLatin1ByteAmongMarkers", "{\\pnlvlblt \xE6\\ls2{\\listtext x}\\par }",
                               "{\\pnlvlblt " + R + "\\ls2{\\listtext x}\\par }", true, true, true},
                      ReadCase{"InvalidTailBeforeBreak", "{abc\\par }\xC3", "{abc\\par }" + R, false, false, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClipboardRtf, WriteClipboardRtfClearsThenSetsStringThenData) {
  EXPECT_TRUE(write_clipboard_rtf(pasteboard, "{\\rtf1 ny}", "ny"));
  EXPECT_EQ(pasteboard.calls(), Writes("ny", "{\\rtf1 ny}"));
  EXPECT_EQ(pasteboard.get(PasteboardType::String), "ny");
  EXPECT_EQ(pasteboard.get(PasteboardType::Rtf), "{\\rtf1 ny}");
  ExpectOneHandleReleased();
}

// The RTF is not checked: bytes that are not RTF and an empty plain string are written as given,
// and the earlier "old" entry is cleared first.
TEST_F(ClipboardRtf, WriteClipboardRtfWritesAnythingUnchanged) {
  pasteboard.put(PasteboardType::Rtf, "old");
  EXPECT_TRUE(write_clipboard_rtf(pasteboard, "not rtf at all \\ { \xC3\xA6", ""));
  EXPECT_EQ(pasteboard.calls(), Writes("", "not rtf at all \\ { \xC3\xA6"));
}

struct CorrectedCase {
  const char* name;
  std::string text;
  bool paragraph_break;
  std::string rtf;
};
void PrintTo(const CorrectedCase& c, std::ostream* os) { *os << c.name; }

class WriteCorrected : public ClipboardRtf, public ::testing::WithParamInterface<CorrectedCase> {};

TEST_P(WriteCorrected, WritesTheMinimalDocumentAndTheTextUnescaped) {
  const CorrectedCase& c = GetParam();
  EXPECT_TRUE(write_corrected_rtf(pasteboard, c.text, c.paragraph_break));
  EXPECT_EQ(pasteboard.calls(), Writes(c.text, c.rtf));
  ExpectOneHandleReleased();
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteCorrected,
                         ::testing::Values(CorrectedCase{"WithBreak", "abc", true, "{\\rtf1\\ansi\\deff0 abc\\par }"},
                                           CorrectedCase{"WithoutBreak", "abc", false, "{\\rtf1\\ansi\\deff0 abc}"},
                                           CorrectedCase{"EmptyWithBreak", "", true, "{\\rtf1\\ansi\\deff0 \\par }"},
                                           CorrectedCase{"EmptyWithoutBreak", "", false, "{\\rtf1\\ansi\\deff0 }"},
                                           CorrectedCase{"TwoLinesAreTwoParagraphs", "en\nto", true,
                                                         "{\\rtf1\\ansi\\deff0 en\\par\nto\\par }"},
                                           CorrectedCase{"SpecialsEscapedOnlyInRtf",
                                                         "{r\xC3\xB8"
                                                         "d}\\",
                                                         false, "{\\rtf1\\ansi\\deff0 \\{r\\u248?d\\}\\\\}"}),
                         [](const auto& info) { return info.param.name; });

struct WriterCase {
  const char* name;
  std::function<Result<void>(MemoryPasteboard&)> write;
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// A write the system does not take is no write: the run must not paste what the
// clipboard held before as if it were the correction.
struct RefusalCase {
  const char* name;
  bool refuse_sets;
  bool refuse_commits;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Combine yields four cases, two writers times two refusal modes, named like
// ClipboardRtf_RefusedFlavours.
class RefusedWrites : public ClipboardRtf, public ::testing::WithParamInterface<std::tuple<WriterCase, RefusalCase>> {};

TEST_P(RefusedWrites, FailWithTheClipboardsTextAfterAllThreeCalls) {
  const auto& [writer, refusal] = GetParam();
  pasteboard.put(PasteboardType::Rtf, "old");
  pasteboard.refuse_sets(refusal.refuse_sets);
  pasteboard.refuse_commits(refusal.refuse_commits);
  const Result<void> written = writer.write(pasteboard);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Unknown error while interacting with the clipboard: the clipboard did not take the text");
  // All three calls are expected even when sets are refused, so the writers try every step before
  // reporting failure.
  ASSERT_GE(pasteboard.calls().size(), 3u);
  EXPECT_EQ(pasteboard.calls()[0].call, Call::ClearContents);
  EXPECT_EQ(pasteboard.calls()[1].call, Call::SetString);
  EXPECT_EQ(pasteboard.calls()[2].call, Call::SetData);
  // Whether flavours or ownership were refused, the String flavour must not show the attempted
  // text "r".
  EXPECT_NE(pasteboard.get(PasteboardType::String), std::optional<std::string>("r"));
  ExpectOneHandleReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RefusedWrites,
    ::testing::Combine(
        ::testing::Values(
            WriterCase{"ClipboardRtf", [](MemoryPasteboard& p) { return write_clipboard_rtf(p, "{r}", "r"); }},
            WriterCase{"CorrectedRtf", [](MemoryPasteboard& p) { return write_corrected_rtf(p, "r", true); }}),
        ::testing::Values(RefusalCase{"RefusedFlavours", true, false}, RefusalCase{"RefusedOwnership", false, true})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// A provider that hands out no pasteboard at all (no clipboard to reach): reads
// see no RTF and writes fail, without a crash.
class NoPasteboard final : public platform::PasteboardProvider {
 public:
  // A null pasteboard is what every clipboard function below must cope with.
  std::unique_ptr<platform::Pasteboard> general_pasteboard() override { return nullptr; }
};

TEST(ClipboardRtfWithoutPasteboard, ReadsSeeNoRtfAndWritesFail) {
  NoPasteboard none;
  // Reads report the same no-RTF error as a pasteboard without the type, probes answer false, and
  // both writers fail.
  EXPECT_EQ(read_clipboard_rtf(none).error(), "Clipboard indeholder ikke RTF");
  EXPECT_FALSE(selection_is_bullet(none));
  EXPECT_FALSE(selection_is_word_list(none));
  EXPECT_FALSE(selection_ends_with_paragraph_break(none));
  EXPECT_FALSE(write_clipboard_rtf(none, "{r}", "r"));
  EXPECT_FALSE(write_corrected_rtf(none, "r", false));
}

// The bullet route end to end: read the copied RTF, rewrite it, write it back. Bytes that
// are UTF-8 (raw letters, picture data that happens to be) travel unchanged.
TEST_F(ClipboardRtf, BulletRouteWritesBackTheCopiedBytesButTheText) {
  // \xC3\xA6 is a valid two-byte UTF-8 sequence, both in the text and as the two bytes \bin2
  // declares. The rewrite swaps only "mig" for "dig", so every other byte must come back
  // unchanged.
  pasteboard.put(PasteboardType::Rtf, "{\\rtf1{\\pntext\\pnlvlblt\\'95}Hj\xC3\xA6lp mig{\\pict\\bin2 \xC3\xA6}\\par }");
  ASSERT_TRUE(selection_is_bullet(pasteboard));
  const auto rtf = read_clipboard_rtf(pasteboard);
  ASSERT_TRUE(rtf.has_value());
  const auto rewritten = replace_powerpoint_rtf_text(*rtf, "mig", "dig");
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  ASSERT_TRUE(write_clipboard_rtf(pasteboard, *rewritten, "Hj\xC3\xA6lp dig"));
  EXPECT_EQ(pasteboard.get(PasteboardType::Rtf),
            "{\\rtf1{\\pntext\\pnlvlblt\\'95}Hj\xC3\xA6lp dig{\\pict\\bin2 \xC3\xA6}\\par }");
  EXPECT_EQ(pasteboard.get(PasteboardType::String), "Hj\xC3\xA6lp dig");
}

// Bytes that are not UTF-8 reach the page as U+FFFD, and an RTF written back with them
// would be another, malformed document (here the picture's brace would close its group):
// the rewrite refuses it, so the page pastes plain text and the copied RTF stays as it was.
TEST_F(ClipboardRtf, BulletRouteNeverWritesBackBytesThatWereNotUtf8) {
  // The bytes \xE6, \xFF\xD8 and \x80 are not valid UTF-8. \bin4 declares the four bytes
  // \xFF\xD8}\x80 as picture data, so the } inside them is data. After replacement, \bin4 would
  // cover only bytes of the three-byte U+FFFD sequences, and that } would close the group.
  const std::string copied = "{\\rtf1{\\pntext\\pnlvlblt\\'95}Hj\xE6lp mig{\\pict\\bin4 \xFF\xD8}\x80}\\par }";
  pasteboard.put(PasteboardType::Rtf, copied);
  ASSERT_TRUE(selection_is_bullet(pasteboard));
  const auto rtf = read_clipboard_rtf(pasteboard);
  ASSERT_TRUE(rtf.has_value());
  const auto rewritten = replace_powerpoint_rtf_text(*rtf, "mig", "dig");
  ASSERT_FALSE(rewritten.has_value()) << *rewritten;
  EXPECT_EQ(rewritten.error(), kRtfNotUtf8);
  // The rewrite failed before any write, so the copied RTF remains byte for byte.
  EXPECT_EQ(pasteboard.get(PasteboardType::Rtf), copied);
}

}  // namespace
