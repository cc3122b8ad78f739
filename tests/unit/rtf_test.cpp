/*
 * Table-driven tests pin down the RTF helpers by example: the marker probes, the paragraph-break
 * check, last_list_label, escape_rtf_text, minimal_rtf_document, split_lines, and
 * replace_powerpoint_rtf_text in its success and error paths. Each parameterised suite uses a case
 * struct whose name field becomes the test's name through the lambda given to
 * INSTANTIATE_TEST_SUITE_P, and appears in failure output through PrintTo. Names must therefore be
 * unique identifiers within a suite. The Rewrite and RewriteError fixtures are instantiated
 * several times under different prefixes, one per group of rules. Clipboard RTF captured from a
 * word processor comes from writer_copy and is checked beside hand-written strings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/rtf.hpp"
#include "support/writer_copies.hpp"

using namespace mirvo::pipeline;

namespace {

using mirvo::test::writer_copy;

// A std::string made from the literal "\0" would be empty, because the const char* constructor
// stops at the first NUL. The count-and-char form keeps the byte so cases can append it.
const std::string kNul(1, '\0');

// A Word-like RTF head with the usual theme data after the last paragraph.
const std::string kThemeTail = "{\\*\\themedata 01020304}{\\*\\colorschememapping 3c3f}}";

// The expected answers of the three probes for one RTF string.
struct MarkerCase {
  const char* name;
  std::string rtf;
  bool bullet;
  bool list;
  bool paragraph_break;
};
// Prints only the name, so gtest shows that instead of dumping the raw bytes of the parameter.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class Markers : public ::testing::TestWithParam<MarkerCase> {};

// All three probes are checked on every case, so one marker's presence must not change the other
// two answers.
TEST_P(Markers, EachTestLooksForItsOwnMarkers) {
  const MarkerCase& c = GetParam();
  EXPECT_EQ(has_bullet_marker(c.rtf), c.bullet);
  EXPECT_EQ(has_list_markers(c.rtf), c.list);
  EXPECT_EQ(ends_with_paragraph_break(c.rtf), c.paragraph_break);
}

// The bullet probe needs the full, lower-case \pnlvlblt. The list probe needs both a \listtext
// group and the letters \ls, which may begin a longer control word such as \lsdpriority9 and may
// stand before the group. Neither marker affects the paragraph-break answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Markers,
    ::testing::Values(MarkerCase{"Empty", "", false, false, false},
                      MarkerCase{"PlainDocument", "{\\rtf1\\ansi abc}", false, false, false},
                      MarkerCase{"Bullet", "{\\rtf1{\\pntext\\pnlvlblt\\pnf1 }abc}", true, false, false},
                      MarkerCase{"BulletIsCaseSensitive", "{\\rtf1\\PNLVLBLT abc}", false, false, false},
                      MarkerCase{"BulletMarkerCutShort", "{\\rtf1\\pnlvlbl abc}", false, false, false},
                      MarkerCase{"ListTextWithoutListStyle", "{\\rtf1{\\listtext 1.}abc\\par }", false, false, true},
                      MarkerCase{"ListTextWithListStyle", "{\\rtf1\\ls1{\\listtext 1.}abc}", false, true, false},
                      MarkerCase{"ListStyleInsideLongerControlWord", "{\\rtf1\\lsdpriority9{\\listtext 1.}abc}", false,
                                 true, false},
                      MarkerCase{"ListStyleBeforeListText", "\\ls2 x {\\listtext a}", false, true, false},
                      MarkerCase{"ListStyleWithoutListText", "{\\rtf1\\ls1 abc}", false, false, false},
                      MarkerCase{"AllThree", "{\\pnlvlblt\\ls1{\\listtext -}abc\\par }", true, true, true}),
    [](const auto& info) { return info.param.name; });

// One RTF string and whether it should count as ending in a paragraph break.
struct BreakCase {
  const char* name;
  std::string rtf;
  bool expected;
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class ParagraphBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ParagraphBreak, LooksAtTheEndBeforeTheThemeData) {
  EXPECT_EQ(ends_with_paragraph_break(GetParam().rtf), GetParam().expected);
}

// After the last "\par }" the cases allow white space (ASCII spaces, tabs, line ends, no-break and
// ideographic spaces) and trailing NUL bytes; anything from the first theme data group on is
// ignored. A zero-width space, a second brace, a NUL before other bytes, or no space before the
// brace breaks it. A last "\par " may instead be followed by \pard and further control words of an
// empty paragraph, but not by text, a group, a control symbol or a longer word such as
// \pardirnatural.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParagraphBreak,
    ::testing::Values(
        BreakCase{"ExactlyTheSixBytes", "\\par }", true},
        BreakCase{"DocumentEndingInParagraph", "{\\rtf1\\ansi abc\\par }", true},
        BreakCase{"FollowedByCrLf", "{\\rtf1 abc\\par }\r\n", true},
        BreakCase{"FollowedBySpaces", "{\\rtf1 abc\\par }   ", true},
        BreakCase{"FollowedByNoBreakSpace", "{\\rtf1 abc\\par }\xC2\xA0", true},
        BreakCase{"FollowedByIdeographicSpaceAndTab", "{\\rtf1 abc\\par }\xE3\x80\x80\t", true},
        BreakCase{"FollowedByThemeData", "{\\rtf1 abc\\par }" + kThemeTail, true},
        BreakCase{"WhiteSpaceThenThemeData", "{\\rtf1 abc\\par }\r\n" + kThemeTail, true},
        BreakCase{"OnlyTheFirstThemeDataCuts", "abc\\par }{\\*\\themedata x}\\par }", true},
        BreakCase{"NoSpaceBeforeBrace", "{\\rtf1 abc\\par}", false},
        BreakCase{"TwoClosingBraces", "{\\rtf1 abc\\par }}", false},
        BreakCase{"ParagraphNotAtEnd", "{\\rtf1 abc\\par }x", false},
        BreakCase{"FollowedByZeroWidthSpace", "{\\rtf1 abc\\par }\xE2\x80\x8B", false},
        BreakCase{"FiveBytes", "par }", false}, BreakCase{"AllWhiteSpace", " \r\n\t\xC2\xA0", false},
        BreakCase{"BeginsWithThemeData", "{\\*\\themedata 01}abc\\par }", false},
        BreakCase{"ReplacementCharacterBefore", "\xEF\xBF\xBD\\par }", true},
        // What a C string's terminator leaves at the end of a copy.
        BreakCase{"FollowedByNul", "{\\rtf1 abc\\par }\r\n" + kNul + kNul, true},
        BreakCase{"NulBeforeTheEnd", "{\\rtf1 abc\\par }" + kNul + "x", false}, BreakCase{"OnlyNul", kNul, false},
        // LibreOffice Writer's form: the mark, then the next paragraph's
        // properties without any of its text.
        BreakCase{"NextParagraphWithoutText",
                  "{\\rtf1 abc}\n\\par \\pard\\plain \\s0\\rtlch\\alang1081 \\ltrch\\fs24\\ql\\ltrpar\\loch\n\n}",
                  true},
        BreakCase{"NextParagraphWithoutTextThenNul", "{\\rtf1 abc\\par \\pard\\plain \\li-397 \\loch\n}" + kNul, true},
        BreakCase{"NextParagraphOfNothingButPard", "{\\rtf1 abc\\par \\pard}", true},
        BreakCase{"NextParagraphWithText", "{\\rtf1 abc\\par \\pard\\plain x}", false},
        BreakCase{"NextParagraphWithAGroup", "{\\rtf1 abc\\par \\pard{\\loch x}}", false},
        BreakCase{"NextParagraphWithAListLabel",
                  "{\\rtf1 a\\par \\pard\\plain {\\listtext\\pard\\plain  4.\\tab}\\ls1 \\loch\n}", false},
        BreakCase{"NextParagraphThenTwoBraces", "{\\rtf1 abc\\par \\pard\\plain }}", false},
        BreakCase{"NextParagraphWithAnEscapedBackslash", "{\\rtf1 abc\\par \\pard\\\\}", false},
        BreakCase{"NextParagraphWithAControlSymbol", "{\\rtf1 abc\\par \\pard\\~}", false},
        BreakCase{"LongerWordThanPard", "{\\rtf1 abc\\par \\pardirnatural}", false},
        BreakCase{"NoSpaceBeforePard", "{\\rtf1 abc\\par\\pard}", false},
        BreakCase{"OnlyTheLastMarkCounts", "{\\rtf1 a\\par \\pard b\\par \\pard\\plain}", true},
        BreakCase{"TextAfterTheLastEmptyParagraph", "{\\rtf1 a\\par \\pard\\par \\pard x}", false}),
    [](const auto& info) { return info.param.name; });

// The RTF that LibreOffice Writer 7.4 copies (the same under its gen, gtk3 and kf5
// interfaces), each ending in a NUL byte.
TEST(ParagraphBreak, IsFoundWhereWriterCopiedAParagraphMark) {
  // Asserting the trailing NUL first keeps the NUL path exercised on real copies. A selection that
  // stops at a line or item end, or that reaches into the next item's label, gives false.
  for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{
           {"paragraph-through-its-mark.rtf", true},               // Shift+Down from a line's start
           {"two-paragraphs-through-the-second-mark.rtf", true},   // twice
           {"paragraph-to-its-line-end.rtf", false},               // Shift+End
           {"numbered-to-next-paragraph.rtf", true},               // items through the last one's mark
           {"numbered.rtf", false},                                // items to the last one's end
           {"numbered-through-the-last-items-mark.rtf", false},    // up to the next item's label
           {"numbered-from-inside-the-first-item.rtf", false}}) {  // to the next item's end
    const std::string rtf = writer_copy(name);
    ASSERT_TRUE(rtf.ends_with('\0')) << name;
    EXPECT_EQ(ends_with_paragraph_break(rtf), expected) << name;
  }
}

// The label of a list's last item, as the {\listtext} groups hold it.
TEST(ListLabel, IsTheTextOfTheLastListTextGroup) {
  // The label is the text of the last \listtext group, with its control words and \tab dropped and
  // the text of nested groups included. A group with no text gives an empty string. No group, or
  // only a longer word such as \listtextx, gives nullopt.
  for (const auto& [rtf, label] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"{\\rtf1 no list}", std::nullopt},
           {"{\\rtf1{\\listtext\\pard\\plain 1.\\tab}a\\par{\\listtext\\pard\\plain 2.\\tab}b}", "2."},
           {"{\\rtf1{\\listtext\\pard\\plain Del 4.\\tab}}", "Del 4."},
           {"{\\rtf1{\\listtext\\pard\\plain \\u8226\\'95\\tab}}", "\xE2\x80\xA2"},  // \uN and its fallback
           {"{\\rtf1{\\listtext\\'b7\\tab}}", "\xC2\xB7"},                           // \'hh as Latin-1
           {"{\\rtf1{\\listtext {\\f1 a)}\\tab}}", "a)"},                            // a group inside
           {"{\\rtf1{\\listtext\\pard\\plain }x}", ""},                              // an item marked from inside
           {"{\\rtf1{\\listtextx 1.}}", std::nullopt}}) {                            // a longer word
    EXPECT_EQ(last_list_label(rtf), label) << rtf;
  }
  // The captured copy whose selection runs up to the next item's label still reports the label
  // "4.".
  EXPECT_EQ(last_list_label(writer_copy("numbered-through-the-last-items-mark.rtf")), "4.");
}

// One input text and the exact RTF body text expected for it.
struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, WritesRtfBodyText) { EXPECT_EQ(escape_rtf_text(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    ::testing::Values(EscapeCase{"Empty", "", ""}, EscapeCase{"BackslashAndBraces", "a\\b{c}", "a\\\\b\\{c\\}"},
                      EscapeCase{"ControlCharactersStayRaw", "a\tb\r\nc\x01", "a\tb\r\nc\x01"},
                      EscapeCase{"AsciiPunctuation", "\"quoted\" 'x' ~?", "\"quoted\" 'x' ~?"},
                      EscapeCase{"FirstNonAscii", "\xC2\x80", "\\u128?"}, EscapeCase{"Ae", "\xC3\xA6", "\\u230?"},
                      EscapeCase{"EnDash", "\xE2\x80\x93", "\\u8211?"},
                      EscapeCase{"LastPositive", "\xE7\xBF\xBF", "\\u32767?"},
                      EscapeCase{"FirstNegative", "\xE8\x80\x80", "\\u-32768?"},
                      EscapeCase{"ReplacementCharacter", "\xEF\xBF\xBD", "\\u-3?"},
                      EscapeCase{"LastBmp", "\xEF\xBF\xBF", "\\u-1?"},
                      EscapeCase{"EmojiAsSurrogatePair", "\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
                      EscapeCase{"FirstSupplementary", "\xF0\x90\x80\x80", "\\u-10240?\\u-9216?"},
                      EscapeCase{"LastScalar", "\xF4\x8F\xBF\xBF", "\\u-9217?\\u-8193?"},
                      EscapeCase{"MixedDanish", "bl\xC3\xA5 {b\xC3\xA6r}", "bl\\u229? \\{b\\u230?r\\}"},
                      EscapeCase{"InvalidBytesAsReplacement", "a\xE6z", "a\\u-3?z"}),
    [](const auto& info) { return info.param.name; });

// The text, whether a paragraph break is asked for, and the whole document expected.
struct DocumentCase {
  const char* name;
  std::string text;
  bool paragraph_break;
  std::string document;
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class Document : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(Document, IsHeaderEscapedTextOptionalParagraphAndBrace) {
  const DocumentCase& c = GetParam();
  EXPECT_EQ(minimal_rtf_document(c.text, c.paragraph_break), c.document);
}

// Each line feed gets \par just before its line end, so before the CR of a CRLF; a lone CR stays
// text. When a break is asked for, a final line feed gets no \par of its own; "\par }" follows it
// instead, so the document ends in the break. Without a break, the document closes with a bare
// brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, Document,
    ::testing::Values(
        DocumentCase{"WithBreak", "abc", true, "{\\rtf1\\ansi\\deff0 abc\\par }"},
        DocumentCase{"WithoutBreak", "abc", false, "{\\rtf1\\ansi\\deff0 abc}"},
        DocumentCase{"EmptyWithBreak", "", true, "{\\rtf1\\ansi\\deff0 \\par }"},
        DocumentCase{"EmptyWithoutBreak", "", false, "{\\rtf1\\ansi\\deff0 }"},
        // A line break ends a paragraph: \par, then the break itself. With a
        // paragraph break asked for, a final line break is that break.
        DocumentCase{"LineBreakEndsAParagraph", "a\nb", false, "{\\rtf1\\ansi\\deff0 a\\par\nb}"},
        DocumentCase{"FinalLineBreakIsTheParagraphBreak", "abc\n", true, "{\\rtf1\\ansi\\deff0 abc\n\\par }"},
        DocumentCase{"FinalLineBreakWithoutParagraphBreak", "abc\n", false, "{\\rtf1\\ansi\\deff0 abc\\par\n}"},
        DocumentCase{"TwoParagraphs", "a\nb\n", true, "{\\rtf1\\ansi\\deff0 a\\par\nb\n\\par }"},
        DocumentCase{"CrLf", "a\r\nb\r\n", true, "{\\rtf1\\ansi\\deff0 a\\par\r\nb\r\n\\par }"},
        DocumentCase{"LoneCrIsText", "a\rb\r", true, "{\\rtf1\\ansi\\deff0 a\rb\r\\par }"},
        DocumentCase{"EmptyParagraphBetween", "a\n\nb\n", true, "{\\rtf1\\ansi\\deff0 a\\par\n\\par\nb\n\\par }"},
        DocumentCase{"OnlyALineBreak", "\n", true, "{\\rtf1\\ansi\\deff0 \n\\par }"},
        DocumentCase{"EscapedAcrossLines", "{\n\xC3\xB8}\n", true,
                     "{\\rtf1\\ansi\\deff0 \\{\\par\n\\u248?\\}\n\\par }"},
        DocumentCase{"Escaped", "{\xC3\xB8}", true, "{\\rtf1\\ansi\\deff0 \\{\\u248?\\}\\par }"}),
    [](const auto& info) { return info.param.name; });

// The header "{\rtf1\ansi\deff0 " is 18 bytes. The closing brace makes 19, and "\par }" adds 6 for
// 24.
TEST(Document, EmptyDocumentsHaveTheirExactLengths) {
  EXPECT_EQ(minimal_rtf_document("", true).size(), 24u);
  EXPECT_EQ(minimal_rtf_document("", false).size(), 19u);
}

// One input text and the lines split_lines should cut from it.
struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitLines : public ::testing::TestWithParam<SplitCase> {};

// The views are copied into strings so they can be compared with the expected vector.
TEST_P(SplitLines, CutsAfterEachLineFeed) {
  const auto views = split_lines(GetParam().text);
  const std::vector<std::string> lines(views.begin(), views.end());
  EXPECT_EQ(lines, GetParam().lines);
}

// Each line feed ends a line and is dropped together with at most one CR right before it. A final
// line feed adds no empty line, while two in a row give one. Other CRs and blank content stay as
// they are.
INSTANTIATE_TEST_SUITE_P(Cases, SplitLines,
                         ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"OneLineFeed", "\n", {""}},
                                           SplitCase{"OneLine", "abc", {"abc"}},
                                           SplitCase{"TrailingLineFeedAddsNoLine", "a\nb\n", {"a", "b"}},
                                           SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           SplitCase{"TwoLineFeedsGiveEmptyLine", "a\n\nb", {"a", "", "b"}},
                                           SplitCase{"LoneCrStaysInLine", "a\rb\nc\r", {"a\rb", "c\r"}},
                                           SplitCase{"OnlyOneCrIsRemoved", "a\r\r\n", {"a\r"}},
                                           SplitCase{"BlankLinesKept", "  \n\t\n", {"  ", "\t"}}),
                         [](const auto& info) { return info.param.name; });

// The RTF that a presentation program copies for three bullets.
const std::string kSlide =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Calibri;}}"
    "{\\pntext\\pnlvlblt\\'95}Hej med dig\\par "
    "{\\pntext\\pnlvlblt\\'95}Mit navn er {\\b Ann}\\par "
    "{\\pntext\\pnlvlblt\\'95}Jeg bor i K\\u248?benhavn\\par }";

// One rewrite: the clipboard RTF, the copied plain text, its corrected form, and the RTF expected
// back.
struct RewriteCase {
  const char* name;
  std::string rtf;
  std::string original;
  std::string corrected;
  std::string expected;  // the new RTF
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, ReplacesEachLineAtItsFirstPlace) {
  const RewriteCase& c = GetParam();
  const auto result = replace_powerpoint_rtf_text(c.rtf, c.original, c.corrected);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rewrite,
    ::testing::Values(RewriteCase{"BulletByBullet", kSlide,
                                  "Hej med dig\nJeg bor i K\xC3\xB8"
                                  "benhavn\n",
                                  "Hej med dig!\nJeg bor i \xC3\x85rhus\n",
                                  "{\\rtf1\\ansi{\\fonttbl{\\f0 Calibri;}}"
                                  "{\\pntext\\pnlvlblt\\'95}Hej med dig!\\par "
                                  "{\\pntext\\pnlvlblt\\'95}Mit navn er {\\b Ann}\\par "
                                  "{\\pntext\\pnlvlblt\\'95}Jeg bor i \\u197?rhus\\par }"},
                      RewriteCase{"LinesAreTrimmedBeforeSearch", "{x abc y}", "  abc\t\r\n",
                                  "\xC2\xA0"
                                  "abd ",
                                  "{x abd y}"},
                      RewriteCase{"CrLfAgainstLf", "{one two}", "one\r\ntwo\r\n", "1\n2\n", "{1 2}"},
                      RewriteCase{"FirstPlaceOnly", "{ord ord}", "ord", "sted", "{sted ord}"},
                      RewriteCase{"EscapedSpecials", "{a\\\\b \\{c\\}}", "a\\b {c}", "a/b {d}", "{a/b \\{d\\}}"},
                      RewriteCase{"TwoEmptyTexts", kSlide, "", "", kSlide},
                      RewriteCase{"BlankLineStaysBlank", "{abc}", "abc\n  \n", "abd\n\n", "{abd}"},
                      RewriteCase{"ReplacementCharacterAsUnicodeGroup", "{a b\\u-3?c}",
                                  "b\xEF\xBF\xBD"
                                  "c",
                                  "bc", "{a bc}"}),
    [](const auto& info) { return info.param.name; });

// A rewrite that must fail, and the exact message it must give.
struct RewriteErrorCase {
  const char* name;
  std::string rtf;
  std::string original;
  std::string corrected;
  std::string error;
};
void PrintTo(const RewriteErrorCase& c, std::ostream* os) { *os << c.name; }

class RewriteError : public ::testing::TestWithParam<RewriteErrorCase> {};

TEST_P(RewriteError, ReturnsNoRtf) {
  const RewriteErrorCase& c = GetParam();
  const auto result = replace_powerpoint_rtf_text(c.rtf, c.original, c.corrected);
  // The streamed *result is evaluated only when the assertion fails, that is when a value exists,
  // so it shows the RTF that came back.
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_EQ(result.error(), c.error);
}

// Line counts come from split_lines, so "Hej\nmed" has 2 lines and 12 line feeds have 12; a
// mismatch names both counts in decimal. A missing line is named as given: untrimmed, unescaped,
// with a lone CR kept. Each line is searched only after the place of the line before, so a later
// line is not found in earlier text and lines out of order fail. A hex escape does not match the
// UTF-8 letter, and a blank or empty line cannot take on text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteError,
    ::testing::Values(
        RewriteErrorCase{"FewerCorrectedLines", kSlide, "Hej\nmed", "Hej med",
                         "Antallet af PowerPoint-punkter \xC3\xA6ndrede sig fra 2 til 1."},
        RewriteErrorCase{"MoreCorrectedLines", kSlide, "Hej", "\n\n\n",
                         "Antallet af PowerPoint-punkter \xC3\xA6ndrede sig fra 1 til 3."},
        RewriteErrorCase{"CountsAreDecimal", "", std::string(12, '\n'), "",
                         "Antallet af PowerPoint-punkter \xC3\xA6ndrede sig fra 12 til 0."},
        RewriteErrorCase{"LineNotFoundKeepsItsSpaces", kSlide, "  Farvel\n", "Farvel\n",
                         "Kunne ikke finde PowerPoint-teksten:   Farvel"},
        RewriteErrorCase{"LineNotFoundIsNotEscaped", kSlide, "a{b}\\c", "x",
                         "Kunne ikke finde PowerPoint-teksten: a{b}\\c"},
        RewriteErrorCase{"LineNotFoundKeepsLoneCr", kSlide, "x\ry", "z", "Kunne ikke finde PowerPoint-teksten: x\ry"},
        RewriteErrorCase{"SecondLineMissing", kSlide, "Hej med dig\nFarvel", "Hej\nFarvel!",
                         "Kunne ikke finde PowerPoint-teksten: Farvel"},
        RewriteErrorCase{"HexEscapedLetterDoesNotMatch", "{\\rtf1 K\\'f8benhavn}",
                         "K\xC3\xB8"
                         "benhavn",
                         "Kbh",
                         "Kunne ikke finde PowerPoint-teksten: K\xC3\xB8"
                         "benhavn"},
        RewriteErrorCase{"BlankLineGainingText", kSlide, "Hej med dig\n \t", "Hej\nNyt punkt",
                         "Kunne ikke finde PowerPoint-teksten:  \t"},
        RewriteErrorCase{"EmptyLineGainingText", kSlide, "\n", "Nyt\n", "Kunne ikke finde PowerPoint-teksten: "},
        RewriteErrorCase{"LaterLineIsNotLookedForInEarlierText", "{kat hus}", "kat\nhund", "hund\nmus",
                         "Kunne ikke finde PowerPoint-teksten: hund"},
        RewriteErrorCase{"LinesOutOfOrder", kSlide,
                         "Jeg bor i K\xC3\xB8"
                         "benhavn\nHej med dig",
                         "a\nb", "Kunne ikke finde PowerPoint-teksten: Hej med dig"}),
    [](const auto& info) { return info.param.name; });

// A copied line is looked for in the document's text only: never inside a control word,
// its parameter or a control symbol, never inside a destination (tables, document
// information, the bullet text for older readers, pictures, field instructions).
INSTANTIATE_TEST_SUITE_P(
    BodyTextOnly, Rewrite,
    ::testing::Values(
        RewriteCase{"NotInsideTheBulletTextsControlWords", "{\\rtf1\\ansi{\\pntext\\pnlvlblt\\'95\\tab}tab\\par }",
                    "tab", "tabel", "{\\rtf1\\ansi{\\pntext\\pnlvlblt\\'95\\tab}tabel\\par }"},
        RewriteCase{"NotInsideTheHeaderOrFontTable", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}a\\par }", "a", "b",
                    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}b\\par }"},
        RewriteCase{
            "NotInsideTheColourTable",
            "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}{\\pntext\\'95}red\\par {\\pntext\\'95}green\\par "
            "{\\pntext\\'95}blue\\par }",
            "red\ngreen\nblue",
            "r\xC3\xB8"
            "d\ngr\xC3\xB8n\nbl\xC3\xA5",
            "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}{\\pntext\\'95}r\\u248?d\\par {\\pntext\\'95}gr\\u248?n\\par "
            "{\\pntext\\'95}bl\\u229?\\par }"},
        RewriteCase{"NotInsideAParameter", "{\\rtf1\\fs24 Tekst 24}", "24", "25", "{\\rtf1\\fs24 Tekst 25}"},
        RewriteCase{"NotInsideAHexEscape", "{\\rtf1 \\'95 95}", "95", "96", "{\\rtf1 \\'95 96}"},
        RewriteCase{"NotInsideTheDocumentInformation",
                    "{\\rtf1{\\info{\\title Hej}{\\author Ann}}{\\*\\generator Hej;}Hej}", "Hej", "Hejsa",
                    "{\\rtf1{\\info{\\title Hej}{\\author Ann}}{\\*\\generator Hej;}Hejsa}"},
        RewriteCase{"NotInsideTheStyleSheetOrListText",
                    "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\listtext 1.\\tab}Normal}", "Normal", "Norm",
                    "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\listtext 1.\\tab}Norm}"},
        RewriteCase{"NotInsideFieldInstructionsButInTheirResult",
                    "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"https://link.dk\"}{\\fldrslt link}}}", "link",
                    "henvisning",
                    "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"https://link.dk\"}{\\fldrslt henvisning}}}"},
        RewriteCase{"NotInsideBinaryData", "{\\rtf1\\bin3 tab tab}", "tab", "tabel", "{\\rtf1\\bin3 tab tabel}"},
        RewriteCase{"NotAtAFallbackCharacter", "{\\rtf1 K\\u248?ge?}", "?", "!", "{\\rtf1 K\\u248?ge!}"},
        RewriteCase{"EscapedBackslashIsText", "{\\rtf1\\tab a\\\\tab}", "tab", "tabel", "{\\rtf1\\tab a\\\\tabel}"},
        RewriteCase{"ControlWordKeepsItsEnd", "{\\rtf1\\i0.5 l}", ".5 l", "0,5 l", "{\\rtf1\\i0 0,5 l}"},
        RewriteCase{"ControlWordKeepsItsEndWhenTheTextGoes", "{\\rtf1\\tab.x y}", ".x\n", "\n", "{\\rtf1\\tab  y}"},
        RewriteCase{"AsciiAfterUnicodeFallbacksOfZero", "{\\rtf1\\uc0 ab}", "ab", "cd", "{\\rtf1\\uc0 cd}"},
        RewriteCase{"LaterGroupsAreTextAgain", "{\\rtf1{\\*\\bkmkstart tab}{\\b tab}}", "tab", "tabel",
                    "{\\rtf1{\\*\\bkmkstart tab}{\\b tabel}}"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    BodyTextOnly, RewriteError,
    ::testing::Values(RewriteErrorCase{"OnlyInAControlWord", "{\\rtf1\\ansi x\\par }", "a", "b",
                                       "Kunne ikke finde PowerPoint-teksten: a"},
                      RewriteErrorCase{"OnlyInTheColourTable", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}x}", "red",
                                       "r\xC3\xB8"
                                       "d",
                                       "Kunne ikke finde PowerPoint-teksten: red"},
                      RewriteErrorCase{"OnlyInAnIgnorableDestination", "{\\rtf1{\\*\\themedata 01ab}x}", "01ab", "02",
                                       "Kunne ikke finde PowerPoint-teksten: 01ab"},
                      RewriteErrorCase{"OnlyInTheBulletText", "{\\rtf1{\\pntext\\f1 -\\tab}x}", "-", "*",
                                       "Kunne ikke finde PowerPoint-teksten: -"},
                      RewriteErrorCase{"OnlyAcrossAControlWord", "{\\rtf1 ab\\b cd}", "abcd", "x",
                                       "Kunne ikke finde PowerPoint-teksten: abcd"},
                      RewriteErrorCase{"OnlyAsPartOfAHexEscape", "{\\rtf1 \\'e5}", "e5", "x",
                                       "Kunne ikke finde PowerPoint-teksten: e5"},
                      RewriteErrorCase{"UnicodeWhereFallbacksAreNotOne", "{\\rtf1\\uc0 t}", "t", "\xC3\xA6",
                                       "Kunne ikke finde PowerPoint-teksten: t"},
                      RewriteErrorCase{"UnicodeGroupWithTwoFallbacks", "{\\rtf1\\uc2 \\u230??}", "\xC3\xA6", "e",
                                       "Kunne ikke finde PowerPoint-teksten: \xC3\xA6"}),
    [](const auto& info) { return info.param.name; });

// The copied lines are the selected bullets in order: a short later line that also stands
// inside an earlier bullet goes into its own bullet.
INSTANTIATE_TEST_SUITE_P(
    InOrder, Rewrite,
    ::testing::Values(
        RewriteCase{"LaterLineInsideAnEarlierOne",
                    "{\\rtf1\\ansi\\deff0{\\*\\pn\\pnlvlblt}\\pard Jeg har en hund\\par\\pard hund\\par}",
                    "Jeg har en hund\nhund", "Jeg har en hund.\nHund",
                    "{\\rtf1\\ansi\\deff0{\\*\\pn\\pnlvlblt}\\pard Jeg har en hund.\\par\\pard Hund\\par}"},
        RewriteCase{"EarlierCorrectionMadeTheLaterLine",
                    "{\\rtf1\\ansi\\deff0{\\*\\pn\\pnlvlblt}\\pard kat\\par\\pard Kat\\par}", "kat\nKat", "Kat\nKat.",
                    "{\\rtf1\\ansi\\deff0{\\*\\pn\\pnlvlblt}\\pard Kat\\par\\pard Kat.\\par}"},
        RewriteCase{"SameLineTwice", "{\\pard ord\\par\\pard ord\\par}", "ord\nord", "ord1\nord2",
                    "{\\pard ord1\\par\\pard ord2\\par}"},
        RewriteCase{"BlankLineKeepsThePlace", "{\\pard a\\par\\pard\\par\\pard a\\par}", "a\n\na", "b\n\nc",
                    "{\\pard b\\par\\pard\\par\\pard c\\par}"}),
    [](const auto& info) { return info.param.name; });

// Bytes of the clipboard's RTF that were not UTF-8 reach the rewrite as U+FFFD; written
// back, the RTF would be another, malformed document (here a brace of the picture data
// would close its group), so it is not rewritten and the page pastes plain text.
INSTANTIATE_TEST_SUITE_P(
    NotUtf8, RewriteError,
    ::testing::Values(
        RewriteErrorCase{
            "PictureDataDecodedLossily",
            "{\\rtf1\\ansi{\\*\\pn\\pnlvlblt}\\pard hunnd{\\pict\\bin4 \xEF\xBF\xBD\xEF\xBF\xBD}\xEF\xBF\xBD}"
            "\\par}",
            "hunnd", "hund", std::string(kRtfNotUtf8)},
        RewriteErrorCase{"EightBitTextDecodedLossily",
                         "{\\rtf1\\ansi K\xEF\xBF\xBD"
                         "benhavn\\par}",
                         "K\xC3\xB8"
                         "benhavn",
                         "Kbh", std::string(kRtfNotUtf8)},
        RewriteErrorCase{"EvenWithoutLines", "{\\rtf1 \xEF\xBF\xBD}", "", "", std::string(kRtfNotUtf8)}),
    [](const auto& info) { return info.param.name; });

TEST(Rewrite, MatchingIsByteForByteOnTheEscapedForm) {
  // The same word spelled with \u230? is found; the case differs nowhere else.
  const auto found = replace_powerpoint_rtf_text("{t\\u230?t}", "t\xC3\xA6t", "tyk");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "{tyk}");
  // A capital T against the lower-case line is not found, so matching is case-sensitive.
  EXPECT_FALSE(replace_powerpoint_rtf_text("{T\\u230?t}", "t\xC3\xA6t", "tyk").has_value());
}

}  // namespace
