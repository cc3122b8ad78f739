#pragma once
// The processes a test starts, ending with the test however it ends.
//
// A child leads a process group of its own, and ending the child ends its whole group:
// what it started in turn goes with it (web processes, the office behind its launcher,
// the services a bus starts on demand). Beyond its owner's destructor:
// - the kernel kills the child when the thread that started it ends (PR_SET_PDEATHSIG),
//   so long-lived children are started from the test's main thread;
// - the test process adopts the orphans among its descendants (PR_SET_CHILD_SUBREAPER),
//   so a process whose parent went away or forked it off stays in the test's process
//   tree, all of which ctest kills when the test times out;
// - exit() (Xlib's default error handler calls it) kills every descendant first, and a
//   fatal signal every group still running.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/read_file.hpp"

extern char** environ;

namespace mirvo::test {

using namespace std::chrono_literals;

// How a child is started: its standard streams (-1: /dev/null), descriptors it keeps
// under their own numbers (it inherits no other), variables added to its environment,
// and how long its group may take to end on SIGTERM before it is killed (0: killed at once).
struct ChildOptions {
  int in = -1;
  int out = -1;
  int err = -1;
  std::vector<int> keep{};
  std::vector<std::pair<std::string, std::string>> env{};
  std::chrono::milliseconds grace = 5s;
};

namespace detail {

// The process groups started and not ended yet, for exit() and fatal signals. It stands
// for the process's own children, so it is process-wide; atomics, so that a signal
// handler may read it.
inline std::array<std::atomic<pid_t>, 64> live_groups{};
// The process that tracks them: a forked copy of it that has not started another
// program yet inherits its exit handler and signal handlers, which must leave them be.
inline std::atomic<pid_t> tracking_process{0};

inline void track_group(pid_t group) {
  for (auto& slot : live_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

inline void untrack_group(pid_t group) {
  for (auto& slot : live_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Async-signal-safe.
inline void kill_live_groups() {
  if (::getpid() != tracking_process) return;
  for (auto& slot : live_groups)
    if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
}

// Every running process below `root` (the ended ones that wait to be reaped left out).
inline std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // {pid, parent}
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      // A process that ends between the listing, the open and the read is not there.
      const auto read = read_whole_file(std::string("/proc/") + entry->d_name + "/stat");
      if (!read) continue;
      const std::string& stat = *read;
      // "pid (name) state ppid ...": the name may hold anything, so read from its end.
      const auto name_end = stat.rfind(')');
      if (name_end == std::string::npos || name_end + 4 >= stat.size()) continue;
      const char state = stat[name_end + 2];
      if (state == 'Z' || state == 'X') continue;
      parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(std::atol(stat.c_str() + name_end + 4)));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> below{root};
  for (std::size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == below[i]) below.push_back(pid);
  below.erase(below.begin());
  return below;
}

inline void kill_all_descendants() {
  if (::getpid() != tracking_process) return;
  kill_live_groups();
  for (int round = 0; round < 200; ++round) {
    const auto left = descendants(::getpid());
    if (left.empty()) return;
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

inline void on_fatal_signal(int signal) {
  kill_live_groups();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Once per process, before its first child.
inline void adopt_orphans_and_clean_up_at_exit() {
  static const bool done = [] {
    tracking_process = ::getpid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::atexit(kill_all_descendants);
    // Only where nothing else handles the signal (a runtime that uses it keeps it).
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      struct sigaction old {};
      if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_fatal_signal;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)done;
}

// Reaps the members of `group` that are this process's children until none is left.
inline bool group_gone(pid_t group, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace detail

// A line read from `fd` up to its line break or end (without the break).
inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Everything read from `fd` up to its end.
inline std::string read_all(int fd) {
  std::string out;
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buffer.data(), static_cast<std::size_t>(n));
  return out;
}

class ChildProcess {
 public:
  ChildProcess() = default;

  // Starts `argv` (its first word looked up in PATH); throws when it cannot fork.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {})
      : grace_(options.grace) {
    detail::adopt_orphans_and_clean_up_at_exit();
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& [name, value] : options.env) replaced = replaced || entry.starts_with(name + "=");
      if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : options.env) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(null);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
      ::dup2(options.in >= 0 ? options.in : null, STDIN_FILENO);
      ::dup2(options.out >= 0 ? options.out : null, STDOUT_FILENO);
      ::dup2(options.err >= 0 ? options.err : null, STDERR_FILENO);
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      for (const int fd : options.keep) ::fcntl(fd, F_SETFD, 0);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so that it holds before either side goes on
    ::close(null);
    detail::track_group(pid_);
  }

  ~ChildProcess() { end(); }
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), grace_(other.grace_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      end();
      pid_ = std::exchange(other.pid_, -1);
      grace_ = other.grace_;
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Its exit code, or 128 + the signal that ended it; nothing while it runs. An ended
  // child is reaped only by end(), so that its number (its group's too) is not reused.
  std::optional<int> exit_code() const {
    if (pid_ <= 0) return std::nullopt;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
      return std::nullopt;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }

  bool running() const { return pid_ > 0 && !exit_code(); }

  // Its process number, which is also its group's; -1 once ended.
  pid_t pid() const { return pid_; }

  // The exit code once it has ended, or nothing when it does not end within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto code = exit_code()) return code;
      if (pid_ <= 0 || std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Ends the child's group (SIGTERM, SIGKILL for what is left after the grace) and waits
  // until all of it has gone.
  void end() {
    if (pid_ <= 0) return;
    const pid_t group = std::exchange(pid_, -1);
    bool gone = false;
    if (grace_ > 0ms) {
      ::kill(-group, SIGTERM);
      gone = detail::group_gone(group, grace_);
    }
    if (!gone) {
      ::kill(-group, SIGKILL);
      detail::group_gone(group, 10s);
    }
    detail::untrack_group(group);
  }

 private:
  pid_t pid_ = -1;
  std::chrono::milliseconds grace_ = 5s;
};

}  // namespace mirvo::test
