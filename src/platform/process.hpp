#pragma once
// Running a child program to its end.
#include <string>
#include <vector>

#include "util/result.hpp"

namespace mirvo::platform {

struct ProcessOutcome {
  int wait_status = 0;  // as waitpid(2) reports it
  std::string standard_output;
  std::string standard_error;

  bool success() const;            // exited with code 0
  bool exited() const;             // ended by exit (not by a signal)
  int exit_code() const;           // valid when exited()
  int terminating_signal() const;  // valid when !exited()
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts `program` (a bare name found through PATH, or a path) with `arguments`
  // (not including the program name), environment and working directory inherited,
  // standard input empty, both outputs captured in full; waits for the end. No time-out.
  // Errors: "nul byte found in provided data" for an argument holding NUL (nothing is
  // started); otherwise the system's description, e.g. "No such file or directory (os error 2)".
  virtual Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

}  // namespace mirvo::platform
