#pragma once
// Runs child programs with posix_spawnp: the program is found through PATH, the
// environment and working directory are inherited, standard input reads from
// /dev/null, and standard output and standard error are read side by side until
// both end, so a child that fills both pipes never blocks.
#include "platform/process.hpp"

namespace mirvo::platform::linux {

class SpawnProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace mirvo::platform::linux
