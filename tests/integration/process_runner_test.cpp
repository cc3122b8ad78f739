/*
 * Integration tests that run real programs through SpawnProcessRunner and check the ProcessOutcome
 * it returns: exit code or ending signal, the captured standard output and error, and the error
 * text when a program cannot be started. The fixture's Run expects a value and hands back an
 * outcome with wait status -1 otherwise, so the test's own checks still run; Shell wraps a script
 * in "sh -c". Tests that need a helper write a script into the fixture's temporary folder and put
 * that folder on PATH for their scope through ScopedEnv. The rest check what the child gets from
 * this process: environment, working directory, standard input, descriptors and signal state.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/process_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
using platform::ProcessOutcome;
using platform::linux::SpawnProcessRunner;
namespace fs = std::filesystem;

namespace {

class ProcessRunnerTest : public ::testing::Test {
 protected:
  // A run that fails to start is only a non-fatal expectation; the placeholder {-1, {}, {}} lets
  // later checks fail instead of value() throwing.
  ProcessOutcome Run(const std::string& program, const std::vector<std::string>& arguments) {
    auto result = runner.run(program, arguments);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(ProcessOutcome{-1, {}, {}});
  }
  ProcessOutcome Shell(const std::string& script) { return Run("sh", {"-c", script}); }
  // Puts the test's folder first so its scripts win, while sh, printf and the like still resolve;
  // with PATH unset it falls back to /usr/bin:/bin, so "/t/bin" and "/usr/bin" give
  // "/t/bin:/usr/bin".
  std::string PathWith(const fs::path& dir) {
    const char* old = std::getenv("PATH");
    return dir.string() + ":" + (old ? old : "/usr/bin:/bin");
  }

  SpawnProcessRunner runner;
  test::TempDir tmp;
};

TEST_F(ProcessRunnerTest, ReportsExitCodeAndBothOutputs) {
  // Standard error gets no trailing newline, so exact equality also shows that nothing is added or
  // trimmed.
  const auto outcome = Shell("printf 'to out\\n'; printf 'to err' >&2; exit 3");
  EXPECT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.exit_code(), 3);
  EXPECT_FALSE(outcome.success());
  EXPECT_EQ(outcome.standard_output, "to out\n");
  EXPECT_EQ(outcome.standard_error, "to err");
}

TEST_F(ProcessRunnerTest, SuccessIsExitCodeZero) {
  const auto outcome = Run("true", {});
  EXPECT_TRUE(outcome.success());
  // A normal exit with code 0 has raw wait status 0.
  EXPECT_EQ(outcome.wait_status, 0);
}

TEST_F(ProcessRunnerTest, ReportsTheEndBySignal) {
  // $$ is the shell's own process id, so the shell kills itself; bytes written before the kill
  // must still be captured.
  const auto outcome = Shell("printf partial >&2; kill -KILL $$");
  EXPECT_FALSE(outcome.exited());
  EXPECT_EQ(outcome.terminating_signal(), SIGKILL);
  EXPECT_EQ(outcome.standard_error, "partial");
}

TEST_F(ProcessRunnerTest, ArgumentsArriveByteForByte) {
  // An empty argument, quotes, backslashes, $ and backticks, line breaks, an option-like "-e" and
  // raw high bytes: any shell interpretation or re-quoting on the way would change at least one of
  // them.
  const std::vector<std::string> arguments = {"",
                                              "two words",
                                              "\"quoted\" 'single'",
                                              "back\\slash $HOME `x`",
                                              "line\nbreak\r\n",
                                              "-e",
                                              "\xC3\xA6\xF0\x9F\x98\x80",
                                              "\xFF\xFE"};
  // The script ends each argument with a NUL byte; a NUL cannot occur inside an argument, so the
  // boundaries are unambiguous, the empty argument included.
  const auto program =
      test::write_script(tmp / "bin", "mirvo-echo-args", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done");
  test::ScopedEnv path("PATH", PathWith(tmp / "bin"));
  const auto outcome = Run("mirvo-echo-args", arguments);
  std::string expected;
  for (const auto& a : arguments) expected += a + '\0';
  EXPECT_EQ(outcome.standard_output, expected);
}

TEST_F(ProcessRunnerTest, RunsAProgramGivenByPath) {
  // A name with a slash is run as that path rather than looked up on PATH.
  const auto outcome = Run("/bin/sh", {"-c", "printf ok"});
  EXPECT_EQ(outcome.standard_output, "ok");
}

TEST_F(ProcessRunnerTest, StandardInputIsEmptyEvenWhenOursIsNot) {
  // Put a pipe with data on our own standard input; the child must not see it.
  int fds[2];
  // Our own standard input becomes a pipe holding four bytes whose write end is closed; the
  // original is kept through dup and put back after the run. A child that inherited it would print
  // "leak".
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "leak", 4), 4);
  ::close(fds[1]);
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  const auto outcome = Run("cat", {});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_TRUE(outcome.success());
  EXPECT_EQ(outcome.standard_output, "");
}

TEST_F(ProcessRunnerTest, InheritsEnvironment) {
  // Non-ASCII bytes and spaces in the value must reach the child unchanged.
  test::ScopedEnv probe("MIRVO_RUNNER_PROBE", "v\xC3\xA6rdi med mellemrum");
  EXPECT_EQ(Shell("printf %s \"$MIRVO_RUNNER_PROBE\"").standard_output, "v\xC3\xA6rdi med mellemrum");
}

TEST_F(ProcessRunnerTest, InheritsWorkingDirectory) {
  test::ScopedCurrentDir cwd(tmp.path());
  // pwd -P prints the physical path, so the expected path is canonicalised too, since the
  // temporary folder may lie below a symbolic link.
  EXPECT_EQ(Run("pwd", {"-P"}).standard_output, fs::canonical(tmp.path()).string() + "\n");
}

TEST_F(ProcessRunnerTest, MissingProgramIsAnOsError) {
  fs::create_directories(tmp / "empty");
  // With PATH holding only an empty folder the lookup fails with ENOENT, reported as the system
  // message plus "(os error 2)".
  test::ScopedEnv path("PATH", (tmp / "empty").string());
  const auto result = runner.run("mirvo-surely-missing", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST_F(ProcessRunnerTest, ProgramWithoutExecutePermissionIsAnOsError) {
  tmp.write("bin/mirvo-not-executable", "#!/bin/sh\nexit 0\n");
  test::ScopedEnv path("PATH", (tmp / "bin").string());
  const auto result = runner.run("mirvo-not-executable", {});
  ASSERT_FALSE(result.has_value());
  // EACCES is reported the same way, with code 13.
  EXPECT_EQ(result.error(), "Permission denied (os error 13)");
}

struct NulCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
};
void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

class NulRefusal : public ProcessRunnerTest, public ::testing::WithParamInterface<NulCase> {};

// The marker script creates a file when run, so its absence shows that the runner refused before
// starting anything.
TEST_P(NulRefusal, NothingIsStarted) {
  const fs::path marker = tmp / "started";
  test::write_script(tmp / "bin", "mirvo-marker", "touch '" + marker.string() + "'");
  test::ScopedEnv path("PATH", PathWith(tmp / "bin"));
  const auto result = runner.run(GetParam().program, GetParam().arguments);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "nul byte found in provided data");
  EXPECT_FALSE(fs::exists(marker));
}

// Strings with an embedded NUL need an explicit length, since a literal alone stops at the NUL: 14
// is the 12 bytes of "mirvo-marker", the NUL and 'x'.
INSTANTIATE_TEST_SUITE_P(Cases, NulRefusal,
                         ::testing::Values(NulCase{"InFirstArgument", "mirvo-marker", {std::string("a\0b", 3), "ok"}},
                                           NulCase{"InLastArgument", "mirvo-marker", {"ok", std::string("\0", 1)}},
                                           NulCase{"InProgramName", std::string("mirvo-marker\0x", 14), {}}),
                         [](const auto& info) { return info.param.name; });

// Every byte of `text` equals the repeating pattern that `yes <word> | head -c N` writes.
bool is_pattern(const std::string& text, const std::string& line) {
  // Byte i must equal line[i % line.size()]; with "stderr\n" (7 bytes), byte 8 must be 't'.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != line[i % line.size()]) return false;
  return true;
}

struct FloodCase {
  const char* name;
  std::string script;
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public ProcessRunnerTest, public ::testing::WithParamInterface<FloodCase> {};

// Each stream gets far more than a pipe holds; reading one stream to its end
// before the other would leave the child blocked forever.
TEST_P(Flood, BothStreamsAreCapturedInFull) {
  // 6000000 and 5000000 bytes are far more than a pipe buffer holds, so a runner that reads one
  // stream to its end first stalls here.
  const auto outcome = Shell(GetParam().script);
  EXPECT_TRUE(outcome.success());
  ASSERT_EQ(outcome.standard_output.size(), 6000000u);
  ASSERT_EQ(outcome.standard_error.size(), 5000000u);
  EXPECT_TRUE(is_pattern(outcome.standard_output, "stdout-line\n"));
  EXPECT_TRUE(is_pattern(outcome.standard_error, "stderr\n"));
}

// All of standard error first, all of standard output first, or both at once; in "Together" the
// wait keeps the shell alive until the background writer ends.
INSTANTIATE_TEST_SUITE_P(
    Orders, Flood,
    ::testing::Values(FloodCase{"ErrorFirst", "yes stderr | head -c 5000000 >&2; yes stdout-line | head -c 6000000"},
                      FloodCase{"OutputFirst", "yes stdout-line | head -c 6000000; yes stderr | head -c 5000000 >&2"},
                      FloodCase{"Together",
                                "yes stderr | head -c 5000000 >&2 & yes stdout-line | head -c 6000000; wait"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProcessRunnerTest, KeepsReadingOneStreamAfterTheOtherEnds) {
  // exec 1>&- closes standard output at once, so that stream ends first; "late" arrives on
  // standard error 0.2 s later and must still be read.
  const auto outcome = Shell("exec 1>&-; sleep 0.2; printf late >&2");
  EXPECT_EQ(outcome.standard_output, "");
  EXPECT_EQ(outcome.standard_error, "late");
}

// The descriptors that a child of this process inherits besides 0, 1 and 2.
std::set<int> inheritable_descriptors() {
  std::set<int> fds;
  // A descriptor closed between listing and fcntl makes F_GETFD fail and is skipped, as are 0, 1
  // and 2.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

TEST_F(ProcessRunnerTest, ChildInheritsNoDescriptorOfTheRunner) {
  // Descriptors that this process itself leaves inheritable would reach any child, so only those
  // beyond them count against the runner.
  const std::set<int> ours = inheritable_descriptors();
  // The shell's glob opens one folder descriptor of its own while it lists.
  const auto outcome = Shell("cd /proc/$$/fd && for f in *; do printf '%s\\n' \"$f\"; done");
  std::istringstream lines(outcome.standard_output);
  std::set<int> extra;
  for (std::string line; std::getline(lines, line);) {
    const int fd = std::stoi(line);
    if (fd > 2 && !ours.contains(fd)) extra.insert(fd);
  }
  EXPECT_LE(extra.size(), 1u) << outcome.standard_output;
}

// Reads a hexadecimal signal mask line ("SigIgn:", "SigBlk:") of /proc/self/status.
unsigned long long signal_mask(const std::string& status, const std::string& key) {
  // A missing key yields all bits set, so the checks below fail rather than pass; stoull skips the
  // tab after the key and reads the hexadecimal mask.
  const auto at = status.find(key);
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + key.size()), nullptr, 16);
}

// The program ignores SIGXFSZ, and a library in it may ignore SIGPIPE; its children start
// with both at their default action.
TEST_F(ProcessRunnerTest, ChildStartsWithSigpipeAndSigxfszDefaultAndNothingBlocked) {
  // Ignored dispositions and a blocked mask both survive exec, so the child would start with them
  // unless the runner resets them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {
  }, old_xfsz{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_xfsz), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  const auto outcome = Run("cat", {"/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  const auto ignored = signal_mask(outcome.standard_output, "SigIgn:");
  // Signal n is bit n-1 of the mask: SIGPIPE, 13, is bit 12, the value 0x1000.
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u);
  EXPECT_EQ(signal_mask(outcome.standard_output, "SigBlk:"), 0u);
}

}  // namespace
