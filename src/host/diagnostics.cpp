#include "host/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/linux/unique_fd.hpp"
#include "util/build_target.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace mirvo::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoLog = "Ingen Mirvo-log blev fundet.";
constexpr std::string_view kUnreadableLog = "Kunne ikke læse Mirvo-loggen.";
constexpr std::string_view kRule = "==============================";

using platform::linux_backend::UniqueFd;

// Closes the descriptor and reports the close's own failure (a late write error shows here).
Result<void> close_checked(UniqueFd fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

Result<UniqueFd> open_file(const fs::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

// Writes all bytes, continuing after partial writes and interruptions.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // mode 0777, reduced by the umask
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

// Creates or replaces a file's whole content (mode 0666, reduced by the umask).
Result<void> write_whole_file(const fs::path& path, std::string_view content) {
  auto fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fail(fd.error());
  if (auto written = write_all(fd->get(), content); !written) return written;
  return close_checked(std::move(*fd));
}

Result<std::string> read_whole_file(const fs::path& path) {
  auto fd = open_file(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string read_log_text(const fs::path& log_path) {
  if (!path_exists(log_path)) return std::string(kNoLog);
  auto text = read_whole_file(log_path);
  if (!text || !utf8::is_valid(*text)) return std::string(kUnreadableLog);
  return std::move(*text);
}

}  // namespace

Result<fs::path> onboarding_file_path(const platform::AppFolders& folders) {
  auto dir = folders.app_data_dir();
  if (!dir) return fail(dir.error());
  return *dir / kOnboardingFileName;
}

bool has_completed_onboarding(const platform::AppFolders& folders) {
  const auto path = onboarding_file_path(folders);
  return path && path_exists(*path);
}

Result<void> complete_onboarding(const platform::AppFolders& folders, std::ostream& out) {
  const auto path = onboarding_file_path(folders);
  if (!path) return fail(path.error());
  if (path->has_parent_path()) {
    if (auto created = create_folders(path->parent_path()); !created) return created;
  }
  if (auto written = write_whole_file(*path, "completed"); !written) return written;
  out << "Onboarding completed\n" << std::flush;
  return {};
}

std::string diagnostic_log_line(const std::tm& local_time, std::string_view message) {
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
  std::string line;
  line.reserve(n + 3 + message.size() + 1);
  line.append(stamp, n).append(" | ").append(message).push_back('\n');
  return line;
}

Result<void> write_diagnostic_log(const platform::AppFolders& folders, std::string_view message) {
  const auto dir = folders.app_log_dir();
  if (!dir) return fail(dir.error());
  if (auto created = create_folders(*dir); !created) return created;
  auto fd = open_file(*dir / kLogFileName, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) return fail(fd.error());

  ::tzset();  // follow a change of the local time zone while the program runs
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return fail(os_error_text(errno));
  // One write per line: with O_APPEND the kernel places the whole line at the end of the
  // file atomically. Only a failing disk splits it, and that is reported.
  if (auto written = write_all(fd->get(), diagnostic_log_line(local, message)); !written) return written;
  return close_checked(std::move(*fd));
}

std::string compose_diagnostic_report(std::string_view version, std::string_view log_text) {
  std::string report;
  report.append("MIRVO FEJLRAPPORT\n").append(kRule).append("\n");
  report.append("Mirvo-version: ").append(version).append("\n");
  report.append("Operativsystem: ").append(build_target::kOsName).append("\n");
  report.append("Arkitektur: ").append(build_target::kArchName).append("\n");
  report.append(kRule).append("\n\n");
  report.append("DIAGNOSTIC LOG\n").append(kRule).append("\n");
  report.append(log_text);
  return report;
}

Result<std::string> export_diagnostic_report(const platform::AppFolders& folders, std::string_view version) {
  const auto log_dir = folders.app_log_dir();
  if (!log_dir) return fail(log_dir.error());
  const std::string report = compose_diagnostic_report(version, read_log_text(*log_dir / kLogFileName));

  const auto downloads = folders.download_dir();
  if (!downloads) return fail(downloads.error());
  const fs::path report_path = *downloads / kReportFileName;
  if (auto written = write_whole_file(report_path, report); !written) return fail(written.error());
  return utf8::decode_lossy(report_path.native());
}

}  // namespace mirvo::host
