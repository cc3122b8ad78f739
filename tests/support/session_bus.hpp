#pragma once
// A private D-Bus session bus for one test process, and a StatusNotifier watcher on
// it (tests/support/tray_probe.py) so that tray icons register as on a desktop.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvo::test {

namespace detail {

// Starts argv with stdout on a pipe (and stderr on `err_fd` when given); returns the
// pid and the read end.
inline pid_t spawn_reading(const std::vector<std::string>& args, int& out_fd, int err_fd = -1) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  out_fd = fds[0];
  return pid;
}

inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

inline void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
  }
}

}  // namespace detail

class SessionBus {
 public:
  SessionBus() {
    int fd;
    pid_ = detail::spawn_reading({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, fd);
    address_ = detail::read_line(fd);
    close(fd);
    if (address_.empty()) {
      detail::stop(pid_);
      throw std::runtime_error("dbus-daemon did not start");
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~SessionBus() { detail::stop(pid_); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

inline std::string tray_probe_path() { return std::string(MIRVO_SOURCE_DIR) + "/tests/support/tray_probe.py"; }

// Runs the StatusNotifier watcher on the current session bus until destroyed.
class TrayWatcher {
 public:
  TrayWatcher() {
    pid_ = detail::spawn_reading({"/usr/bin/python3", tray_probe_path(), "watcher"}, fd_);
    if (detail::read_line(fd_) != "ready") {
      detail::stop(pid_);
      throw std::runtime_error("tray watcher did not start");
    }
  }
  ~TrayWatcher() {
    detail::stop(pid_);
    if (fd_ >= 0) close(fd_);
  }
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// What a helper script answered: its exit status and both outputs.
struct ProbeResult {
  int status;
  std::string output;
  std::string error;
};

// Runs a Python script of the tests with Debian's interpreter (whose modules the
// tests rely on); answers its exit status and both outputs.
inline ProbeResult run_python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", script};
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard error goes to an unlinked file, so neither output can block the other.
  char name[] = "/tmp/mirvo-probe-XXXXXX";
  const int err = mkstemp(name);
  unlink(name);
  int fd;
  pid_t pid = detail::spawn_reading(argv, fd, err);
  std::string out;
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) out.append(buffer.data(), static_cast<size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string error;
  lseek(err, 0, SEEK_SET);
  while ((n = read(err, buffer.data(), buffer.size())) > 0) error.append(buffer.data(), static_cast<size_t>(n));
  close(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, error};
}

// Runs tray_probe.py with arguments.
inline ProbeResult tray_probe(const std::vector<std::string>& args) { return run_python(tray_probe_path(), args); }

}  // namespace mirvo::test
