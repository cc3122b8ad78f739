#pragma once
#include <string_view>

namespace mirvo::text {

// The 25 characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims White_Space characters. The input must be valid UTF-8 (decode lossily first).
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace mirvo::text
