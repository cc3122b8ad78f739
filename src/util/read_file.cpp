/*
 * Reads a file or an open descriptor to its end in 64 KiB pieces, turning each system failure into
 * an error value that names the path. read_whole_file opens and checks the file, OpenFile closes
 * the descriptor on every return, and the open descriptor is then handed to read_to_end.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "util/os_error.hpp"

namespace mirvo {

namespace {

std::string at_path(std::string_view what, std::string_view path) {
  return std::string(what) + " at path \"" + std::string(path) + "\"";
}

std::string failure(int error, std::string_view path) { return at_path(os_error_text(error), path); }

// Closes the descriptor when the read is over, however it ends.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_to_end(int fd, std::string_view path) {
  std::string content;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    // A read of 0 bytes ends the loop; a negative result from EINTR is tried again, and any other
    // errno drops what was read and fails.
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return content;
    if (n > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return fail(failure(errno, path));
    }
  }
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type checks below then
  // refuse it.
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(failure(errno, path.native()));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(failure(errno, path.native()));
  if (S_ISDIR(info.st_mode)) return fail(failure(EISDIR, path.native()));
  if (!S_ISREG(info.st_mode)) return fail(at_path("Not a regular file", path.native()));
  return read_to_end(file.get(), path.native());
}

}  // namespace mirvo
