#pragma once
// Strict RFC 3339 date-time ("2026-12-12T13:03:03.25+01:00").
#include <cstdint>
#include <string_view>

#include "util/result.hpp"

namespace mirvo::updater {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;  // second may be 60 (a leap second)
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // local time minus UTC

  // Seconds since 1970-01-01T00:00:00Z (a leap second counts as the second before it).
  std::int64_t unix_seconds() const;
};

// date-time = full-date ("T" / "t") partial-time time-offset, nothing around it.
// Errors name what was wrong, e.g. "invalid month: 13" or "unexpected end of input".
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace mirvo::updater
