#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "updater/extract.hpp"
#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

namespace fs = std::filesystem;

// A folder made by mkdtemp, removed with its contents unless released.
class TempFolder {
 public:
  static Result<TempFolder> create(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return fail(os_error_text(errno));
    return TempFolder(fs::path(pattern));
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Renames between the temporary folders and the bundle need one file system. The
// system's temporary folder is used when it shares the bundle's; otherwise the
// bundle's parent, if we may write there.
fs::path temp_root_for(const fs::path& bundle) {
  std::error_code ec;
  const fs::path system = fs::temp_directory_path(ec);
  const fs::path parent = bundle.parent_path();
  if (!ec && same_device(system, parent)) return system;
  if (::access(parent.c_str(), W_OK) == 0) return parent;
  return ec ? fs::path("/tmp") : system;
}

bool permission_refused(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::string fs_message(std::error_code ec) { return os_error_text(ec.value()); }

// Removes whatever stands at `path`, if anything.
void clear(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) fs::remove_all(path, ec);
}

}  // namespace

std::error_code SystemBundleFiles::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

Result<void> replace_bundle(std::string_view package, const InstallEnvironment& env) {
  auto bundle = bundle_path_for(env.executable);
  if (!bundle) return fail(bundle.error());

  const fs::path root = env.temp_root.empty() ? temp_root_for(*bundle) : env.temp_root;
  auto backup = TempFolder::create(root, ".mirvo-update-backup-");
  if (!backup) return fail(backup.error());
  auto extracted = TempFolder::create(root, ".mirvo-update-new-");
  if (!extracted) return fail(extracted.error());

  if (auto ok = extract_package(package, extracted->path()); !ok) return ok;

  const fs::path saved = backup->path() / bundle->filename();
  if (const auto ec = env.files.rename(*bundle, saved); ec) {
    if (!permission_refused(ec)) return fail(fs_message(ec));
    const Command cmd =
        elevated_command(env.elevation, replace_bundle_shell_command(*bundle, extracted->path()));
    const auto outcome = env.runner.run(cmd.program, cmd.arguments);
    if (!outcome || !outcome->success()) return fail("Failed to move the new app into place");
  } else {
    clear(*bundle);
    if (const auto moved = env.files.rename(extracted->path(), *bundle); moved) {
      // The new bundle is not in place: the old one goes back, never away.
      clear(*bundle);
      if (const auto restored = env.files.rename(saved, *bundle); restored) {
        backup->release();
        return fail(fs_message(moved) + "; the previous version is kept at \"" + saved.string() + "\"");
      }
      return fail(fs_message(moved));
    }
    extracted->release();
  }

  // Let the system notice the changed bundle; the outcome does not matter.
  (void)::utimensat(AT_FDCWD, bundle->c_str(), nullptr, 0);
  return {};
}

}  // namespace mirvo::updater
