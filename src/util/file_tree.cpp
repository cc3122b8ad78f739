#include "util/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <sstream>
#include <string>

#include "util/os_error.hpp"
#include "util/read_file.hpp"

namespace mirvo {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string failure(const std::string& path, int error) { return os_error_text(error) + " at path \"" + path + "\""; }

Result<void> remove_entry_at(int parent_fd, const std::string& name, const std::string& path);

// Empties the folder `name` (found to be a folder of mode `mode`) and removes it. `path`
// names it in error texts.
Result<void> remove_folder_at(int parent_fd, const std::string& name, mode_t mode, const std::string& path) {
  // Reading the folder and removing its entries needs all three rights of its owner.
  // fchmodat with AT_SYMLINK_NOFOLLOW changes the folder itself, never what a link that
  // took its place meanwhile would lead to (it fails on a link).
  if ((mode & S_IRWXU) != S_IRWXU)
    (void)::fchmodat(parent_fd, name.c_str(), (mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno != ENOTDIR && errno != ELOOP) return fail(failure(path, errno));
    // Something else took the folder's place: it goes as it is.
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(failure(path, errno));
    return {};
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return fail(failure(path, error));
  }
  Result<void> outcome;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0 && outcome) outcome = fail(failure(path, errno));
      break;
    }
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // One failure does not keep the rest from going.
    if (auto removed = remove_entry_at(::dirfd(dir.get()), child, path + "/" + child); !removed && outcome)
      outcome = removed;
  }
  dir.reset();
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && outcome)
    outcome = fail(failure(path, errno));
  return outcome;
}

Result<void> remove_entry_at(int parent_fd, const std::string& name, const std::string& path) {
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(failure(path, errno));
  }
  if (S_ISDIR(info.st_mode)) return remove_folder_at(parent_fd, name, info.st_mode, path);
  if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(failure(path, errno));
  return {};
}

}  // namespace

std::vector<std::string> names_in_folder(int folder_fd) {
  std::vector<std::string> names;
  const int copy = ::dup(folder_fd);
  if (copy < 0) return names;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

Result<void> remove_tree_at(int folder_fd, std::string_view name) {
  const std::string entry(name);
  return remove_entry_at(folder_fd, entry, entry);
}

Result<void> remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(failure(parent.native(), errno));
  }
  auto removed = remove_entry_at(fd, path.filename().native(), path.native());
  ::close(fd);
  return removed;
}

mode_t file_creation_mask() {
  std::istringstream status(read_whole_file("/proc/self/status").value_or(""));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Umask:")) continue;
    const std::size_t digits = line.find_first_not_of(" \t", 6);
    unsigned mask = 0;
    if (digits == std::string::npos) break;
    if (std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec != std::errc{}) break;
    return static_cast<mode_t>(mask & 0777);
  }
  return 022;
}

}  // namespace mirvo
