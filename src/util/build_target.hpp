#pragma once
// The operating system and processor architecture this program was built for,
// fixed at compile time (never asked of the running system).
#include <string_view>

namespace mirvo::build_target {

#if defined(__linux__)
// Name of the operating system as reports show it.
inline constexpr std::string_view kOsName = "linux";
// Name of the operating system in update platform keys ("<os>-<arch>").
inline constexpr std::string_view kUpdaterOsName = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view kOsName = "macos";
inline constexpr std::string_view kUpdaterOsName = "darwin";
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kArchName = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchName = "aarch64";
#else
#error "unsupported processor architecture"
#endif

}  // namespace mirvo::build_target
