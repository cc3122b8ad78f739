/*
 * Table-driven tests of parse_accelerator. Valid texts, parsed for Linux or macOS, must print back
 * through canonical_text in a fixed form: modifiers in the order shift, control, alt, super, then
 * a key code name. Invalid texts must fail with an exact message. A last test checks that
 * shortcut_id is the same for two spellings of one combination and differs when the key differs.
 */
#include "platform/accelerator.hpp"

#include <gtest/gtest.h>

namespace mirvo::platform {
namespace {

// One row: the input text, the platform it is parsed for, and the canonical text expected.
struct ValidCase {
  const char* text;
  AcceleratorOs os;
  const char* canonical;
};

class AcceleratorValid : public testing::TestWithParam<ValidCase> {};

TEST_P(AcceleratorValid, ParsesToCanonicalText) {
  const auto& c = GetParam();
  // The assertion stops the test before *parsed is read from a failed result.
  const auto parsed = parse_accelerator(c.text, c.os);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(canonical_text(*parsed), c.canonical);
}

// Short aliases keep each table row on one line.
constexpr auto L = AcceleratorOs::Linux;
constexpr auto M = AcceleratorOs::MacOs;

// The rows trace the mapping. CommandOrControl and its short forms become control on Linux and
// super on macOS. Cmd/Command/Super map to super and Option to alt. Case and surrounding spaces
// are ignored. Letters and digits gain a prefix ("R" becomes KeyR, "1" becomes Digit1),
// punctuation gets a name ("-" becomes Minus), and aliases such as Esc and Return become Escape
// and Enter.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorValid,
    testing::Values(ValidCase{"CommandOrControl+Shift+R", L, "shift+control+KeyR"},
                    ValidCase{"CommandOrControl+Shift+R", M, "shift+super+KeyR"},
                    ValidCase{"  commandorcontrol +  shift+r ", L, "shift+control+KeyR"},
                    ValidCase{"CmdOrCtrl+R", L, "control+KeyR"}, ValidCase{"CommandOrCtrl+R", L, "control+KeyR"},
                    ValidCase{"CmdOrControl+R", L, "control+KeyR"}, ValidCase{"cmdorctrl+r", M, "super+KeyR"},
                    ValidCase{"Ctrl+R", M, "control+KeyR"}, ValidCase{"Control+R", L, "control+KeyR"},
                    ValidCase{"Cmd+R", L, "super+KeyR"}, ValidCase{"Command+R", L, "super+KeyR"},
                    ValidCase{"Super+R", L, "super+KeyR"}, ValidCase{"Option+F5", L, "alt+F5"},
                    ValidCase{"ALT+f24", L, "alt+F24"}, ValidCase{"F1", L, "F1"}, ValidCase{"f12", L, "F12"},
                    ValidCase{"Shift+1", L, "shift+Digit1"}, ValidCase{"Digit0", L, "Digit0"},
                    ValidCase{"keya", L, "KeyA"}, ValidCase{"R", L, "KeyR"},
                    // The canonical order does not depend on the written order.
                    ValidCase{"Super+Alt+Control+Shift+Space", L, "shift+control+alt+super+Space"},
                    ValidCase{"Ctrl+Control+R", L, "control+KeyR"},  // a modifier named twice counts once
                    ValidCase{"Ctrl+-", L, "control+Minus"}, ValidCase{"Ctrl+=", L, "control+Equal"},
                    ValidCase{"Ctrl+,", L, "control+Comma"}, ValidCase{"Ctrl+.", L, "control+Period"},
                    ValidCase{"Ctrl+/", L, "control+Slash"}, ValidCase{"Ctrl+\\", L, "control+Backslash"},
                    ValidCase{"Ctrl+`", L, "control+Backquote"}, ValidCase{"Ctrl+[", L, "control+BracketLeft"},
                    ValidCase{"Esc", L, "Escape"}, ValidCase{"Return", L, "Enter"}, ValidCase{"Del", L, "Delete"},
                    ValidCase{"Alt+Up", L, "alt+ArrowUp"}, ValidCase{"PageDown", L, "PageDown"},
                    // Unicode white space around the parts is trimmed too.
                    ValidCase{"\u00A0Ctrl\u2003+\tR\u3000", L, "control+KeyR"}));

struct BadCase {
  const char* text;
  const char* error;
};

class AcceleratorInvalid : public testing::TestWithParam<BadCase> {};

// parse_accelerator is called with only the text, so its default platform argument applies to
// every row.
TEST_P(AcceleratorInvalid, NamesTheProblem) {
  const auto parsed = parse_accelerator(GetParam().text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), GetParam().error);
}

