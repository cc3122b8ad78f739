#pragma once
// Reads a diagnostic log back: every line must carry a well-formed local time stamp.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace mirvo::test {

// The messages of the log's lines, in file order. A line without a proper stamp fails the
// test and is returned whole.
inline std::vector<std::string> log_messages(const std::filesystem::path& log_file) {
  static const std::regex stamped(R"(^\d{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\d|3[01]) (?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d \| (.*)$)");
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
    std::smatch m;
    if (std::regex_match(line, m, stamped)) {
      out.push_back(m[1]);
    } else {
      ADD_FAILURE() << "log line without a time stamp: " << line;
      out.push_back(line);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace mirvo::test
