#pragma once
// The folders the program keeps its files in. Each call resolves afresh.
#include <filesystem>

#include "util/result.hpp"

namespace mirvo::platform {

inline constexpr const char* kUnknownPath = "unknown path";

class AppFolders {
 public:
  virtual ~AppFolders() = default;
  // Each fails with "unknown path" when the user's folders cannot be determined.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;  // onboarding marker
  virtual Result<std::filesystem::path> app_log_dir() const = 0;   // mirvo.log
  virtual Result<std::filesystem::path> download_dir() const = 0;  // error report
};

}  // namespace mirvo::platform
