/*
 * Scans the temporary folder, the folder around the update bundle and the Downloads folder for
 * entries named like the updater's mkdtemp folders or like report drafts, and deletes the ones
 * unchanged since a cutoff. remove_stale_files computes the cutoff and picks the name table for
 * each folder. remove_stale_in filters each entry by name, owner, type and age, and last_change
 * lets recent contents keep a folder. All work goes through descriptors and *at calls that do not
 * follow symbolic links, and each failure is skipped.
 */
#include "host/stale_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/diagnostics.hpp"
#include "platform/linux/unique_fd.hpp"
#include "updater/bundle.hpp"
#include "updater/temp_folder.hpp"
#include "util/file_tree.hpp"

namespace mirvo::host {

namespace {

namespace fs = std::filesystem;
using platform::linux::UniqueFd;
using Clock = std::chrono::system_clock;

// How a matched entry is removed: as a whole tree, as a folder only when it is empty, or as a
// regular file.
enum class Kind { folder, empty_folder, file };

// A name the program gives its files: a prefix, letters and digits chosen at random, a suffix.
struct OwnName {
  std::string_view prefix;
  std::size_t random_length;
  std::string_view suffix;
  Kind kind;
};

// The number of random characters mkdtemp puts in place of its XXXXXX template.
constexpr std::size_t kMkdtempLetters = 6;

constexpr OwnName kUpdaterNames[] = {
    {updater::kDownloadFolderPrefix, kMkdtempLetters, "", Kind::folder},
    {updater::kUnpackFolderPrefix, kMkdtempLetters, "", Kind::folder},
    {updater::kBackupFolderPrefix, kMkdtempLetters, "", Kind::empty_folder},
};

constexpr OwnName kReportNames[] = {
    {kReportDraftPrefix, kReportDraftRandomLength, kReportDraftSuffix, Kind::file},
};

// Example with a 2-character prefix, 6 random characters and no suffix: only names of exactly 8
// characters pass the length test, and those match only if their last 6 characters are all
// std::isalnum letters or digits.
bool is_named(std::string_view name, const OwnName& own) {
  if (name.size() != own.prefix.size() + own.random_length + own.suffix.size() || !name.starts_with(own.prefix) ||
      !name.ends_with(own.suffix))
    return false;
  const std::string_view random = name.substr(own.prefix.size(), own.random_length);
  return std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Whole seconds only; the nanoseconds of st_mtim are dropped.
Clock::time_point modified(const struct stat& info) { return Clock::from_time_t(info.st_mtim.tv_sec); }

// When the entry last changed: for a folder, the latest change of the folder and of the
// entries in it (a file that is still being written keeps its folder fresh).
Clock::time_point last_change(int parent_fd, const std::string& name, const struct stat& info) {
  Clock::time_point latest = modified(info);
  // Besides the folder itself, only its direct entries are checked, not what nested folders hold.
  if (!S_ISDIR(info.st_mode)) return latest;
  const UniqueFd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // If the folder can't be opened, its own time is the answer.
  if (!fd) return latest;
  for (const auto& child : names_in_folder(fd.get())) {
    struct stat child_info {};
    if (::fstatat(fd.get(), child.c_str(), &child_info, AT_SYMLINK_NOFOLLOW) == 0)
      latest = std::max(latest, modified(child_info));
  }
  return latest;
}

void remove_stale_in(const fs::path& folder, std::span<const OwnName> own_names, Clock::time_point cutoff) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  for (const auto& name : names_in_folder(fd.get())) {
    const auto own = std::find_if(own_names.begin(), own_names.end(), [&](const auto& o) { return is_named(name, o); });
    if (own == own_names.end()) continue;
    struct stat info {};
    // Because links are not followed, a symbolic link reports as a link rather than as its target,
    // and entries owned by other users are left alone.
    if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::geteuid()) continue;
    if (own->kind == Kind::file ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) continue;
    // An entry changed at or after the cutoff still counts as in use.
    if (last_change(fd.get(), name, info) >= cutoff) continue;
    switch (own->kind) {
      case Kind::folder: (void)remove_tree_at(fd.get(), name); break;
      // unlinkat with AT_REMOVEDIR fails on a folder that is not empty, so a backup that still
      // holds files survives.
      case Kind::empty_folder: (void)::unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR); break;
      case Kind::file: (void)::unlinkat(fd.get(), name.c_str(), 0); break;
    }
  }
}

}  // namespace

void remove_stale_files(const platform::AppFolders& folders, const std::optional<fs::path>& executable,
                        Clock::time_point now) {
  // With now at 10:00 the cutoff is 9:00, so an entry last changed at 9:30 stays.
  const Clock::time_point cutoff = now - kStaleAge;
  std::error_code ec;
  if (const fs::path temp = fs::temp_directory_path(ec); !ec) remove_stale_in(temp, kUpdaterNames, cutoff);
  if (executable) {
    if (const auto bundle = updater::bundle_path_for(*executable))
      remove_stale_in(bundle->parent_path(), kUpdaterNames, cutoff);
  }
  if (const auto downloads = folders.download_dir()) remove_stale_in(*downloads, kReportNames, cutoff);
}

}  // namespace mirvo::host
