#pragma once
// App folders fixed in advance; an absent folder fails with "unknown path" (a user
// without a home folder).
#include <optional>

#include "platform/app_folders.hpp"

namespace mirvo::platform::memory {

class FixedFolders final : public AppFolders {
 public:
  FixedFolders(std::optional<std::filesystem::path> data, std::optional<std::filesystem::path> logs,
               std::optional<std::filesystem::path> downloads);

  // root/data, root/data/logs and root/Downloads (none of them created).
  static FixedFolders under(const std::filesystem::path& root);
  // Every resolution fails.
  static FixedFolders unknown();

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_log_dir() const override;
  Result<std::filesystem::path> download_dir() const override;

 private:
  std::optional<std::filesystem::path> data_, logs_, downloads_;
};

}  // namespace mirvo::platform::memory
