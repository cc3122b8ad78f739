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

// The shell pipeline that lists the tree of the current folder for the administrator's
// check, one NUL-ended record per entry, sorted by bytes; its SHA-256 is what
// UnpackedTree::digest (extract.hpp) gives for the same tree. It needs GNU find, sort
// and sha256sum.
std::string_view tree_listing_command();

// The administrator's command ends with 0 when the new bundle stands, 1 when the old one
// is still in its place, and this when the old one is where the command's output names
// (pkexec itself ends with 126 or 127 when the prompt is refused or fails).
inline constexpr int kOldBundleKeptExitCode = 3;

// The administrator's installation of the unpacked tree `staged` (in the user's reach)
// as `bundle`. It acts only where no one but root can change a folder: the real path of
// the bundle's folder and every folder above it must belong to root and be writable by
// no one else (unless sticky). In a new root-only folder beside the bundle, so that
// each move is a rename on the bundle's file system, it copies `staged` (new files, owned
// by root, which no descriptor of the user's leads to) and checks the copy's listing
// against `tree_digest` (the unpacking's UnpackedTree::digest), so that only what was
// verified and unpacked is put in place; then it moves the bundle aside, the copy in,
// and removes the folder with the old bundle. When the copy cannot move in, the old
// bundle moves back; should even that fail, the folder stays and the command prints
// where the old bundle is. Paths are expected absolute; every mv and rm ends its options
// with "--". It needs GNU coreutils and findutils.
std::string replace_bundle_shell_command(const std::filesystem::path& bundle, const std::filesystem::path& staged,
                                         std::string_view tree_digest);
// A double-quoted AppleScript string literal (backslashes and double quotes escaped).
std::string applescript_string(std::string_view text);

enum class Elevation { applescript, pkexec };

// The child process that runs `shell_command` as an administrator: osascript with
// `do shell script "…" with administrator privileges`, or `pkexec sh -c "…"`.
Command elevated_command(Elevation kind, const std::string& shell_command);

// The elevation of this build's system.
Elevation elevation_for_build();

}  // namespace mirvo::updater
