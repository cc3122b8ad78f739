// The shell's end of the program, seen from outside: exit codes, a failed setup and
// a restart that starts the program again with the same arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/shell_harness.hpp"
#include "platform/linux/process_runner.hpp"

namespace mirvo::test {
namespace {

class ShellProcessTest : public ::testing::Test, public ShellEnvironment {
 protected:
  platform::ProcessOutcome probe(const std::vector<std::string>& args) {
    auto outcome = runner_.run(MIRVO_SHELL_PROBE, args);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : platform::ProcessOutcome{};
  }
  platform::linux::SpawnProcessRunner runner_;
};

TEST_F(ShellProcessTest, PageEndsTheProgramWithTheCodeItAsks) {
  for (int code : {0, 7}) {
    const auto outcome = probe({"exit", std::to_string(code)});
    ASSERT_TRUE(outcome.exited()) << outcome.standard_error;
    EXPECT_EQ(outcome.exit_code(), code) << outcome.standard_error;
  }
}

TEST_F(ShellProcessTest, FailedSetupReportsAndEndsWith101) {
  const auto outcome = probe({"setup-fail"});
  ASSERT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.exit_code(), 101);
  EXPECT_NE(
      outcome.standard_error.find("Failed to setup app: error encountered during setup hook: tray icon missing\n"),
      std::string::npos)
      << outcome.standard_error;
}

TEST_F(ShellProcessTest, NoDisplayFailsTheBuildWith101) {
  ScopedEnv no_display("DISPLAY", std::nullopt), no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const auto outcome = probe({"exit", "0"});
  ASSERT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.exit_code(), 101);
  EXPECT_NE(outcome.standard_error.find("error while running application: failed to initialise GTK: cannot open "
                                        "the display"),
            std::string::npos)
      << outcome.standard_error;
}

TEST_F(ShellProcessTest, RestartStartsTheProgramAgainWithTheSameArguments) {
  const auto marker = (home_ / "marker").string();
  const auto outcome = probe({"restart", marker, "--autostart", "two words"});
  ASSERT_TRUE(outcome.exited()) << outcome.standard_error;
  EXPECT_EQ(outcome.exit_code(), 0) << outcome.standard_error;
  // The second start writes its line, then ends by itself.
  // Page storage written by the first start is there for the second.
  const std::string expected = "first stored=null restart " + marker +
                               " --autostart two words\nsecond stored=\"from mirvo://localhost\" restart " + marker +
                               " --autostart two words\n";
  std::string got;
  for (int i = 0; i < 300 && got != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = read_file(marker);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace mirvo::test
