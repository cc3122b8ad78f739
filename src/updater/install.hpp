#pragma once
// Replacing the installed application bundle with the contents of a verified package.
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/process.hpp"
#include "updater/bundle.hpp"
#include "updater/digest.hpp"
#include "util/result.hpp"

namespace mirvo::updater {

// The renames of the bundle swap; tests replace it to make a step fail.
class BundleFiles {
 public:
  virtual ~BundleFiles() = default;
  // rename(2): an empty error code on success.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

class SystemBundleFiles final : public BundleFiles {
 public:
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

struct InstallEnvironment {
  InstallEnvironment(std::filesystem::path executable_path, BundleFiles& bundle_files,
                     platform::ProcessRunner& process_runner)
      : executable(std::move(executable_path)), files(bundle_files), runner(process_runner) {}

  std::filesystem::path executable;  // the running program
  BundleFiles& files;
  platform::ProcessRunner& runner;  // runs the administrator's move when the user may not make it
  Elevation elevation = elevation_for_build();
  // Where the backup and extraction folders go; empty: the system's temporary folder,
  // or the bundle's own parent folder when that is on another file system.
  std::filesystem::path temp_root;
};

// Unpacks the package file (which must still hold the bytes of `verified`) and puts it
// in place of the bundle around `env.executable`, then touches the bundle. A rename
// that meets another mount (a temporary folder bind-mounted from the bundle's own file
// system, say) unpacks again beside the bundle. When the user may not write the bundle's
// folder (or the system refuses the move for lack of permission), the administrator's
// command has the installed program verify (with `signature`, the Base64 signature
// file) and install the package as root (administrator_shell_command); the user's
// unpacking only checks the package first. Until the old bundle is moved away, a failure
// leaves it as it was; after that, a failure moves it back (or, if even that fails,
// keeps it where it was moved and names that folder in the error).
Result<void> replace_bundle(const std::filesystem::path& package, const PackageDigest& verified,
                            std::string_view signature, const InstallEnvironment& env);

}  // namespace mirvo::updater
