#include "updater/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "util/file_tree.hpp"
#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

using Fd = platform::linux::UniqueFd;

using Components = std::vector<std::string>;

Components split(std::string_view path) {
  Components out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = slash + 1;
  }
  return out;
}

std::string refuse(std::string_view name, std::string_view why) {
  return "refusing package entry `" + std::string(name) + "`: " + std::string(why);
}

std::string os_failure(const fs::path& path, int error) {
  return os_error_text(error) + " at path \"" + path.string() + "\"";
}

// Lexically resolves a relative link target from the link's folder; false when it
// climbs above the root.
bool lexically_inside(const Components& link_dir, std::string_view target) {
  std::size_t depth = link_dir.size();
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t slash = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, slash - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return true;
}

// Folders known to be real folders below the root (made here, or checked once), as a
// tree of names, so that no entry walks its parents on disk again. Nothing unpacked
// later can turn a folder into something else: an entry of another type at a folder's
// path is refused.
class FolderTree {
 public:
  static constexpr std::size_t kRoot = 0;
  std::optional<std::size_t> child(std::size_t node, const std::string& name) const {
    const auto it = children_[node].find(name);
    if (it == children_[node].end()) return std::nullopt;
    return it->second;
  }
  std::size_t add(std::size_t node, const std::string& name) {
    if (const auto known = child(node, name)) return *known;
    children_.emplace_back();
    const std::size_t id = children_.size() - 1;
    children_[node].emplace(name, id);
    return id;
  }

 private:
  std::vector<std::unordered_map<std::string, std::size_t>> children_{1};
};

// The permissions that each unpacked folder ends with, by its path below the top
// folder, given last and deepest first (so that read-only folders could be filled).
class FolderModes {
 public:
  void set(const std::string& path, mode_t mode) { modes_[path] = mode; }
  std::vector<std::pair<std::string, mode_t>> deepest_first() const {
    std::vector<std::pair<std::string, mode_t>> out(modes_.begin(), modes_.end());
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first.size() > y.first.size(); });
    return out;
  }

 private:
  std::map<std::string, mode_t> modes_;
};

