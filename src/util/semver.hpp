#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace mirvo {

// One dot-separated identifier of a pre-release or build part.
struct VersionIdentifier {
  std::string text;
  bool numeric = false;  // only digits; compared by value
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<VersionIdentifier> pre;    // empty: a release
  std::vector<VersionIdentifier> build;  // empty: no build metadata

  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly (no leading "v", no blanks).
Result<Version> parse_version(std::string_view text);

// Drops every leading "v".
std::string_view strip_leading_v(std::string_view text);

// Precedence: major, minor, patch numerically; a pre-release ranks below the same
// release; pre-release identifiers in order (numeric below alphanumeric, numbers by
// value, text by ASCII, a shorter list below a longer one that it begins); build
// metadata, compared the same way with none ranking lowest, breaks a remaining tie.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace mirvo
