#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace mirvo::config {

// The package version as numbers. Only reads MAJOR.MINOR.PATCH[-PRE][+BUILD];
// ordering of versions belongs to the updater.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: none
  std::string build;  // empty: none

  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_version(std::string_view text);

}  // namespace mirvo::config