// Messages quote the input exactly as written, spaces included, but name the offending part
// trimmed ("Ctrl+ rr " reports "rr"). "Ctrl+ +R" fails as an empty part because its middle part
// trims to nothing. Any part before the last must be a modifier, which is why "R+Ctrl" and
// "Ctrl+A+B" fail. Function keys run from F1 to F24 with no leading zero, so F0, F25 and F01 are
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorInvalid,
    testing::Values(
        BadCase{"", "Invalid accelerator \"\": it is empty"}, BadCase{"  ", "Invalid accelerator \"  \": it is empty"},
        BadCase{"Ctrl+Shift", "Invalid accelerator \"Ctrl+Shift\": it has no key after the modifiers"},
        BadCase{"Shift", "Invalid accelerator \"Shift\": it has no key after the modifiers"},
        BadCase{"Ctrl++R", "Invalid accelerator \"Ctrl++R\": it has an empty part"},
        BadCase{"Ctrl+", "Invalid accelerator \"Ctrl+\": it has an empty part"},
        BadCase{"+R", "Invalid accelerator \"+R\": it has an empty part"},
        BadCase{"Ctrl+ +R", "Invalid accelerator \"Ctrl+ +R\": it has an empty part"},
        BadCase{"R+Ctrl", "Invalid accelerator \"R+Ctrl\": \"R\" is not a modifier; only the last part may be a key"},
        BadCase{"Ctrl+A+B",
                "Invalid accelerator \"Ctrl+A+B\": \"A\" is not a modifier; only the last part may be a key"},
        BadCase{"Hyper+R",
                "Invalid accelerator \"Hyper+R\": \"Hyper\" is not a modifier; only the last part may be a key"},
        BadCase{"Ctrl+Foo", "Invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\""},
        BadCase{"Ctrl+ rr ", "Invalid accelerator \"Ctrl+ rr \": unknown key \"rr\""},
        BadCase{"F0", "Invalid accelerator \"F0\": unknown key \"F0\""},
        BadCase{"F25", "Invalid accelerator \"F25\": unknown key \"F25\""},
        BadCase{"F01", "Invalid accelerator \"F01\": unknown key \"F01\""},
        BadCase{"Ctrl+æ", "Invalid accelerator \"Ctrl+æ\": unknown key \"æ\""},
        // Invalid UTF-8 is shown with U+FFFD, never copied raw into the message.
        BadCase{"Ctrl+\xE6", "Invalid accelerator \"Ctrl+\uFFFD\": unknown key \"\uFFFD\""}));

// b differs from a in modifier order, case, spacing and spelling (ctrl), yet must get the same id.
// c differs only in its key and must get another.
TEST(ShortcutId, SameCombinationSameIdOtherCombinationOtherId) {
  const auto a = parse_accelerator("CommandOrControl+Shift+R");
  const auto b = parse_accelerator(" shift + ctrl + r");
  const auto c = parse_accelerator("CommandOrControl+Shift+T");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(shortcut_id(*a), shortcut_id(*b));
  EXPECT_NE(shortcut_id(*a), shortcut_id(*c));
}

}  // namespace
}  // namespace mirvo::platform
