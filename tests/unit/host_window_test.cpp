/*
 * Checks the main window helpers and app startup against a RecordingShell that journals each
 * window call. The fixture points the shell's folder lookup at a temporary directory. setup_app
 * looks there for the data/onboarding_complete marker to decide whether to show the welcome
 * window. setup_app prints the accessibility line, shows and focuses the window when the marker is
 * absent, and then calls the tray builder passed to it. It stops at the first failure and returns
 * that failure's text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "host/startup.hpp"
#include "host/window_control.hpp"
#include "platform/memory/fixed_folders.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
using namespace mirvo::host;

namespace {

class WindowFixture : public ::testing::Test {
 protected:
  // The shell holds a raw pointer to folders. shell is declared after folders, so it is destroyed
  // first and never points at a dead object.
  void SetUp() override { shell.folders_ = &folders; }
  test::TempDir dir;
  // Needs dir to be built first, which the declaration order makes sure of.
  platform::memory::FixedFolders folders = platform::memory::FixedFolders::under(dir.path());
  test::RecordingShell shell;
};

TEST_F(WindowFixture, ShowRestoresShowsAndFocuses) {
  // A failed unminimize does not stop the show and the focus.
  shell.main_window->fail_on = "unminimize";  // ignored
  ASSERT_TRUE(show_main_window(shell));
  EXPECT_EQ(shell.journal, (std::vector<std::string>{"window.unminimize", "window.show", "window.focus"}));
}

TEST_F(WindowFixture, ShowFailsWithTheShellsTextOrWithoutAWindow) {
  shell.main_window->fail_on = "show";
  EXPECT_EQ(show_main_window(shell).error(), "show failed");
  shell.main_window->fail_on = "focus";
  EXPECT_EQ(show_main_window(shell).error(), "focus failed");
  shell.main_window = nullptr;
  // Without a window the error is a fixed text, not the shell's.
  EXPECT_EQ(show_main_window(shell).error(), "Kunne ikke finde Mirvo-hovedvinduet");
}

TEST_F(WindowFixture, HideSucceedsWithoutAWindowAndFailsWithTheShellsText) {
  ASSERT_TRUE(hide_main_window(shell));
  EXPECT_EQ(shell.journal, (std::vector<std::string>{"window.hide"}));
  shell.main_window->fail_on = "hide";
  EXPECT_EQ(hide_main_window(shell).error(), "hide failed");
  shell.main_window = nullptr;
  // Hiding a missing window counts as success.
  EXPECT_TRUE(hide_main_window(shell));
}

TEST_F(WindowFixture, ACloseRequestHidesEvenWhenHidingFails) {
  test::RecordingWindow window(&shell.journal);
  window.fail_on = "hide";
  // A close request reports success even though the hide it starts failed.
  EXPECT_TRUE(handle_close_request(window));
  EXPECT_EQ(shell.journal, (std::vector<std::string>{"window.hide"}));
}

// One startup scenario: the starting conditions, the exact journal expected, and the error
// expected.
struct SetupCase {
  const char* name;
  bool marker;
  bool unresolvable;
  bool window;
  std::string fail_on;
  bool tray_fails;
  std::vector<std::string> journal;
  std::string error;  // empty: success
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class Setup : public WindowFixture, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(Setup, PrintsTrustShowsTheWelcomeOnAFirstStartThenBuildsTheTray) {
  const SetupCase& c = GetParam();
  platform::memory::FixedFolders unknown = platform::memory::FixedFolders::unknown();
  // With folders that cannot be resolved the marker cannot be read, so the start is treated as a
  // first start.
  if (c.unresolvable) shell.folders_ = &unknown;
  if (c.marker) dir.write("data/onboarding_complete", "");
  if (!c.window) shell.main_window = nullptr;
  if (shell.main_window) shell.main_window->fail_on = c.fail_on;
  std::ostringstream out;
  const auto result = setup_app(
      shell, false,
      [&]() -> Result<void> {
        shell.journal.push_back("tray");
        if (c.tray_fails) return fail("tray icon failed");
        return {};
      },
      out);
  // The false passed as the second argument to setup_app is what this line reports.
  EXPECT_EQ(out.str(), "Accessibility permission: false\n");
  EXPECT_EQ(shell.journal, c.journal);
  if (c.error.empty())
    EXPECT_TRUE(result);
  else
    EXPECT_EQ(result.error(), c.error);
}

// A show or focus failure stops startup before the tray is built; a tray failure is returned as it
// is.
INSTANTIATE_TEST_SUITE_P(
    Cases, Setup,
    ::testing::Values(
        SetupCase{"FirstStart", false, false, true, "", false, {"window.show", "window.focus", "tray"}, ""},
        SetupCase{"WelcomeCompleted", true, false, true, "", false, {"tray"}, ""},
        SetupCase{"MarkerFolderUnknown", false, true, true, "", false, {"window.show", "window.focus", "tray"}, ""},
        SetupCase{"NoWindow", false, false, false, "", false, {"tray"}, ""},
        SetupCase{"ShowFails", false, false, true, "show", false, {"window.show"}, "show failed"},
        SetupCase{"FocusFails", false, false, true, "focus", false, {"window.show", "window.focus"}, "focus failed"},
        SetupCase{"TrayFails", true, false, true, "", true, {"tray"}, "tray icon failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupLine, SaysTrueWhenTrusted) {
  test::TempDir dir;
  platform::memory::FixedFolders folders = platform::memory::FixedFolders::under(dir.path());
  test::RecordingShell shell;
  shell.folders_ = &folders;
  std::ostringstream out;
  ASSERT_TRUE(setup_app(
      shell, true, [] { return Result<void>{}; }, out));
  EXPECT_EQ(out.str(), "Accessibility permission: true\n");
}

}  // namespace
