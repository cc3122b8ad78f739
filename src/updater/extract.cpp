#include "updater/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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

fs::path join(const fs::path& root, const Components& parts, std::size_t count) {
  fs::path p = root;
  for (std::size_t i = 0; i < count; ++i) p /= parts[i];
  return p;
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

// Follows a link on disk, component by component, as the kernel would; false when it
// leaves the root (through "..", an absolute target, or a loop).
bool physically_inside(const fs::path& root, const Components& link_dir, const std::string& target) {
  Components stack = link_dir;
  std::deque<std::string> pending;
  for (auto& c : split(target)) pending.push_back(std::move(c));
  if (!target.empty() && target.front() == '/') return false;
  int hops = 0;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(c);
    const fs::path here = join(root, stack, stack.size());
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;  // missing parts stay lexical
    if (++hops > 40) return false;
    std::error_code ec;
    const fs::path next = fs::read_symlink(here, ec);
    if (ec || next.is_absolute()) return false;
    stack.pop_back();
    auto parts = split(next.string());
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

class Extractor {
 public:
  Extractor(fs::path root, std::uint64_t max_bytes) : root_(std::move(root)), max_bytes_(max_bytes) {}

  Result<void> run(std::string_view data) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return fail("out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
      return fail(archive_error_string(a.get()));
    while (true) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(a.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error_string(a.get()));
      if (auto ok = write_entry(a.get(), entry); !ok) return ok;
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
    const mode_t mode = archive_entry_perm(entry) & 0777;  // no set-user-ID, set-group-ID or sticky bit
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail(refuse(name, "only folders, regular files and symbolic links are accepted"));

    if (!parts.empty()) parts.erase(parts.begin());  // the archive's top folder
    if (parts.empty()) {
      if (type != AE_IFDIR) return fail(refuse(name, "the top entry is not a folder"));
      root_mode_ = mode;
      return {};
    }

    if (auto ok = make_parents(name, parts); !ok) return ok;
    const fs::path path = join(root_, parts, parts.size());
    const Components dir(parts.begin(), parts.end() - 1);

    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      if (type != AE_IFDIR) return fail(refuse(name, "a folder of that name is already unpacked"));
      dir_modes_.emplace_back(path, mode);
      return {};
    }
    if (exists && ::unlink(path.c_str()) != 0) return fail(os_failure(path, errno));

    switch (type) {
      case AE_IFDIR:
        if (::mkdir(path.c_str(), 0700) != 0) return fail(os_failure(path, errno));
        dir_modes_.emplace_back(path, mode);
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
      default:
        return write_file(a, name, path, mode);
    }
  }

  // Creates missing parent folders (0777 before the creation mask); every existing
  // parent must be a real folder, never a link.
  Result<void> make_parents(const std::string& name, const Components& parts) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const fs::path p = join(root_, parts, i);
      struct stat st {};
      if (::lstat(p.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(refuse(name, "path passes through a symbolic link"));
        if (!S_ISDIR(st.st_mode)) return fail(refuse(name, "a parent is not a folder"));
        continue;
      }
      if (::mkdir(p.c_str(), 0777) != 0) return fail(os_failure(p, errno));
    }
    return {};
  }

  Result<void> write_file(archive* a, const std::string& name, const fs::path& path, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return fail(os_failure(path, errno));
    std::uint64_t end = 0;
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error_string(a));
      if (offset < 0) return fail(refuse(name, "negative data offset"));
      const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
      if (block_end > end) {
        total_ += block_end - end;
        end = block_end;
      }
      if (total_ > max_bytes_)
        return fail("the package unpacks to more than " + std::to_string(max_bytes_) + " bytes");
      const char* p = static_cast<const char*>(block);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = ::pwrite(fd.get(), p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(os_failure(path, errno));
        }
        done += static_cast<std::size_t>(n);
      }
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(end)) != 0) return fail(os_failure(path, errno));
    if (::close(fd.release()) != 0) return fail(os_failure(path, errno));
    return {};
  }

  Result<void> finish() {
    for (const auto& link : links_)
      if (!physically_inside(root_, link.dir, link.target))
        return fail(refuse(link.name, "link target leads outside the package"));
    // Folder permissions last, deepest first, so read-only folders could be filled.
    std::sort(dir_modes_.begin(), dir_modes_.end(),
              [](const auto& x, const auto& y) { return x.first.native().size() > y.first.native().size(); });
    for (const auto& [path, mode] : dir_modes_)
      if (::chmod(path.c_str(), mode) != 0) return fail(os_failure(path, errno));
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
  std::uint64_t total_ = 0;
  mode_t root_mode_ = 0755;
  std::vector<std::pair<fs::path, mode_t>> dir_modes_;
  std::vector<Link> links_;
};

}  // namespace

Result<void> extract_package(std::string_view archive, const fs::path& destination, std::uint64_t max_bytes) {
  return Extractor(destination, max_bytes).run(archive);
}

}  // namespace mirvo::updater
