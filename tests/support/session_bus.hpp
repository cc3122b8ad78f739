#pragma once
// A private D-Bus session bus for one test process, and a StatusNotifier watcher on
// it (tests/support/tray_probe.py) so that tray icons register as on a desktop.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "support/child_process.hpp"

namespace mirvo::test {

namespace detail {

// Starts `argv` with its standard output on a pipe and answers the pipe's read end;
// standard error goes to `err` (-1: /dev/null).
inline platform::linux::UniqueFd start_reading(ChildProcess& child, const std::vector<std::string>& argv,
                                               int err = -1) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  platform::linux::UniqueFd in(fds[0]), out(fds[1]);
  child = ChildProcess(argv, {.out = out.get(), .err = err});
  return in;
}

}  // namespace detail

class SessionBus {
 public:
  SessionBus() {
    const auto out = detail::start_reading(daemon_, {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    address_ = read_line(out.get());
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  const std::string& address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

inline std::string tray_probe_path() { return std::string(MIRVO_SOURCE_DIR) + "/tests/support/tray_probe.py"; }

// Runs the StatusNotifier watcher on the current session bus until destroyed.
class TrayWatcher {
 public:
  TrayWatcher() {
    // The pipe stays open: the watcher goes on printing each item that registers.
    out_ = detail::start_reading(watcher_, {"/usr/bin/python3", tray_probe_path(), "watcher"});
    if (read_line(out_.get()) != "ready") throw std::runtime_error("tray watcher did not start");
  }

 private:
  ChildProcess watcher_;
  platform::linux::UniqueFd out_;
};

// What a helper script answered: its exit code (128 + the signal that ended it) and
// both outputs.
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
  platform::linux::UniqueFd err(mkostemp(name, O_CLOEXEC));
  unlink(name);
  ChildProcess child;
  const auto out = detail::start_reading(child, argv, err.get());
  ProbeResult result{0, read_all(out.get()), ""};
  result.status = child.wait(std::chrono::hours(1)).value_or(-1);
  child.end();
  lseek(err.get(), 0, SEEK_SET);
  result.error = read_all(err.get());
  return result;
}

// Runs tray_probe.py with arguments.
inline ProbeResult tray_probe(const std::vector<std::string>& args) { return run_python(tray_probe_path(), args); }

}  // namespace mirvo::test
