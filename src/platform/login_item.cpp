#include "platform/login_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/app_folders.hpp"
#include "util/os_error.hpp"

namespace mirvo::platform {

namespace {

namespace fs = std::filesystem;

// Inside a double-quoted Exec argument, " ` $ and \ are escaped with a backslash;
// a literal % is written %%.
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The escapes of a Desktop Entry string value.
std::string escape_entry_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_xml_text(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool exists_at(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Result<void> write_whole_file(const fs::path& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return fail(os_error_text(error));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// A login item kept as one file in one folder.
class LoginItemFile final : public Autostart {
 public:
  using Content = std::string (*)(const fs::path& program);

  // `create_parents`: also create missing folders above the item's folder.
  LoginItemFile(FolderPath folder, std::string file_name, Content content, ExecutablePath program, bool create_parents)
      : folder_(std::move(folder)),
        file_name_(std::move(file_name)),
        content_(content),
        program_(std::move(program)),
        create_parents_(create_parents) {}

  bool is_enabled() const override {
    const auto folder = folder_();
    return folder && exists_at(*folder / file_name_);
  }

  Result<void> enable() override {
    auto program = program_();
    if (!program) return fail(program.error());
    if (!program->is_absolute()) return fail("The program's path \"" + program->string() + "\" is not absolute");
    struct stat st;
    if (stat(program->c_str(), &st) != 0)
      return fail("The program's path \"" + program->string() + "\" does not exist: " + os_error_text(errno));
    const auto folder = folder_();
    if (!folder) return fail(folder.error());
    if (!exists_at(*folder)) {
      std::error_code ec;
      if (create_parents_ && !fs::exists(folder->parent_path(), ec)) fs::create_directories(folder->parent_path(), ec);
      if (ec) return fail(os_error_text(ec.value()));
      if (mkdir(folder->c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    }
    return write_whole_file(*folder / file_name_, content_(*program));
  }

  Result<void> disable() override {
    const auto folder = folder_();
    if (!folder) return fail(folder.error());
    if (unlink((*folder / file_name_).c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
  }

 private:
  FolderPath folder_;
  std::string file_name_;
  Content content_;
  ExecutablePath program_;
  bool create_parents_;
};

}  // namespace

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path path = fs::canonical("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return path;
}

std::string desktop_entry(const fs::path& program) {
  const std::string exec = quote_exec_argument(program.string()) + " " + std::string(kAutostartArgument);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kProductName) +
         "\n"
         "Exec=" +
         escape_entry_value(exec) + "\n";
}

std::string launch_agent_plist(const fs::path& program) {
  const auto string_element = [](std::string_view value) { return "<string>" + escape_xml_text(value) + "</string>"; };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "  <dict>\n"
         "  <key>Label</key>\n"
         "  " +
         string_element(kProductName) +
         "\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>" +
         string_element(program.string()) + string_element(kAutostartArgument) +
         "</array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "  </dict>\n"
         "</plist>";
}

Result<fs::path> xdg_autostart_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute())
    return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail(kUnknownPath);
  return fs::path(home) / ".config" / "autostart";
}

std::unique_ptr<Autostart> make_xdg_autostart(FolderPath folder, ExecutablePath program) {
  // A new account may have no ~/.config yet; the autostart folder needs it.
  return std::make_unique<LoginItemFile>(std::move(folder), std::string(kProductName) + ".desktop", desktop_entry,
                                         std::move(program), true);
}

std::unique_ptr<Autostart> make_launch_agent_autostart(fs::path home, ExecutablePath program) {
  FolderPath folder = [home = std::move(home)]() -> Result<fs::path> { return home / "Library" / "LaunchAgents"; };
  return std::make_unique<LoginItemFile>(std::move(folder), std::string(kProductName) + ".plist", launch_agent_plist,
                                         std::move(program), false);
}

}  // namespace mirvo::platform
