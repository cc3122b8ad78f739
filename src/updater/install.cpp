#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "updater/extract.hpp"
#include "updater/temp_folder.hpp"
#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

namespace fs = std::filesystem;

// Whether this user may add and remove entries in `folder`, as the swap must.
bool may_write(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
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
  if (may_write(parent)) return parent;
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

Result<void> replace_bundle(const fs::path& package, const InstallEnvironment& env) {
  auto found = bundle_path_for(env.executable);
  if (!found) return fail(found.error());
  std::error_code ec;
  const fs::path bundle = fs::absolute(*found, ec);
  if (ec) return fail(fs_message(ec));

  const fs::path root = env.temp_root.empty() ? temp_root_for(bundle) : env.temp_root;
  auto backup = TempFolder::create(root, ".mirvo-update-backup-");
  if (!backup) return fail(backup.error());
  auto extracted = TempFolder::create(root, ".mirvo-update-new-");
  if (!extracted) return fail(extracted.error());

  if (auto ok = extract_package_file(package, extracted->path()); !ok) return ok;

  const fs::path saved = backup->path() / bundle.filename();
  // Whether to ask for an administrator depends on whether the user may write the
  // bundle's folder, not on which error a rename happens to meet first (a move to a
  // temporary folder on another file system fails as a cross-device link before any
  // permission is checked).
  bool elevate = !may_write(bundle.parent_path());
  if (!elevate) {
    if (const auto moved_aside = env.files.rename(bundle, saved); moved_aside) {
      if (!permission_refused(moved_aside)) return fail(fs_message(moved_aside));
      elevate = true;
    } else {
      clear(bundle);
      if (const auto moved = env.files.rename(extracted->path(), bundle); moved) {
        // The new bundle is not in place: the old one goes back, never away.
        clear(bundle);
        if (const auto restored = env.files.rename(saved, bundle); restored) {
          backup->release();
          return fail(fs_message(moved) + "; the previous version is kept at \"" + saved.string() + "\"");
        }
        return fail(fs_message(moved));
      }
      extracted->release();
    }
  }
  if (elevate) {
    const Command cmd = elevated_command(env.elevation, replace_bundle_shell_command(bundle, extracted->path(), saved));
    const auto outcome = env.runner.run(cmd.program, cmd.arguments);
    if (!outcome || !outcome->success()) {
      // The command moves the old bundle back when the new one cannot stand; should
      // even that fail, the old one stays where it was moved and is not deleted.
      if (fs::symlink_status(saved, ec).type() != fs::file_type::not_found) {
        backup->release();
        return fail("Failed to move the new app into place; the previous version is kept at \"" + saved.string() +
                    "\"");
      }
      return fail("Failed to move the new app into place");
    }
  }

  // Let the system notice the changed bundle; the outcome does not matter.
  (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return {};
}

}  // namespace mirvo::updater
