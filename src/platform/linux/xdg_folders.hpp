#pragma once
// The program's folders after the XDG base directory and user directory conventions:
//   data      $XDG_DATA_HOME/<identifier>       (else ~/.local/share/<identifier>)
//   logs      <data folder>/logs
//   downloads XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/...),
//             else ~/Downloads (also when that file cannot be read: missing, a folder,
//             unreadable)
// The home folder is $HOME, else the password database's entry of the user. Without a
// home folder every resolution fails with "unknown path". Nothing is cached.
#include <functional>
#include <optional>
#include <string>

#include "platform/app_folders.hpp"

namespace mirvo::platform::linux {

// Where the folders' inputs come from; the system's by default, replaceable in tests.
struct XdgEnvironment {
  // The value of an environment variable, or nullopt when it is not set.
  std::function<std::optional<std::string>(const char* name)> variable;
  // The home folder recorded in the password database for the current user, if any.
  std::function<std::optional<std::string>()> account_home;

  static XdgEnvironment system();
};

class XdgFolders final : public AppFolders {
 public:
  explicit XdgFolders(std::string identifier, XdgEnvironment environment = XdgEnvironment::system());

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_log_dir() const override;
  Result<std::filesystem::path> download_dir() const override;

 private:
  std::optional<std::filesystem::path> home() const;
  // $name when it holds an absolute path, else home / fallback.
  std::filesystem::path base_dir(const char* name, const std::filesystem::path& home, const char* fallback) const;

  std::string identifier_;
  XdgEnvironment environment_;
};

// The folder that XDG_DOWNLOAD_DIR names in the text of a user-dirs.dirs file, or nullopt
// when the file does not name one usable ("$HOME/..." or an absolute path).
std::optional<std::filesystem::path> parse_download_dir(std::string_view user_dirs, const std::filesystem::path& home);

}  // namespace mirvo::platform::linux
