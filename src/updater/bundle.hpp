#pragma once
// The application bundle around the running program: where it is, which program it
// starts, how to start it again, and the privileged command that replaces it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace mirvo::updater {

// The bundle folder (the one holding "Contents") of an executable that lies in
// "<bundle>/Contents/MacOS"; else "Failed to determine updater package extract path.".
Result<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable);

// The string value of `key` in the top-level dictionary of an XML property list;
// white space around the key and the value is ignored.
Result<std::string> plist_string(std::string_view xml, std::string_view key);

struct Command {
  std::string program;                 // a path, or a name found through PATH
  std::vector<std::string> arguments;  // without the program name
};

// What to start after an update: the bundle's `CFBundleExecutable` from
// Contents/Info.plist when `executable` lies in Contents/MacOS, else `executable`
// itself; with the running program's arguments (without its name).
Result<Command> restart_command(const std::filesystem::path& executable, std::vector<std::string> arguments);

// A path in single quotes for sh, each ' written as '\''.
std::string shell_quote(std::string_view path);

// The administrator's command ends with 0 when the new bundle stands, 1 when the old one
// is still in its place, and this when the old one is where the command's output names
// (pkexec itself ends with 126 or 127 when the prompt is refused or fails).
inline constexpr int kOldBundleKeptExitCode = 3;

// The administrator's installation of the signed package at `package` (in the user's
// reach) over the bundle around `executable` (an absolute path in
// "<bundle>/Contents/MacOS"). The shell goes into the real folder of the bundle and acts
// only when no one but root can change anything on the way to the installed program: that
// folder must belong to root and be writable by no one else (a sticky folder included),
// every folder above it too (where a sticky one is allowed, since others cannot move
// root's entries in it), and the bundle, its Contents and MacOS folders and the program
// must be root's, writable by no one else and no links. Then it starts that installed
// program in the mode kAdministratorInstallMode (administrator.hpp) with the package's
// path, the Base64 `signature` and the bundle's name; the program checks the signature
// with its own compiled-in key. No path goes through a command substitution, so a name
// may end in a line break.
std::string administrator_shell_command(const std::filesystem::path& executable, const std::filesystem::path& package,
                                        std::string_view signature);

// A double-quoted AppleScript string literal (backslashes and double quotes escaped).
std::string applescript_string(std::string_view text);

enum class Elevation { applescript, pkexec };

// The child process that runs `shell_command` as an administrator: osascript with
// `do shell script "…" with administrator privileges`, or `pkexec sh -c "…"`.
Command elevated_command(Elevation kind, const std::string& shell_command);

// The elevation of this build's system.
Elevation elevation_for_build();

}  // namespace mirvo::updater
