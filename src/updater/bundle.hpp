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
// The administrator's swap, which keeps the old bundle until the new one stands: move
// the bundle to `aside`, move `extracted` in, then remove `aside`; when the second
// move fails, whatever it left is removed, the old bundle moves back and the command
// fails. Paths are expected absolute; every mv and rm ends its options with "--".
std::string replace_bundle_shell_command(const std::filesystem::path& bundle, const std::filesystem::path& extracted,
                                         const std::filesystem::path& aside);
// A double-quoted AppleScript string literal (backslashes and double quotes escaped).
std::string applescript_string(std::string_view text);

enum class Elevation { applescript, pkexec };

// The child process that runs `shell_command` as an administrator: osascript with
// `do shell script "…" with administrator privileges`, or `pkexec sh -c "…"`.
Command elevated_command(Elevation kind, const std::string& shell_command);

// The elevation of this build's system.
Elevation elevation_for_build();

}  // namespace mirvo::updater
