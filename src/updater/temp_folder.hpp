#pragma once
// A private folder made by mkdtemp (mode 0700), removed with its contents unless released.
// The updater's folders carry the names below, so that a later start can find the ones
// that an interrupted installation left behind.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/file_tree.hpp"
#include "util/os_error.hpp"
#include "util/result.hpp"

namespace mirvo::updater {

// The beginnings of the updater's folder names; mkdtemp adds six letters or digits.
inline constexpr std::string_view kDownloadFolderPrefix = ".mirvo-update-download-";  // the package
inline constexpr std::string_view kUnpackFolderPrefix = ".mirvo-update-new-";         // the new bundle
inline constexpr std::string_view kBackupFolderPrefix = ".mirvo-update-backup-";      // the old bundle

class TempFolder {
 public:
  // A new folder "<parent>/<prefix>XXXXXX"; `parent` is made absolute first.
  static Result<TempFolder> create(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::absolute(parent, ec);
    if (ec) return fail(os_error_text(ec.value()));
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(os_error_text(errno));
    return TempFolder(std::filesystem::path(pattern));
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  // Read-only folders inside (a package may have them) go too.
  ~TempFolder() {
    if (!path_.empty()) (void)remove_tree(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace mirvo::updater
