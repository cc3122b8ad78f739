#pragma once
// A private X server for one test process: Xvfb picks a free display number and
// tells it through -displayfd, so tests can run in parallel.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvo::test {

class Xvfb {
 public:
  // `screen` is the first screen's WIDTHxHEIGHTxDEPTH.
  explicit Xvfb(std::vector<std::string> extra_args = {}, const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(fds[0]);
      const int fd = dup(fds[1]);  // without O_CLOEXEC, so Xvfb keeps it
      const std::string fd_text = std::to_string(fd);
      std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                       screen, "-nolisten",  "tcp",   "-noreset"};
      args.insert(args.end(), extra_args.begin(), extra_args.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
      stop();
      throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for XOpenDisplay or the DISPLAY variable.
  const std::string& display() const { return display_; }

  // Points DISPLAY at this server for the rest of the process.
  void export_display() const { setenv("DISPLAY", display_.c_str(), 1); }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace mirvo::test
