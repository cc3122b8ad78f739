/*
 * Answers the app folders from paths fixed at construction and fails with kUnknownPath for each
 * one left empty; under builds all three from one root, and unknown leaves all three empty.
 */
#include "platform/memory/fixed_folders.hpp"

namespace mirvo::platform::memory {

namespace {

Result<std::filesystem::path> get(const std::optional<std::filesystem::path>& p) {
  if (!p) return fail(kUnknownPath);
  return *p;
}

}  // namespace

FixedFolders::FixedFolders(std::optional<std::filesystem::path> data, std::optional<std::filesystem::path> logs,
                           std::optional<std::filesystem::path> downloads)
    : data_(std::move(data)), logs_(std::move(logs)), downloads_(std::move(downloads)) {}

FixedFolders FixedFolders::under(const std::filesystem::path& root) {
  // For root /tmp/t this gives /tmp/t/data, /tmp/t/data/logs and /tmp/t/Downloads; nothing is
  // checked on disk.
  return {root / "data", root / "data" / "logs", root / "Downloads"};
}

FixedFolders FixedFolders::unknown() { return {std::nullopt, std::nullopt, std::nullopt}; }

Result<std::filesystem::path> FixedFolders::app_data_dir() const { return get(data_); }
Result<std::filesystem::path> FixedFolders::app_log_dir() const { return get(logs_); }
Result<std::filesystem::path> FixedFolders::download_dir() const { return get(downloads_); }

}  // namespace mirvo::platform::memory
