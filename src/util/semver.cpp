/*
 * Parses semantic version strings and ranks them. parse_version consumes the text front to back
 * through the `rest` view: read_number and expect_dot each advance it over the core,
 * read_identifiers splits the pre-release and build parts, and anything left over is an error.
 * compare ranks the core numbers first, then the pre-release and build lists through
 * compare_identifiers, which hands digit-only identifiers to compare_numeric.
 */
#include "util/semver.hpp"

#include <algorithm>
#include <charconv>

namespace mirvo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::string describe(std::string_view rest) {
  if (rest.empty()) return "end of input";
  return "character '" + std::string(1, rest.front()) + "'";
}

// Reads one numeric core field and advances `rest` past it.
Result<std::uint64_t> read_number(std::string_view& rest, std::string_view what) {
  std::size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  // No digit at the front fails, e.g. "1..2" reaches here with rest ".2" and reads "unexpected
  // character '.' while parsing minor version number".
  if (n == 0) return fail("unexpected " + describe(rest) + " while parsing " + std::string(what));
  // A lone "0" passes; "01" is refused.
  if (n > 1 && rest[0] == '0') return fail("invalid leading zero in " + std::string(what));
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + n, value);
  // from_chars reports out of range for a value above 18446744073709551615, e.g.
  // "18446744073709551616.0.0".
  if (ec != std::errc{}) return fail("value of " + std::string(what) + " exceeds the largest supported number");
  (void)ptr;
  rest.remove_prefix(n);
  return value;
}

Result<void> expect_dot(std::string_view& rest, std::string_view after) {
  if (rest.empty() || rest.front() != '.')
    return fail("unexpected " + describe(rest) + " after " + std::string(after) + ", expected '.'");
  rest.remove_prefix(1);
  return {};
}

// Parses dot-separated identifiers; pre-release numbers may not have leading zeros.
Result<std::vector<VersionIdentifier>> read_identifiers(std::string_view text, bool pre_release) {
  const std::string what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<VersionIdentifier> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Without a further dot the segment runs to the end; an empty text, a trailing dot or two dots
    // in a row give an empty part, which fails.
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return fail("empty identifier segment in " + what);
    for (char c : part)
      if (!is_ident_char(c)) return fail("unexpected character '" + std::string(1, c) + "' in " + what);
    const bool numeric = std::all_of(part.begin(), part.end(), is_digit);
    // Leading zeros are refused only in numeric pre-release identifiers; build metadata such as
    // "001" is kept as text and still marked numeric.
    if (pre_release && numeric && part.size() > 1 && part[0] == '0') return fail("invalid leading zero in " + what);
    out.push_back({std::string(part), numeric});
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string join(const std::vector<VersionIdentifier>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id.text;
  }
  return out;
}

// Numeric identifiers compare by value; digits-only text may be long, so compare
// by length after dropping leading zeros, then by text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  const auto sa = strip(a), sb = strip(b);
  // After stripping, a longer digit string is the larger number, e.g. "100" > "99"; equal lengths
  // compare as text, which for digits is numeric order. No value is converted, so identifiers
  // longer than 64 bits still compare.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (const auto c = sa.compare(sb); c != 0) return c <=> 0;
  return a.size() <=> b.size();  // "01" after "1" in build metadata, for a total order
}

std::strong_ordering compare_identifiers(const std::vector<VersionIdentifier>& a,
                                         const std::vector<VersionIdentifier>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    std::strong_ordering c = std::strong_ordering::equal;
    if (x.numeric && y.numeric)
      c = compare_numeric(x.text, y.text);
    else if (x.numeric)
      c = std::strong_ordering::less;
    else if (y.numeric)
      c = std::strong_ordering::greater;
    else
      c = x.text.compare(y.text) <=> 0;
    if (c != 0) return c;
  }
  // When all shared positions tie, the shorter list ranks lower, e.g. alpha < alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semantic version");
  std::string_view rest = text;
  Version v;
  auto major = read_number(rest, "major version number");
  if (!major) return fail(major.error());
  if (auto r = expect_dot(rest, "major version number"); !r) return fail(r.error());
  auto minor = read_number(rest, "minor version number");
  if (!minor) return fail(minor.error());
  if (auto r = expect_dot(rest, "minor version number"); !r) return fail(r.error());
  auto patch = read_number(rest, "patch version number");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;

  if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    // The pre-release part ends at the first '+', where build metadata starts; `rest` keeps the
    // '+' for the next step.
    const std::size_t plus = rest.find('+');
    auto pre = read_identifiers(rest.substr(0, plus), true);
    if (!pre) return fail(pre.error());
    v.pre = std::move(*pre);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus);
  }
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    auto build = read_identifiers(rest, false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    rest = {};
  }
  // Reached for text after the patch that starts with neither '-' nor '+', e.g. "1.2.3x".
  if (!rest.empty()) return fail("unexpected " + describe(rest) + " after patch version number");
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A pre-release ranks below its release: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata breaks the last tie, so compare answers equal only when every number and
  // identifier text is the same.
  return compare_identifiers(a.build, b.build);
}

}  // namespace mirvo
