#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace mirvo::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the Unicode "substitution of maximal subparts" rule). Valid input comes back unchanged.
std::string decode_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Checks UTF-8 that arrives in pieces; a sequence may be split between two pieces.
// Agrees with is_valid() on the bytes of all pieces joined.
class Validator {
 public:
  // False once the bytes so far cannot start well-formed UTF-8 (and from then on).
  bool feed(std::string_view piece);
  // True when everything fed is well-formed UTF-8 and ends on a whole sequence.
  bool finished_valid() const { return valid_ && need_ == 0; }

 private:
  bool valid_ = true;
  std::size_t need_ = 0;                 // continuation bytes still to come
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // the allowed range of the next one
};

// One decoded scalar value and the number of bytes it took; `valid` is false for a
// maximal invalid subsequence, whose `length` is then that subsequence's length.
struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes the scalar value (or the maximal invalid subsequence) at the start of `bytes`.
// `bytes` must not be empty.
Decoded decode_one(std::string_view bytes);

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t code_point);

}  // namespace mirvo::utf8
