// Random input to the RTF text functions and the lossy decoder: nothing may crash,
// and a few properties must hold for every input.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>

#include "pipeline/rtf.hpp"
#include "util/utf8.hpp"

using namespace mirvo;
using namespace mirvo::pipeline;

namespace {

// Rounds per property. Each test seeds its own Generator with a fixed number, so a failure at a
// given round reproduces on every run.
constexpr int kRounds = 3000;

// Wraps a seeded std::mt19937 so every input of a run is deterministic. bytes gives arbitrary,
// mostly invalid UTF-8, and unicode gives valid UTF-8.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string bytes(std::size_t max_length) {
    // The length is uniform over 0..max_length inclusive, so empty input is covered. Each byte is
    // the low eight bits of one engine draw.
    std::string s(pick(max_length + 1), '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }

  // Valid UTF-8, rich in what matters here: RTF specials, line ends, white space,
  // the edges of the 16-bit ranges and characters beyond the BMP.
  std::string unicode(std::size_t max_length) {
    static constexpr std::array<char32_t, 22> kInteresting = {
        U'\\',  U'{', U'}', U'\r',  U'\n',  U'\t',  U' ',   U'?',   0x85,   0xA0,    0x2028,
        0x3000, 0x7F, 0x80, 0x7FFF, 0x8000, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    std::string s;
    const std::size_t length = pick(max_length + 1);
    for (std::size_t i = 0; i < length; ++i) {
      char32_t c;
      // Each branch has an even chance: an interesting code point, printable ASCII 0x20..0x7E, a
      // code point below 0xD800, or one from 0xE000 to 0x10FFFF. Surrogates are never produced, so
      // the string stays valid UTF-8.
      switch (pick(4)) {
        case 0: c = kInteresting[pick(kInteresting.size())]; break;
        case 1: c = static_cast<char32_t>(0x20 + pick(0x5F)); break;
        case 2: c = static_cast<char32_t>(pick(0xD800)); break;
        default: c = static_cast<char32_t>(0xE000 + pick(0x110000 - 0xE000)); break;
      }
      utf8::append(s, c);
    }
    return s;
  }

  // Uniform over [0, bound), so pick(4) yields 0..3 and pick(max + 1) can yield max itself.
  std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

// Reads back what escape_rtf_text wrote. Answers false when the text is not in the
// escaped form (a lone brace, an unknown control word, a group without "?").
bool unescape(const std::string& escaped, std::string& out) {
  std::size_t i = 0;
  char32_t high = 0;
  while (i < escaped.size()) {
    const char c = escaped[i];
    // Escaped output must be pure ASCII and may hold braces only behind a backslash, so a raw high
    // byte or a bare brace is not the escaped form.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '{' || c == '}') return false;
    if (c != '\\') {
      if (high) return false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= escaped.size()) return false;
    const char next = escaped[i + 1];
    if (next == '\\' || next == '{' || next == '}') {
      if (high) return false;
      out.push_back(next);
      i += 2;
      continue;
    }
    if (next != 'u') return false;
    const std::size_t question = escaped.find('?', i);
    if (question == std::string::npos) return false;
    const int value = std::stoi(escaped.substr(i + 2, question - i - 2));
    if (value < -32768 || value > 32767) return false;
    // Casting through uint16_t maps negatives onto the upper half of the 16-bit range, so -3
    // becomes 65533.
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(value));
    if (unit < 0x80) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (high) return false;
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (!high) return false;
      utf8::append(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      high = 0;
    } else {
      if (high) return false;
      utf8::append(out, unit);
    }
    i = question + 1;
  }
  // A high surrogate left at the end has no partner, so the read fails.
  return high == 0;
}

TEST(RtfFuzz, EscapingIsAsciiAndReadsBackAsTheLossyText) {
  Generator gen(1);
  for (int round = 0; round < kRounds; ++round) {
    // Odd rounds feed valid UTF-8 and even rounds raw bytes. For raw bytes, the read-back must
    // equal the lossy decoding, which turns invalid sequences into U+FFFD.
    const std::string text = round % 2 ? gen.unicode(40) : gen.bytes(40);
    const std::string escaped = escape_rtf_text(text);
    std::string back;
    ASSERT_TRUE(unescape(escaped, back)) << "round " << round;
    ASSERT_EQ(back, utf8::decode_lossy(text)) << "round " << round;
  }
}

TEST(RtfFuzz, MinimalDocumentWrapsTheEscapedText) {
  Generator gen(2);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = gen.unicode(30);
    const bool paragraph = round % 2 == 0;
    const std::string doc = minimal_rtf_document(text, paragraph);
    ASSERT_TRUE(doc.starts_with("{\\rtf1\\ansi\\deff0 "));
    // Escaping doubles every backslash in the text, so the text can neither add a bullet marker
    // nor change how the document ends.
    ASSERT_EQ(ends_with_paragraph_break(doc), paragraph) << "round " << round;
    ASSERT_FALSE(has_bullet_marker(doc));
  }
}

TEST(RtfFuzz, LineSplitCountsLineFeedsAndAnUnendedLastLine) {
  Generator gen(3);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = gen.unicode(30);
    std::size_t expected = 0;
    for (char c : text) expected += c == '\n';
    // A last line without a line feed still counts. A trailing line feed adds no empty line.
    if (!text.empty() && text.back() != '\n') ++expected;
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), expected);
    for (const auto line : lines) ASSERT_EQ(line.find('\n'), std::string_view::npos);
  }
}

