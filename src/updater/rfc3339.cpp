/*
 * Parses RFC 3339 date-times by hand and converts them to Unix seconds. parse_rfc3339 moves a
 * Reader cursor over the text and first checks only the shape: fixed digit counts, separators, the
 * optional fraction and the offset. Only then does it check the ranges of the numbers it read.
 * MIRVO_TRY returns the first failing step's message.
 */
#include "updater/rfc3339.hpp"

#include <string>

namespace mirvo::updater {
namespace {

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; parse_rfc3339 checks this before calling.
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` digits are required, so "2026-1-05" fails at the month, and four digits never
  // overflow an int.
  Result<void> digits(int count, std::string_view what, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size()) return fail("unexpected end of input while reading " + std::string(what));
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail(unexpected(what));
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return {};
  }

  Result<void> literal(char expected, std::string_view what) {
    if (pos_ >= text_.size()) return fail("unexpected end of input, expected " + std::string(what));
    if (text_[pos_] != expected) return fail(unexpected(what));
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  std::string unexpected(std::string_view what) const {
    return "unexpected character '" + std::string(1, text_[pos_]) + "' at position " + std::to_string(pos_) +
           ", expected " + std::string(what);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

#define MIRVO_TRY(expr) \
  if (auto r_ = (expr); !r_) return fail(r_.error())

}  // namespace

std::int64_t DateTime::unix_seconds() const {
  const std::int64_t days = days_from_civil(year, month, day);
  const int sec = second == 60 ? 59 : second;
  // offset_minutes is local time minus UTC, so it is subtracted: 12:00+01:00 gives the same count
  // as 11:00Z.
  return days * 86400 + hour * 3600 + minute * 60 + sec - static_cast<std::int64_t>(offset_minutes) * 60;
}

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  DateTime t;
  MIRVO_TRY(in.digits(4, "year", t.year));
  MIRVO_TRY(in.literal('-', "'-' after the year"));
  MIRVO_TRY(in.digits(2, "month", t.month));
  MIRVO_TRY(in.literal('-', "'-' after the month"));
  MIRVO_TRY(in.digits(2, "day", t.day));
  // The end is checked here because peek() must not read past it.
  if (in.at_end()) return fail("unexpected end of input, expected 'T' and a time");
  if (in.peek() != 'T' && in.peek() != 't') return fail(in.unexpected("'T' between date and time"));
  in.skip();
  MIRVO_TRY(in.digits(2, "hour", t.hour));
  MIRVO_TRY(in.literal(':', "':' after the hour"));
  MIRVO_TRY(in.digits(2, "minute", t.minute));
  MIRVO_TRY(in.literal(':', "':' after the minute"));
  MIRVO_TRY(in.digits(2, "second", t.second));

  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    int count = 0;
    std::uint32_t nanos = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // Digits past the ninth are consumed but ignored. The padding loop below scales the result
      // to nanoseconds, so ".25" gives 25 and then 250000000.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.skip();
    }
    if (count == 0) {
      if (in.at_end()) return fail("unexpected end of input while reading fractional second");
      return fail(in.unexpected("fractional second digit"));
    }
    for (int i = count; i < 9; ++i) nanos *= 10;
    t.nanosecond = nanos;
  }

  if (in.at_end()) return fail("unexpected end of input, expected a time offset ('Z' or '+hh:mm')");
  const char sign = in.peek();
  if (sign == 'Z' || sign == 'z') {
    in.skip();
  } else if (sign == '+' || sign == '-') {
    in.skip();
    int oh = 0, om = 0;
    MIRVO_TRY(in.digits(2, "offset hour", oh));
    MIRVO_TRY(in.literal(':', "':' in the time offset"));
    MIRVO_TRY(in.digits(2, "offset minute", om));
    if (oh > 23) return fail("invalid offset hour: " + std::to_string(oh));
    if (om > 59) return fail("invalid offset minute: " + std::to_string(om));
    // "-05:30" gives -330.
    t.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return fail(in.unexpected("a time offset ('Z' or '+hh:mm')"));
  }
  if (!in.at_end()) return fail(in.unexpected("end of input"));

  // Ranges are checked only after the whole shape is read, so a malformed text reports its shape
  // error first.
  if (t.month < 1 || t.month > 12) return fail("invalid month: " + std::to_string(t.month));
  if (t.day < 1 || t.day > days_in_month(t.year, t.month))
    return fail("invalid day: " + std::to_string(t.day) + " for month " + std::to_string(t.month));
  if (t.hour > 23) return fail("invalid hour: " + std::to_string(t.hour));
  if (t.minute > 59) return fail("invalid minute: " + std::to_string(t.minute));
  if (t.second > 60) return fail("invalid second: " + std::to_string(t.second));
  if (t.second == 60) {
    // A leap second exists only as the last second of a UTC day.
    const int utc_minutes = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59) return fail("invalid second: 60 is a leap second only at 23:59 UTC");
  }
  return t;
}

}  // namespace mirvo::updater

#undef MIRVO_TRY