std::string joined(const Components& parts) {
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

class Extractor {
 public:
  Extractor(fs::path root, std::uint64_t max_bytes)
      : root_(std::move(root)), max_bytes_(max_bytes), allowed_(0777 & ~file_creation_mask()) {}

  // `open` attaches the archive's bytes to the reader.
  Result<void> run(const std::function<int(archive*)>& open) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return fail("out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (open(a.get()) != ARCHIVE_OK) return fail(archive_error_string(a.get()));
    while (true) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(a.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error_string(a.get()));
      if (auto ok = write_entry(a.get(), entry); !ok) return fail(ok.error());
    }
    return finish();
  }

 private:
  Result<void> write_entry(archive* a, archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (name.empty()) return fail(refuse(name, "empty path"));
    if (name.front() == '/') return fail(refuse(name, "absolute path"));
    Components parts = split(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return fail(refuse(name, "path contains \"..\""));
    if (archive_entry_hardlink(entry)) return fail(refuse(name, "hard links are not accepted"));

    const mode_t type = archive_entry_filetype(entry);
    // No set-user-ID, set-group-ID or sticky bit, and nothing that the creation mask takes away.
    const mode_t mode = archive_entry_perm(entry) & allowed_;
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail(refuse(name, "only folders, regular files and symbolic links are accepted"));

    if (!parts.empty()) parts.erase(parts.begin());  // the archive's top folder
    if (parts.empty()) {
      if (type != AE_IFDIR) return fail(refuse(name, "the top entry is not a folder"));
      root_mode_ = mode;
      return {};
    }

    auto parent = make_parents(name, parts);
    if (!parent) return fail(parent.error());
    const fs::path path = parent->path + "/" + parts.back();
    const Components dir(parts.begin(), parts.end() - 1);
    const std::string relative = joined(parts);

    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      if (type != AE_IFDIR) return fail(refuse(name, "a folder of that name is already unpacked"));
      folders_.add(parent->node, parts.back());
      folder_modes_.set(relative, mode);
      return {};
    }
    if (exists && ::unlink(path.c_str()) != 0) return fail(os_failure(path, errno));

    switch (type) {
      case AE_IFDIR:
        if (::mkdir(path.c_str(), 0700) != 0) return fail(os_failure(path, errno));
        folders_.add(parent->node, parts.back());
        folder_modes_.set(relative, mode);
        return {};
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        const std::string t = target ? target : "";
        if (t.empty()) return fail(refuse(name, "empty link target"));
        if (t.front() == '/') return fail(refuse(name, "link target is an absolute path"));
        if (!lexically_inside(dir, t)) return fail(refuse(name, "link target leads outside the package"));
        if (::symlink(t.c_str(), path.c_str()) != 0) return fail(os_failure(path, errno));
        links_.push_back({name, dir, t});
        return {};
      }
      default: {
        return write_file(a, entry, name, path, mode);
      }
    }
  }

  struct Parent {
    std::size_t node;  // in `folders_`
    std::string path;
  };

  // Creates missing parent folders (0777 before the creation mask, given at the end like
  // every folder's mode); every existing parent must be a real folder, never a link.
  // Parents already known cost no system call, so a deep tree unpacks in time linear in
  // its names.
  Result<Parent> make_parents(const std::string& name, const Components& parts) {
    Parent parent{FolderTree::kRoot, root_.string()};
    std::string relative;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      parent.path += '/';
      parent.path += parts[i];
      relative += (i == 0 ? "" : "/") + parts[i];
      if (const auto known = folders_.child(parent.node, parts[i])) {
        parent.node = *known;
        continue;
      }
      struct stat st {};
      if (::lstat(parent.path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(refuse(name, "path passes through a symbolic link"));
        if (!S_ISDIR(st.st_mode)) return fail(refuse(name, "a parent is not a folder"));
      } else if (::mkdir(parent.path.c_str(), 0700) == 0) {
        folder_modes_.set(relative, 0777 & allowed_);
      } else {
        return fail(os_failure(parent.path, errno));
      }
      parent.node = folders_.add(parent.node, parts[i]);
    }
    return parent;
  }

  // Writes a regular file at exactly its archived size: data blocks at their offsets,
  // holes (a sparse entry's gaps, a trailing one included) as zeros.
  Result<void> write_file(archive* a, archive_entry* entry, const std::string& name, const fs::path& path,
                          mode_t mode) {
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
      return fail(refuse(name, "the entry has no size"));
    const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (size > max_bytes_ - total_)
      return fail("the package unpacks to more than " + std::to_string(max_bytes_) + " bytes");
    total_ += size;

    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return fail(os_failure(path, errno));
    // The mode exactly as given (a default ACL of the folder would otherwise change it).
    if (::fchmod(fd.get(), mode) != 0) return fail(os_failure(path, errno));
    std::uint64_t written = 0;  // the end of the last data block
    while (true) {
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a, &block, &length, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error_string(a));
      if (offset < 0 || static_cast<std::uint64_t>(offset) > size || length > size - static_cast<std::uint64_t>(offset))
        return fail(refuse(name, "data lies outside the entry's size"));
      if (static_cast<std::uint64_t>(offset) < written) return fail(refuse(name, "data blocks out of order"));
      written = static_cast<std::uint64_t>(offset) + length;
      const char* p = static_cast<const char*>(block);
      std::size_t done = 0;
      while (done < length) {
        const ssize_t n = ::pwrite(fd.get(), p + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(os_failure(path, errno));
        }
        done += static_cast<std::size_t>(n);
      }
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return fail(os_failure(path, errno));
    if (::close(fd.release()) != 0) return fail(os_failure(path, errno));
    return {};
  }

  // Follows a link on disk, component by component, as the kernel would; false when it
  // leaves the root (through "..", an absolute target, or a loop). Known folders and
  // anything below a missing part need no look on disk.
  bool stays_inside(const Components& link_dir, const std::string& target) const {
    if (!target.empty() && target.front() == '/') return false;
    struct Step {
      std::optional<std::size_t> node;  // when a known folder
      std::size_t path_length;
    };
    std::string path = root_.string();
    std::vector<Step> steps{{FolderTree::kRoot, path.size()}};
    std::size_t missing_from = SIZE_MAX;  // first step that is not there (or not a folder)
    const auto push = [&](const std::string& c) {
      path += '/';
      path += c;
      const auto& top = steps.back().node;
      steps.push_back({top ? folders_.child(*top, c) : std::nullopt, path.size()});
    };
    for (const auto& c : link_dir) push(c);
    std::deque<std::string> pending;
    for (auto& c : split(target)) pending.push_back(std::move(c));
    int hops = 0;
    while (!pending.empty()) {
      std::string c = std::move(pending.front());
      pending.pop_front();
      if (c == "..") {
        if (steps.size() == 1) return false;
        steps.pop_back();
        path.resize(steps.back().path_length);
        if (missing_from >= steps.size()) missing_from = SIZE_MAX;
        continue;
      }
      push(c);
      if (steps.back().node || missing_from != SIZE_MAX) continue;
      struct stat st {};
      const bool found = ::lstat(path.c_str(), &st) == 0;
      if (!found || !S_ISLNK(st.st_mode)) {
        if (!found || !S_ISDIR(st.st_mode)) missing_from = steps.size() - 1;  // the rest stays lexical
        continue;
      }
      if (++hops > 40) return false;
      std::error_code ec;
      const fs::path next = fs::read_symlink(path, ec);
      if (ec || next.is_absolute()) return false;
      steps.pop_back();
      path.resize(steps.back().path_length);
      auto parts = split(next.string());
      pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return true;
  }

  Result<void> finish() {
    for (const auto& link : links_)
      if (!stays_inside(link.dir, link.target)) return fail(refuse(link.name, "link target leads outside the package"));
    // Folder permissions last, deepest first, so read-only folders could be filled.
    for (const auto& [relative, mode] : folder_modes_.deepest_first()) {
      const fs::path path = root_ / relative;
      if (::chmod(path.c_str(), mode) != 0) return fail(os_failure(path, errno));
    }
    if (::chmod(root_.c_str(), root_mode_) != 0) return fail(os_failure(root_, errno));
    return {};
  }

  struct Link {
    std::string name;
    Components dir;
    std::string target;
  };

  fs::path root_;
  std::uint64_t max_bytes_;
  mode_t allowed_;  // the permission bits that the file-creation mask leaves
  std::uint64_t total_ = 0;
  mode_t root_mode_ = 0755 & allowed_;
  std::vector<Link> links_;
  FolderTree folders_;
  FolderModes folder_modes_;
};

}  // namespace