TEST(RtfFuzz, ProbesTakeAnyBytes) {
  Generator gen(4);
  // Each round puts one marker fragment between two runs of random bytes, so the probes meet their
  // markers inside malformed surroundings. Their answers are ignored; only a crash would fail the
  // test.
  const std::array<std::string, 5> pieces = {"\\pnlvlblt", "\\listtext", "\\ls", "{\\*\\themedata", "\\par }"};
  for (int round = 0; round < kRounds; ++round) {
    std::string rtf = gen.bytes(20) + pieces[gen.pick(pieces.size())] + gen.bytes(20);
    (void)has_bullet_marker(rtf);
    (void)has_list_markers(rtf);
    (void)ends_with_paragraph_break(rtf);
    const std::string decoded = utf8::decode_lossy(rtf);
    // decode_lossy must yield valid UTF-8 whatever bytes go in.
    ASSERT_TRUE(utf8::is_valid(decoded));
    // Appending a paragraph end to text without theme data always makes it pass.
    if (decoded.find("{\\*\\themedata") == std::string::npos) {
      // The probe stops looking at the first theme data group, so a paragraph end appended after
      // one would not be seen. That is why such text is skipped here.
      ASSERT_TRUE(ends_with_paragraph_break(decoded + "\\par }"));
    }
  }
}

TEST(RtfFuzz, RewritingATextWithItselfLeavesItsDocumentUnchanged) {
  Generator gen(5);
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = gen.unicode(40);
    const std::string doc = minimal_rtf_document(text, true);
    const auto same = replace_powerpoint_rtf_text(doc, text, text);
    ASSERT_TRUE(same.has_value()) << same.error();
    ASSERT_EQ(*same, doc);
  }
}

TEST(RtfFuzz, RewriteTakesAnyTexts) {
  Generator gen(6);
  for (int round = 0; round < kRounds; ++round) {
    // The divisors 3, 2 and 5 vary the mix of raw and valid inputs independently across rounds.
    const std::string rtf = round % 3 ? gen.unicode(60) : gen.bytes(60);
    const std::string original = round % 2 ? gen.unicode(20) : gen.bytes(20);
    const std::string corrected = round % 5 ? gen.unicode(20) : gen.bytes(20);
    const auto result = replace_powerpoint_rtf_text(rtf, original, corrected);
    if (!result) {
      // Any failure must be one of three known messages: the line-count message, the not-found
      // message, or kRtfNotUtf8.
      ASSERT_TRUE(result.error().starts_with("Antallet af PowerPoint-punkter") ||
                  result.error().starts_with("Kunne ikke finde PowerPoint-teksten: ") || result.error() == kRtfNotUtf8)
          << result.error();
    }
  }
}

