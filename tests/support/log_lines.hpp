#pragma once
// Reads a diagnostic log back: every line must carry a well-formed local time stamp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace mirvo::test {

// True when `line` begins with "YYYY-MM-DD HH:MM:SS | " holding a plausible date and time.
inline bool has_log_stamp(std::string_view line) {
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd | ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return false;
  }
  const auto num = [&](std::size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); };
  return num(5) >= 1 && num(5) <= 12 && num(8) >= 1 && num(8) <= 31 && num(11) <= 23 && num(14) <= 59 && num(17) <= 60;
}

// The messages of the log's lines, in file order. A line without a proper stamp fails the
// test and is returned whole.
inline std::vector<std::string> log_messages(const std::filesystem::path& log_file) {
  constexpr std::size_t kStampLength = 22;  // "YYYY-MM-DD HH:MM:SS | "
  std::vector<std::string> out;
  const std::string text = read_file(log_file);
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the log ends inside a line";
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (has_log_stamp(line)) {
      out.push_back(line.substr(kStampLength));
    } else {
      ADD_FAILURE() << "log line without a time stamp: " << line;
      out.push_back(line);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace mirvo::test
