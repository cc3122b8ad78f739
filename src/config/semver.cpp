/*
 * Parses MAJOR.MINOR.PATCH[-PRE][+BUILD] text into a SemVer. The build is cut off at the first
 * '+', then the pre-release at the first '-' of what remains, and the rest must be exactly three
 * decimal numbers joined by dots. Every failure gives one error that quotes the whole input.
 */
#include "config/semver.hpp"

#include <charconv>

namespace mirvo::config {

namespace {

bool read_number(std::string_view part, std::uint64_t& out) {
  // An empty part or a leading zero is rejected: "0" is read, "07" is not.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc{} && end == part.data() + part.size();
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
  const auto bad = [&] { return fail("invalid version \"" + std::string(text) + "\""); };
  SemVer version;
  std::string_view rest = text;
  // '+' is split off first, so "1.0.0+a-b" keeps "a-b" as its build and has no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (version.build.empty()) return bad();
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (version.pre.empty()) return bad();
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    if (!read_number(rest.substr(0, dot), *fields[i])) return bad();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return version;
}

}  // namespace mirvo::config