// Documents of tables, destinations, control words and symbols with body text between
// them; the copied lines are words that also stand inside the control words and
// destinations, corrected to capitals (so nothing moves). Only body text may change.
TEST(RtfFuzz, RewriteChangesNothingButBodyText) {
  static constexpr std::array<std::string_view, 9> kStructure = {"{\\fonttbl{\\f0 tab;}}",
                                                                 "{\\colortbl;\\red255\\green0\\blue0;}",
                                                                 "{\\pntext\\pnlvlblt\\'95\\tab}",
                                                                 "\\par ",
                                                                 "{\\*\\generator red a;}",
                                                                 "\\tab ",
                                                                 "{\\info{\\title blue}}",
                                                                 "\\'e5",
                                                                 "\\u229?"};
  static constexpr std::array<std::string_view, 8> kWords = {"tab", "red", "a", "blue", "ansi", "par", "f0", "95"};
  Generator gen(7);
  int rewritten = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string rtf = "{\\rtf1\\ansi ";
    // body records, position by position, which bytes of rtf are body text; the header is not.
    std::vector<bool> body(rtf.size(), false);
    for (std::size_t piece = gen.pick(6) + 1; piece > 0; --piece) {
      const std::string_view structure = kStructure[gen.pick(kStructure.size())];
      rtf += structure;
      // The structure just appended is marked false. The words and their trailing spaces that
      // follow are then marked true, and they are the only true positions.
      body.resize(rtf.size(), false);
      for (std::size_t word = gen.pick(3); word > 0; --word) {
        rtf += kWords[gen.pick(kWords.size())];
        rtf += ' ';
      }
      body.resize(rtf.size(), true);
    }
    rtf += '}';
    body.resize(rtf.size(), false);

    std::string original, corrected;
    for (std::size_t line = gen.pick(3) + 1; line > 0; --line) {
      const std::string_view word = kWords[gen.pick(kWords.size())];
      original += std::string(word) + "\n";
      // Upper-casing keeps each byte's length, and digits stay as they are. A correct rewrite
      // therefore keeps the size and changes only letters at body positions.
      for (const char c : word) corrected += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      corrected += "\n";
    }

    const auto result = replace_powerpoint_rtf_text(rtf, original, corrected);
    if (!result) {
      // Original and corrected always get the same number of lines here, so the only acceptable
      // failure is a line not found.
      ASSERT_TRUE(result.error().starts_with("Kunne ikke finde PowerPoint-teksten: ")) << result.error();
      continue;
    }
    ++rewritten;
    ASSERT_EQ(result->size(), rtf.size()) << rtf;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
      if (!body[i]) {
        ASSERT_EQ((*result)[i], rtf[i]) << "at " << i << " of " << rtf << " -> " << *result;
      }
    }
  }
  // More than 300 of the 3000 rounds must actually rewrite, so the test cannot pass just by
  // failing to find every line.
  EXPECT_GT(rewritten, kRounds / 10);
}

// Slides of bullets whose texts stand inside one another ("hund" in "Jeg har en hund",
// "Kat" made from "kat"), copied whole and corrected bullet by bullet: every corrected line
// lands in its own bullet, in order, and nothing else of the slide changes.
TEST(RtfFuzz, EachLineLandsInItsOwnBulletInOrder) {
  // Paragraph openings, with and without a bullet text group ahead of the body text.
  static constexpr std::array<std::string_view, 4> kBefore = {
      "\\pard ", "\\pard\\plain ", "{\\pntext\\pnlvlblt\\'95\\tab}", "\\pard{\\pntext\\f1 \\'b7\\tab}"};
  static constexpr std::array<std::string_view, 11> kWords = {"hund", "Hund", "en", "har",        "Jeg",       "kat",
                                                              "Kat",  "Kat.", "a",  "k\xC3\xB8r", "K\xC3\xB8r"};
  Generator gen(8);
  // Builds one to three words joined by single spaces.
  const auto text = [&] {
    std::string t(kWords[gen.pick(kWords.size())]);
    for (std::size_t more = gen.pick(3); more > 0; --more) t += " " + std::string(kWords[gen.pick(kWords.size())]);
    return t;
  };
  // Builds a slide from openings and body texts. The expected result is the same slide built from
  // the corrections, so only the bullet texts may differ.
  const auto slide = [](const std::vector<std::string_view>& before, const std::vector<std::string>& texts) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Calibri;}{\\f1 Symbol;}}{\\*\\pn\\pnlvlblt}";
    for (std::size_t i = 0; i < texts.size(); ++i) rtf += std::string(before[i]) + escape_rtf_text(texts[i]) + "\\par ";
    return rtf + "}";
  };
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string_view> before;
    std::vector<std::string> bullets, corrections;
    std::string original, corrected;
    for (std::size_t n = gen.pick(4) + 1; n > 0; --n) {
      before.push_back(kBefore[gen.pick(kBefore.size())]);
      bullets.push_back(text());
      // Each correction appends a full stop, copies some bullet so far (possibly this one), is a
      // new text (rarely empty), or leaves the bullet unchanged.
      switch (gen.pick(4)) {
        case 0: corrections.push_back(bullets.back() + "."); break;
        case 1: corrections.push_back(bullets[gen.pick(bullets.size())]); break;
        case 2: corrections.push_back(gen.pick(8) ? text() : ""); break;
        default: corrections.push_back(bullets.back()); break;
      }
      // A quarter of the original lines gain a leading space, and a quarter of the corrected lines
      // a trailing space and CRLF. Trimming and CRLF handling must hide both.
      original += (gen.pick(4) ? "" : " ") + bullets.back() + "\n";
      corrected += corrections.back() + (gen.pick(4) ? "\n" : " \r\n");
    }
    const std::string rtf = slide(before, bullets);
    const auto result = replace_powerpoint_rtf_text(rtf, original, corrected);
    ASSERT_TRUE(result.has_value()) << result.error() << " in " << rtf;
    ASSERT_EQ(*result, slide(before, corrections)) << rtf << " with\n" << original << "corrected to\n" << corrected;
  }
}

}  // namespace
