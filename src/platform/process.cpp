/*
 * Reads the exit code or signal out of a waitpid status with the standard wait macros.
 */
#include "platform/process.hpp"

#include <sys/wait.h>

namespace mirvo::platform {

bool ProcessOutcome::success() const { return exited() && exit_code() == 0; }
bool ProcessOutcome::exited() const { return WIFEXITED(wait_status); }
int ProcessOutcome::exit_code() const { return WEXITSTATUS(wait_status); }
// Answers 0 when the child was not ended by a signal.
int ProcessOutcome::terminating_signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

}  // namespace mirvo::platform
