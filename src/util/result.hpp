#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error is
// the exact text the caller (often the page) reads.
#include <expected>
#include <string>

namespace mirvo {

using Error = std::string;

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(std::move(text)); }

}  // namespace mirvo
