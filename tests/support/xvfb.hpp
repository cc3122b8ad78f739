#pragma once
// A private X server for one test process: Xvfb picks a free display number and
// tells it through -displayfd, so tests can run in parallel.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "support/child_process.hpp"

namespace mirvo::test {

class Xvfb {
 public:
  // `screen` is the first screen's WIDTHxHEIGHTxDEPTH.
  explicit Xvfb(std::vector<std::string> extra_args = {}, const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    platform::linux::UniqueFd number_in(fds[0]), number_out(fds[1]);
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(number_out.get()), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    server_ = ChildProcess(args, {.keep = {number_out.get()}});
    number_out.reset();
    const std::string number = read_line(number_in.get());
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }

  // ":N", for XOpenDisplay or the DISPLAY variable.
  const std::string& display() const { return display_; }

  // Points DISPLAY at this server for the rest of the process.
  void export_display() const { setenv("DISPLAY", display_.c_str(), 1); }

 private:
  ChildProcess server_;
  std::string display_;
};

}  // namespace mirvo::test
