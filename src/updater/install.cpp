#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "updater/extract.hpp"
#include "updater/temp_folder.hpp"
#include "util/file_tree.hpp"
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
void clear(const fs::path& path) { (void)remove_tree(path); }

constexpr std::string_view kNotInPlace = "Failed to move the new app into place";

enum class UserSwap { done, refused, cross_device };

// The swap as this user: the bundle moves into a backup folder, the unpacked one takes
// its place, and the backup goes with the folder. Answers `refused` or `cross_device`,
// having changed nothing, when the system refuses the first move for lack of permission
// or because the backup folder is on another mount (a bind mount of the same file
// system included, where the devices agree).
Result<UserSwap> swap_as_user(const fs::path& bundle, TempFolder& unpacked, const fs::path& root, BundleFiles& files) {
  auto backup = TempFolder::create(root, kBackupFolderPrefix);
  if (!backup) return fail(backup.error());
  const fs::path saved = backup->path() / bundle.filename();
  if (const auto moved_aside = files.rename(bundle, saved); moved_aside) {
    if (permission_refused(moved_aside)) return UserSwap::refused;
    if (moved_aside == std::errc::cross_device_link) return UserSwap::cross_device;
    return fail(fs_message(moved_aside));
  }
  clear(bundle);
  if (const auto moved = files.rename(unpacked.path(), bundle); moved) {
    // The new bundle is not in place: the old one goes back, never away.
    clear(bundle);
    if (const auto restored = files.rename(saved, bundle); restored) {
      backup->release();
      return fail(fs_message(moved) + "; the previous version is kept at \"" + saved.string() + "\"");
    }
    return fail(fs_message(moved));
  }
  unpacked.release();
  return UserSwap::done;
}

// The swap as an administrator: the installed program, started as root, installs the
// package itself (administrator_shell_command).
Result<void> swap_as_administrator(const fs::path& bundle, const fs::path& package, std::string_view signature,
                                   const InstallEnvironment& env) {
  const fs::path program = bundle / "Contents" / "MacOS" / env.executable.filename();
  const Command cmd = elevated_command(env.elevation, administrator_shell_command(program, package, signature));
  const auto outcome = env.runner.run(cmd.program, cmd.arguments);
  if (outcome && outcome->success()) return {};
  if (outcome && outcome->exited() && outcome->exit_code() == kOldBundleKeptExitCode) {
    std::string kept = outcome->standard_output;
    if (kept.ends_with('\n')) kept.pop_back();
    if (!kept.empty()) return fail(std::string(kNotInPlace) + "; the previous version is kept at \"" + kept + "\"");
  }
  return fail(std::string(kNotInPlace));
}

}  // namespace

std::error_code SystemBundleFiles::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

Result<void> replace_bundle(const fs::path& package, const PackageDigest& verified, std::string_view signature,
                            const InstallEnvironment& env) {
  auto found = bundle_path_for(env.executable);
  if (!found) return fail(found.error());
  std::error_code ec;
  const fs::path bundle = fs::absolute(*found, ec);
  if (ec) return fail(fs_message(ec));
  const fs::path parent = bundle.parent_path();

  fs::path root = env.temp_root.empty() ? temp_root_for(bundle) : env.temp_root;
  // Whether to ask for an administrator depends on whether the user may write the
  // bundle's folder, not on which error a rename happens to meet first (a move to a
  // temporary folder on another file system fails as a cross-device link before any
  // permission is checked).
  bool elevate = !may_write(parent);
  std::optional<TempFolder> unpacked;  // removed at the end (the administrator never reads it)
  while (true) {
    unpacked.reset();
    auto made = TempFolder::create(root, kUnpackFolderPrefix);
    if (!made) return fail(made.error());
    unpacked.emplace(std::move(*made));
    if (auto ok = extract_package_file(package, verified, unpacked->path()); !ok) return ok;
    if (elevate) break;
    const auto swapped = swap_as_user(bundle, *unpacked, root, env.files);
    if (!swapped) return fail(swapped.error());
    if (*swapped == UserSwap::cross_device && root != parent) {
      root = parent;  // the route for another file system: unpacked beside the bundle
      continue;
    }
    if (*swapped == UserSwap::cross_device) return fail(fs_message(std::make_error_code(std::errc::cross_device_link)));
    elevate = *swapped == UserSwap::refused;
    break;
  }
  if (elevate) {
    if (auto swapped = swap_as_administrator(bundle, package, signature, env); !swapped) return swapped;
  }

  // Let the system notice the changed bundle; the outcome does not matter.
  (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return {};
}

}  // namespace mirvo::updater
