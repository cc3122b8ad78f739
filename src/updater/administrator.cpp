#include "updater/administrator.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "updater/bundle.hpp"
#include "updater/digest.hpp"
#include "updater/extract.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "util/file_tree.hpp"
#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

namespace fs = std::filesystem;
using platform::linux::UniqueFd;

std::string os_failure(std::string_view what, int error) { return std::string(what) + ": " + os_error_text(error); }

bool is_work_folder_name(std::string_view name) {
  constexpr std::size_t kLetters = 6;
  if (name.size() != kAdministratorFolderPrefix.size() + kLetters || !name.starts_with(kAdministratorFolderPrefix))
    return false;
  const std::string_view random = name.substr(kAdministratorFolderPrefix.size());
  return std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The work folders of earlier runs that were ended before they were done: an old bundle
// in one goes back to its place when none stands there; then the folder goes. A folder
// that another run holds (its lock) is left alone.
void remove_leftovers(const std::string& bundle_name) {
  const UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!here) return;
  for (const auto& name : names_in_folder(here.get())) {
    if (!is_work_folder_name(name)) continue;
    struct stat st {};
    if (::fstatat(here.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
      continue;
    const UniqueFd folder(::openat(here.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!exists(bundle_name) && exists(name + "/old")) (void)::rename((name + "/old").c_str(), bundle_name.c_str());
    if (!exists(bundle_name)) continue;  // the only copy of a bundle stays
    (void)remove_tree_at(here.get(), name);
  }
}

// Takes the POSIX ACLs off `path` (which a default ACL of the folder gave it); the
// permission bits stay as they were set.
Result<void> remove_acls(const fs::path& path) {
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::removexattr(path.c_str(), name) != 0 && errno != ENODATA && errno != ENOTSUP)
      return fail(os_failure(path.string(), errno));
  }
  return {};
}

Result<void> remove_acls_below(const fs::path& top) {
  if (auto ok = remove_acls(top); !ok) return ok;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    if (auto ok = remove_acls(it->path()); !ok) return ok;
  }
  if (ec) return fail(os_failure(top.string(), ec.value()));
  return {};
}

// Copies the package at `from` (in the user's reach) into the new file `to`: only a
// regular file, opened without following a link or waiting, of at most kMaxPackageBytes.
Result<void> copy_package(const std::string& from, const fs::path& to) {
  const auto opened = open_package_file(from);
  if (!opened) return fail(opened.error());
  const UniqueFd& in = *opened;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(os_failure("the package", errno));
  const std::string too_large = "the package is larger than " + std::to_string(kMaxPackageBytes) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageBytes) return fail(too_large);
  const UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(os_failure(to.string(), errno));
  std::vector<char> buffer(std::size_t{1} << 16);
  std::uint64_t copied = 0;
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_failure("the package", errno));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > kMaxPackageBytes) return fail(too_large);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(os_failure(to.string(), errno));
      done += w;
    }
  }
  return {};
}

// The folder of this run, locked while it works, removed at the end unless it holds
// the only copy of the old bundle.
class WorkFolder {
 public:
  static Result<WorkFolder> create() {
    std::string pattern = std::string(kAdministratorFolderPrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return fail(os_failure("the work folder", errno));
    WorkFolder folder(pattern);
    if (!folder.lock_ || ::flock(folder.lock_.get(), LOCK_EX) != 0) return fail(os_failure(pattern, errno));
    if (auto ok = remove_acls(pattern); !ok) return fail(ok.error());
    return folder;
  }
  WorkFolder(WorkFolder&& other) noexcept
      : name_(std::exchange(other.name_, {})), lock_(std::move(other.lock_)), keep_(other.keep_) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (!keep_ && !name_.empty()) (void)remove_tree(name_);
  }
  std::string path(std::string_view entry) const { return name_ + "/" + std::string(entry); }
  const std::string& name() const { return name_; }
  void keep() { keep_ = true; }

 private:
  explicit WorkFolder(std::string name)
      : name_(std::move(name)), lock_(::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  std::string name_;
  UniqueFd lock_;
  bool keep_ = false;
};

// The new bundle at `fresh` takes the place of `bundle`; the old one ends up in `work`.
Result<void> put_in_place(const std::string& fresh, const std::string& bundle, WorkFolder& work, std::string& kept) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(os_failure("the exchange", errno));
  // The file system cannot exchange: a move aside and a move in; a later run puts the
  // old bundle back should this one end between the two.
  const std::string old = work.path("old");
  if (::rename(bundle.c_str(), old.c_str()) != 0) return fail(os_failure("the move aside", errno));
  if (::rename(fresh.c_str(), bundle.c_str()) == 0) return {};
  const int error = errno;
  if (::rename(old.c_str(), bundle.c_str()) != 0) {
    work.keep();
    std::array<char, PATH_MAX> here{};
    kept = std::string(::getcwd(here.data(), here.size()) ? here.data() : ".") + "/" + old;
  }
  return fail(os_failure("the move in", error));
}

}  // namespace

Result<void> install_as_administrator(const AdministratorRequest& request, std::string_view public_key,
                                      std::string& kept) {
  const std::string bundle(request.bundle_name);
  if (bundle.empty() || bundle == "." || bundle == ".." || bundle.find('/') != std::string::npos)
    return fail("the bundle's name is not a file name");
  ::umask(022);
  remove_leftovers(bundle);
  struct stat st {};
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("no bundle stands at its place");

  const auto key = decode_public_key(public_key);
  if (!key) return fail(key.error());
  const auto signature = decode_signature(request.signature);
  if (!signature) return fail(signature.error());

  auto work = WorkFolder::create();
  if (!work) return fail(work.error());
  const fs::path package = work->path("package.tar.gz");
  if (auto ok = copy_package(std::string(request.package), package); !ok) return ok;
  const auto verified = verify_file(*key, *signature, package);
  if (!verified) return fail(verified.error());
  const std::string fresh = work->path("new");
  if (::mkdir(fresh.c_str(), 0700) != 0) return fail(os_failure(fresh, errno));
  if (auto unpacked = extract_package_file(package, *verified, fresh); !unpacked) return fail(unpacked.error());
  if (auto ok = remove_acls_below(fresh); !ok) return ok;
  return put_in_place(fresh, bundle, *work, kept);
}

int administrator_install_main(int argc, char** argv, std::string_view public_key) {
  if (argc != 3) {
    std::fputs("usage: mirvo --install-update-as-administrator PACKAGE SIGNATURE BUNDLE-NAME\n", stderr);
    return 2;
  }
  std::string kept;
  const auto installed = install_as_administrator({argv[0], argv[1], argv[2]}, public_key, kept);
  if (installed) return 0;
  std::fprintf(stderr, "%s\n", installed.error().c_str());
  if (kept.empty()) return 1;
  std::printf("%s\n", kept.c_str());
  return kOldBundleKeptExitCode;
}

}  // namespace mirvo::updater