Result<void> extract_package(std::string_view data, const fs::path& destination, std::uint64_t max_bytes) {
  return Extractor(destination, max_bytes).run([data](archive* a) {
    return archive_read_open_memory(a, data.data(), data.size());
  });
}

namespace {

// The package file as the unpacking reads it: every byte goes through the digest.
struct DigestedReader {
  explicit DigestedReader(Fd file) : fd(std::move(file)) {}
  Fd fd;
  PackageHasher hasher;
  std::vector<char> buffer = std::vector<char>(std::size_t{1} << 16);
  int error = 0;

  static la_ssize_t read(archive*, void* self, const void** block) {
    auto& r = *static_cast<DigestedReader*>(self);
    *block = r.buffer.data();
    const auto n = r.read_piece();
    if (n < 0) return -1;
    return static_cast<la_ssize_t>(n);
  }
  ssize_t read_piece() {
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n > 0) hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      return n;
    }
  }
};

}  // namespace

Result<void> extract_package_file(const fs::path& file, const PackageDigest& verified, const fs::path& destination,
                                  std::uint64_t max_bytes) {
  auto opened = open_package_file(file.string());
  if (!opened) return fail(opened.error());
  DigestedReader reader(std::move(*opened));
  auto unpacked = Extractor(destination, max_bytes).run([&reader](archive* a) {
    return archive_read_open(a, &reader, nullptr, &DigestedReader::read, nullptr);
  });
  if (!unpacked) return unpacked;
  // Whatever follows the archive's end counts too.
  ssize_t n = 0;
  while ((n = reader.read_piece()) > 0) {
  }
  if (n < 0) return fail(os_failure(file, reader.error));
  if (reader.hasher.finish() != verified) return fail("the package changed after it was verified");
  return unpacked;
}

}  // namespace mirvo::updater
