/*
 * Decodes and checks UTF-8 by the Unicode well-formedness rules. lead_rule turns a lead byte into
 * the count of continuation bytes and the allowed range of the first; decode_one applies it to one
 * sequence, decode_lossy and is_valid walk a buffer with it, and Validator carries the same rule
 * as state between pieces. append encodes in the other direction.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace mirvo::utf8 {

namespace {

// Table 3-7 of the Unicode standard: the lead byte fixes the number of continuation
// bytes and the allowed range of the first of them. `need` is 0 for a byte that
// cannot start a sequence of several bytes.
struct LeadRule {
  std::size_t need;
  unsigned char lo, hi;
  char32_t bits;
};

LeadRule lead_rule(unsigned char b0) {
  const char32_t b = b0;
  if (b0 >= 0xC2 && b0 <= 0xDF) return {1, 0x80, 0xBF, b & 0x1F};
  // E0 with A0 and F0 with 90 refuse overlong forms, ED with 9F keeps surrogates U+D800 to U+DFFF
  // out, and F4 with 8F stops at U+10FFFF.
  if (b0 == 0xE0) return {2, 0xA0, 0xBF, b & 0x0F};
  if (b0 == 0xED) return {2, 0x80, 0x9F, b & 0x0F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {2, 0x80, 0xBF, b & 0x0F};
  if (b0 == 0xF0) return {3, 0x90, 0xBF, b & 0x07};
  if (b0 == 0xF4) return {3, 0x80, 0x8F, b & 0x07};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {3, 0x80, 0xBF, b & 0x07};
  return {0, 0, 0, 0};
}

}  // namespace

Decoded decode_one(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};

  const LeadRule rule = lead_rule(b0);
  // Stray continuation bytes, C0, C1 and F5 to FF each become one U+FFFD of length 1.
  if (rule.need == 0) return {0xFFFD, 1, false};
  char32_t cp = rule.bits;
  for (std::size_t i = 1; i <= rule.need; ++i) {
    // A missing or out-of-range byte ends the maximal subpart before byte i, so its length is i:
    // E2 82 41 gives U+FFFD of length 2, then 'A' decodes alone.
    if (i >= bytes.size()) return {0xFFFD, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const unsigned char min = (i == 1) ? rule.lo : 0x80;
    const unsigned char max = (i == 1) ? rule.hi : 0xBF;
    if (b < min || b > max) return {0xFFFD, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, rule.need + 1, true};
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_one(bytes.substr(pos));
    if (d.valid)
      out.append(bytes.substr(pos, d.length));
    else
      out.append(kReplacement);
    pos += d.length;
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_one(bytes.substr(pos));
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

bool Validator::feed(std::string_view piece) {
  const auto* at = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* const end = at + piece.size();
  while (valid_ && at < end) {
    if (need_ == 0) {
      // Plain ASCII goes eight bytes at a time.
      std::uint64_t word;
      while (end - at >= 8 && (std::memcpy(&word, at, 8), (word & 0x8080808080808080u) == 0)) at += 8;
      if (at == end) break;
      const unsigned char b = *at++;
      if (b < 0x80) continue;
      const LeadRule rule = lead_rule(b);
      if (rule.need == 0) valid_ = false;
      need_ = rule.need;
      lo_ = rule.lo;
      hi_ = rule.hi;
    } else {
      const unsigned char b = *at++;
      // Once a byte is out of range valid_ stays false, so the loop stops and every later feed
      // returns false.
      if (b < lo_ || b > hi_) valid_ = false;
      --need_;
      lo_ = 0x80;
      hi_ = 0xBF;
    }
  }
  return valid_;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace mirvo::utf8
