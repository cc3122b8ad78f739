#pragma once
// HTTP status codes as the program's texts show them.
#include <string>
#include <string_view>

namespace mirvo::http {

// The reason phrase of a status code, or "" for a code without one.
std::string_view reason_phrase(long code);

// "<code> <reason phrase>", or "<code> <unknown status code>" for a code without one.
std::string status_text(long code);

}  // namespace mirvo::http
