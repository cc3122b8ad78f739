#include "host/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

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

using platform::linux::UniqueFd;

// Closes the descriptor and reports the close's own failure (a late write error shows here).
Result<void> close_checked(UniqueFd fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

// Opens a file of ours for writing (0666 as reduced by the mask when it is created).
// Only a regular file is written to, and the open never waits: a FIFO in its place,
// with or without a reader, or a device, is refused with "<name> er ikke en almindelig
// fil" (a link is followed, as to any file).
Result<UniqueFd> open_for_writing(const fs::path& path, int flags) {
  const std::string refused = path.filename().string() + " er ikke en almindelig fil";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return fail(refused);
  UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return fail(errno == ENXIO ? refused : os_error_text(errno));  // ENXIO: a FIFO without a reader
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(refused);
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
  auto fd = open_for_writing(path, O_CREAT | O_TRUNC);
  if (!fd) return fail(fd.error());
  if (auto written = write_all(fd->get(), content); !written) return written;
  return close_checked(std::move(*fd));
}

bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The report is written to a new file beside it, under a name of its own, and takes the
// report's name only when it is whole. An earlier report therefore stays as it was when
// the export fails, and a link or hard link in the report's place is replaced itself,
// never written through.
class ReportDraft {
 public:
  static Result<ReportDraft> create(const fs::path& folder) {
    for (int attempt = 0;; ++attempt) {
      fs::path path = folder / (std::string(kReportDraftPrefix) + random_letters() + std::string(kReportDraftSuffix));
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd) return ReportDraft(std::move(path), std::move(fd));
      if (errno != EEXIST || attempt == 100) return fail(os_error_text(errno));
    }
  }

  ReportDraft(ReportDraft&& other) noexcept
      : path_(std::exchange(other.path_, fs::path{})), fd_(std::move(other.fd_)) {}
  ReportDraft& operator=(ReportDraft&&) = delete;
  ~ReportDraft() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }

  // Puts the content on the disk, then gives the draft the report's name.
  Result<void> commit(const fs::path& report) {
    if (::fsync(fd_.get()) != 0) return fail(os_error_text(errno));
    if (auto closed = close_checked(std::move(fd_)); !closed) return closed;
    if (::rename(path_.c_str(), report.c_str()) != 0) return fail(os_error_text(errno));
    path_.clear();
    return {};
  }

 private:
  ReportDraft(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  static std::string random_letters() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device source;
    std::string suffix(kReportDraftRandomLength, '0');
    for (char& c : suffix) c = kDigits[source() % 36];
    return suffix;
  }

  fs::path path_;
  UniqueFd fd_;
};

constexpr std::size_t kCopyChunk = 256 * 1024;

// How far the log could be copied.
enum class LogCopy { whole, unreadable };

// Copies the log in chunks, checking on the way that it is UTF-8 text. Only what the log
// holds when the copy starts goes in; a line appended meanwhile is left out. Only a
// failing write to `out` is an error: a log that cannot be read is answered as such.
Result<LogCopy> copy_log(const fs::path& log_path, int out) {
  // Non-blocking, so a pipe in the log's place cannot hold the export up.
  UniqueFd in(::open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return LogCopy::unreadable;

  utf8::Validator text;
  std::vector<char> buffer(kCopyChunk);
  for (auto left = static_cast<std::uint64_t>(info.st_size); left > 0;) {
    const ssize_t n = ::read(in.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LogCopy::unreadable;
    if (n == 0) break;  // the log got shorter meanwhile
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (!text.feed(chunk)) return LogCopy::unreadable;
    if (auto written = write_all(out, chunk); !written) return fail(written.error());
    left -= static_cast<std::uint64_t>(n);
  }
  return text.finished_valid() ? LogCopy::whole : LogCopy::unreadable;
}

// Writes the report into the draft: the header, then the log or a fallback text in its
// place. A log found unreadable part way through is dropped again from the draft.
Result<void> write_report(int out, std::string_view version, const fs::path& log_path) {
  const std::string header = compose_diagnostic_report(version, "");
  if (auto written = write_all(out, header); !written) return written;
  if (!path_exists(log_path)) return write_all(out, kNoLog);
  const auto copied = copy_log(log_path, out);
  if (!copied) return fail(copied.error());
  if (*copied == LogCopy::whole) return {};
  const auto header_end = static_cast<off_t>(header.size());
  if (::ftruncate(out, header_end) != 0 || ::lseek(out, header_end, SEEK_SET) < 0) return fail(os_error_text(errno));
  return write_all(out, kUnreadableLog);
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
  auto fd = open_for_writing(*dir / kLogFileName, O_CREAT | O_APPEND);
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
  const auto downloads = folders.download_dir();
  if (!downloads) return fail(downloads.error());

  auto draft = ReportDraft::create(*downloads);
  if (!draft) return fail(draft.error());
  if (auto written = write_report(draft->fd(), version, *log_dir / kLogFileName); !written)
    return fail(written.error());
  const fs::path report_path = *downloads / kReportFileName;
  if (auto committed = draft->commit(report_path); !committed) return fail(committed.error());
  return utf8::decode_lossy(report_path.native());
}

}  // namespace mirvo::host
