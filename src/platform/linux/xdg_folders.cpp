#include "platform/linux/xdg_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/read_file.hpp"

namespace mirvo::platform::linux {

namespace fs = std::filesystem;

XdgEnvironment XdgEnvironment::system() {
  return {
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
            !*found->pw_dir)
          return std::nullopt;
        return std::string(found->pw_dir);
      },
  };
}

XdgFolders::XdgFolders(std::string identifier, XdgEnvironment environment)
    : identifier_(std::move(identifier)), environment_(std::move(environment)) {}

std::optional<fs::path> XdgFolders::home() const {
  if (auto value = environment_.variable("HOME"); value && !value->empty()) return fs::path(*value);
  if (auto value = environment_.account_home()) return fs::path(*value);
  return std::nullopt;
}

fs::path XdgFolders::base_dir(const char* name, const fs::path& home, const char* fallback) const {
  // Relative values are invalid by the convention and are ignored.
  if (auto value = environment_.variable(name); value && fs::path(*value).is_absolute()) return fs::path(*value);
  return home / fallback;
}

Result<fs::path> XdgFolders::app_data_dir() const {
  const auto home_dir = home();
  if (!home_dir) return fail(kUnknownPath);
  return base_dir("XDG_DATA_HOME", *home_dir, ".local/share") / identifier_;
}

Result<fs::path> XdgFolders::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return fail(data.error());
  return *data / "logs";
}

Result<fs::path> XdgFolders::download_dir() const {
  const auto home_dir = home();
  if (!home_dir) return fail(kUnknownPath);
  // A file that cannot be read (missing, a folder, unreadable) names no folder.
  const auto text = read_whole_file(base_dir("XDG_CONFIG_HOME", *home_dir, ".config") / "user-dirs.dirs");
  if (text)
    if (auto dir = parse_download_dir(*text, *home_dir)) return *dir;
  return *home_dir / "Downloads";
}

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Undoes the shell quoting of a value: surrounding double quotes, backslash escapes.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

std::optional<fs::path> parse_download_dir(std::string_view user_dirs, const fs::path& home) {
  std::optional<fs::path> result;
  while (!user_dirs.empty()) {
    const auto end = user_dirs.find('\n');
    std::string_view line = trim_blanks(user_dirs.substr(0, end));
    user_dirs = end == std::string_view::npos ? std::string_view{} : user_dirs.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != "XDG_DOWNLOAD_DIR") continue;
    const std::string value = unquote(trim_blanks(line.substr(eq + 1)));
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      std::string rest = value.substr(kHome.size());
      while (rest.starts_with('/')) rest.erase(0, 1);
      result = rest.empty() ? home : home / rest;
    } else if (value.starts_with('/')) {
      result = fs::path(value);
    }
    // The last usable assignment wins, as when the file is sourced by a shell.
  }
  return result;
}

}  // namespace mirvo::platform::linux
