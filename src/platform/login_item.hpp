#pragma once
// Start at login through a file that the desktop reads at the next login: an XDG
// autostart entry on Linux desktops, a launch-agent property list on macOS.
//
// Rules shared by both:
// - is enabled: anything exists at the file's path (a dangling link included);
// - enable: the program's path must be absolute and exist; the file's folder is
//   created when missing (that folder only, mode 0777 before the umask); the file
//   is created or truncated (0666 before the umask) and written in one piece;
// - disable: removes the file; a missing file is no error.
// Failures of the file system are reported with the system's text,
// e.g. "Permission denied (os error 13)".
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"
#include "util/result.hpp"

namespace mirvo::platform {

inline constexpr std::string_view kProductName = "Mirvo";
inline constexpr std::string_view kAutostartArgument = "--autostart";

// Where the running program lives; injectable for tests.
using ExecutablePath = std::function<Result<std::filesystem::path>()>;
// A folder resolved at each call (it can depend on the environment).
using FolderPath = std::function<Result<std::filesystem::path>()>;

// The canonical path of the running executable (/proc/self/exe resolved).
Result<std::filesystem::path> current_executable();

// The content of the XDG autostart entry, lines ending in LF:
//   [Desktop Entry]
//   Type=Application
//   Name=Mirvo
//   Exec="<program>" --autostart
// The program's path is quoted and escaped as the Desktop Entry rules ask.
std::string desktop_entry(const std::filesystem::path& program);

// The content of the launch-agent property list: twelve lines joined by LF, no LF
// after the last; values escaped as XML text (&, <, >).
std::string launch_agent_plist(const std::filesystem::path& program);

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is set to an absolute path,
// otherwise $HOME/.config/autostart; "unknown path" without a home folder.
Result<std::filesystem::path> xdg_autostart_folder();

// `folder`/Mirvo.desktop holding desktop_entry(). The default folder is
// xdg_autostart_folder().
std::unique_ptr<Autostart> make_xdg_autostart(FolderPath folder = xdg_autostart_folder,
                                              ExecutablePath program = current_executable);

// `home`/Library/LaunchAgents/Mirvo.plist holding launch_agent_plist().
std::unique_ptr<Autostart> make_launch_agent_autostart(std::filesystem::path home,
                                                       ExecutablePath program = current_executable);

}  // namespace mirvo::platform
