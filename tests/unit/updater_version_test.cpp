/*
 * Checks the semantic version parser and its ordering, repeated v-stripping, and the RFC 3339
 * timestamp parser. Versions come through v, which records a parse failure and falls back to a
 * default Version, so a bad entry fails the test without ending the loop. Accepted timestamps are
 * compared as Unix seconds plus nanoseconds, and refused ones by exact message where a case gives
 * one.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "updater/rfc3339.hpp"
#include "util/semver.hpp"

using namespace mirvo;
using namespace mirvo::updater;

namespace {

Version v(const std::string& text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed ? *parsed : Version{};
}

TEST(SemanticVersion, ParsesAllParts) {
  const Version x = v("1.20.300-alpha.7.x-y+build.007");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 20u);
  EXPECT_EQ(x.patch, 300u);
  ASSERT_EQ(x.pre.size(), 3u);
  // "7" is a numeric identifier and so compares by value; "x-y" keeps its hyphen as text.
  EXPECT_TRUE(x.pre[1].numeric);
  EXPECT_EQ(x.pre[2].text, "x-y");
  ASSERT_EQ(x.build.size(), 2u);
  EXPECT_EQ(x.build[1].text, "007");  // leading zeros are allowed in build metadata
  // Printing gives back the exact input, leading zeros of the build included.
  EXPECT_EQ(x.to_string(), "1.20.300-alpha.7.x-y+build.007");
}

class SemanticVersionRejects : public ::testing::TestWithParam<const char*> {};
TEST_P(SemanticVersionRejects, Text) { EXPECT_FALSE(parse_version(GetParam())) << GetParam(); }
// Refused: missing or extra core parts, leading zeros in the core or a numeric pre-release
// identifier, a v or surrounding space, empty identifiers, a second +, characters outside letters,
// digits and hyphen, and a major too large for its integer.
INSTANTIATE_TEST_SUITE_P(Invalid, SemanticVersionRejects,
                         ::testing::Values("", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3",
                                           " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01",
                                           "1.2.3-a_b", "1.2.3+a+b", "-1.2.3", "1.2.3-é", "1.2.x",
                                           "99999999999999999999.0.0"));

TEST(SemanticVersion, LeadingVIsStrippedRepeatedly) {
  EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
  // Only lowercase v is stripped.
  EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
}

// Each version ranks strictly below the next (semver.org's own example, plus numbers,
// long numeric identifiers and the build-metadata tie-break).
TEST(SemanticVersion, PrecedenceChain) {
  // A numeric pre-release sorts below an alphanumeric one, and numeric identifiers compare by
  // value (beta.2 before beta.11, +2 before +10). A twenty-digit pre-release number is accepted,
  // unlike a twenty-digit major.
  const std::vector<std::string> chain = {
      "0.1.9",      "0.1.17-0",     "0.1.17-alpha",  "0.1.17",
      "0.1.17+1",   "0.1.17+2",     "0.1.17+10",     "0.1.17+a",
      "0.1.18",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-beta.99999999999999999999",
      "1.0.0-rc.1", "1.0.0",        "1.9.0",         "1.10.0",
      "2.0.0"};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    // Both operators are checked, so a pair where only one of them is wrong still fails.
    EXPECT_GT(v(chain[i + 1]), v(chain[i])) << chain[i + 1] << " > " << chain[i];
  }
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
}

struct DateCase {
  const char* text;
  std::int64_t unix_seconds;
  std::uint32_t nanos = 0;
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.text; }

class Rfc3339Accepts : public ::testing::TestWithParam<DateCase> {};
TEST_P(Rfc3339Accepts, Text) {
  const auto t = parse_rfc3339(GetParam().text);
  ASSERT_TRUE(t) << GetParam().text << ": " << t.error();
  EXPECT_EQ(t->unix_seconds(), GetParam().unix_seconds);
  EXPECT_EQ(t->nanosecond, GetParam().nanos);
}
// The four cases with seconds 1797080583 are one instant written with Z, a lowercase t or z, and
// offsets of +01:00 and -04:30. A leap second :60 counts as :59, so both leap cases give
// 1483228799.
INSTANTIATE_TEST_SUITE_P(
    Valid, Rfc3339Accepts,
    ::testing::Values(DateCase{"1970-01-01T00:00:00Z", 0}, DateCase{"2026-12-12T13:03:03Z", 1797080583},
                      DateCase{"2026-12-12t14:03:03.25+01:00", 1797080583, 250000000},
                      DateCase{"2026-12-12T13:03:03.123456789z", 1797080583, 123456789},
                      DateCase{"2026-12-12T08:33:03-04:30", 1797080583}, DateCase{"2024-02-29T00:00:00Z", 1709164800},
                      DateCase{"2016-12-31T23:59:60Z", 1483228799}, DateCase{"2017-01-01T00:59:60+01:00", 1483228799}));

struct BadDate {
  const char* text;
  const char* message;  // "" when any message will do
};
void PrintTo(const BadDate& c, std::ostream* os) { *os << c.text; }
class Rfc3339Rejects : public ::testing::TestWithParam<BadDate> {};
TEST_P(Rfc3339Rejects, Text) {
  const auto t = parse_rfc3339(GetParam().text);
  ASSERT_FALSE(t) << GetParam().text;
  if (*GetParam().message) {
    EXPECT_EQ(t.error(), GetParam().message);
  }
}
// Refused besides the cases with messages: a space for T, no offset, no seconds, an empty
// fraction, an offset without colon or minutes, surrounding space, short year or month fields, and
// a :60 second outside the last minute of a UTC day.
INSTANTIATE_TEST_SUITE_P(Invalid, Rfc3339Rejects,
                         ::testing::Values(BadDate{"", "unexpected end of input while reading year"},
                                           BadDate{"2026-12-12", "unexpected end of input, expected 'T' and a time"},
                                           BadDate{"2026-12-12 13:03:03Z", ""}, BadDate{"2026-12-12T13:03:03", ""},
                                           BadDate{"2026-12-12T13:03Z", ""}, BadDate{"2026-12-12T13:03:03.Z", ""},
                                           BadDate{"2026-12-12T13:03:03+0100", ""},
                                           BadDate{"2026-12-12T13:03:03+01", ""}, BadDate{"2026-12-12T13:03:03Z ", ""},
                                           BadDate{" 2026-12-12T13:03:03Z", ""}, BadDate{"26-12-12T13:03:03Z", ""},
                                           BadDate{"2026-1-12T13:03:03Z", ""},
                                           BadDate{"2026-13-01T00:00:00Z", "invalid month: 13"},
                                           BadDate{"2026-00-01T00:00:00Z", "invalid month: 0"},
                                           BadDate{"2025-02-29T00:00:00Z", "invalid day: 29 for month 2"},
                                           BadDate{"2026-04-31T00:00:00Z", "invalid day: 31 for month 4"},
                                           BadDate{"2026-12-12T24:00:00Z", "invalid hour: 24"},
                                           BadDate{"2026-12-12T13:60:00Z", "invalid minute: 60"},
                                           BadDate{"2026-12-12T13:03:61Z", "invalid second: 61"},
                                           BadDate{"2026-12-12T13:03:60Z", ""},
                                           BadDate{"2026-12-12T13:03:03+24:00", "invalid offset hour: 24"},
                                           BadDate{"2026-12-12T13:03:03+01:60", "invalid offset minute: 60"}));

}  // namespace
