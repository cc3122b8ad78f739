/*
 * Classifies code points as Unicode white space and trims them from UTF-8 string views, returning
 * subviews of the input without copying. trim skips leading white space by decoding forward, then
 * passes the rest to trim_end, which decodes backward one sequence at a time.
 */
#include "util/whitespace.hpp"

#include "util/utf8.hpp"

namespace mirvo::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the UTF-8 sequence that ends at `end` (exclusive), walking back over
// continuation bytes; at most four bytes.
std::size_t last_char_start(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, never past index 0.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t start = last_char_start(s, end);
    const utf8::Decoded d = utf8::decode_one(s.substr(start, end - start));
    // Stops at an invalid sequence, or at one whose decoded length does not reach `end`, so a
    // partial sequence is never dropped.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const utf8::Decoded d = utf8::decode_one(s.substr(begin));
    if (!d.valid || !is_white_space(d.code_point)) break;
    // Advances by the encoded length, e.g. three bytes for U+3000.
    begin += d.length;
  }
  return trim_end(s.substr(begin));
}

}  // namespace mirvo::text
