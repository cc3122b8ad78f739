// The real program: start-up, the window, the tray and the end.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "support/program.hpp"
#include "support/scoped_env.hpp"
#include "support/system_tray.hpp"

using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

const std::string kMenu =
    R"([["✓ Mirvo er klar",false,"standard"],["Stop rettelse",false,"standard"],["",true,"separator"],)"
    R"(["Indstillinger",true,"standard"],["Vis velkomst",true,"standard"],["Om Mirvo",true,"standard"],)"
    R"(["",true,"separator"],["Afslut Mirvo",true,"standard"]])";

// The tray menu as [label, enabled, type] rows, or "" when no tray item is registered.
std::string menu() {
  const auto probe = tray_probe({"menu", "--wait", "20"});
  if (probe.status != 0) return "no menu: " + probe.error;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& item : nlohmann::json::parse(probe.output))
    rows.push_back({item["label"], item["enabled"], item["type"]});
  return rows.dump();
}

// Sets the times of each path (itself, not what a link leads to) to two hours ago.
void make_two_hours_old(const std::vector<std::filesystem::path>& paths) {
  const timespec old{::time(nullptr) - 2 * 3600, 0};
  const timespec times[2] = {old, old};
  for (const auto& path : paths) ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ProgramTest : public ::testing::Test {
 protected:
  Desktop desktop;
};

TEST_F(ProgramTest, FirstStartShowsTheWelcomeAndTheTrayThenQuitsWithZero) {
  Program mirvo(program_path());
  ASSERT_TRUE(eventually([&] { return mirvo.out().find("\n") != std::string::npos; }, 20s)) << mirvo.err();
  EXPECT_EQ(mirvo.out(), "Accessibility permission: true\n");
  EXPECT_TRUE(eventually([&] { return desktop.visible_window("Mirvo").has_value(); }, 10s));
  EXPECT_EQ(menu(), kMenu) << mirvo.err();

  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0);
}

TEST_F(ProgramTest, AStartAfterTheWelcomeStaysHiddenAndAutostartChangesNothing) {
  desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  Program mirvo(program_path(), {"--autostart"});
  ASSERT_EQ(menu(), kMenu) << mirvo.err();
  EXPECT_EQ(mirvo.out(), "Accessibility permission: true\n");
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(desktop.visible_window("Mirvo").has_value());
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0);
}

TEST_F(ProgramTest, TheCloseButtonHidesTheWindowAndTheTrayShowsItAgain) {
  Program mirvo(program_path());
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return (window = desktop.visible_window("Mirvo")).has_value(); }, 20s)) << mirvo.err();
  desktop.request_close(*window);
  EXPECT_TRUE(eventually([&] { return !desktop.visible_window("Mirvo"); }, 5s));
  EXPECT_TRUE(mirvo.running());

  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  EXPECT_TRUE(eventually([&] { return desktop.visible_window("Mirvo").has_value(); }, 5s));
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0);
}

// The window is 660x900 and not resizable (its size hints say so to a window manager),
// centred on the screen each time it is shown, whatever the page in it holds. Without a
// window manager the X server puts a window where the program asks: its position is the
// program's own centring.
struct Screen {
  int width;
  int height;
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class WindowSizeTest : public ::testing::TestWithParam<Screen> {
 protected:
  Desktop desktop{std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height) + "x24"};

  std::string centred() const {
    const auto [width, height] = GetParam();
    return "660x900+" + std::to_string((width - 660) / 2) + "+" + std::to_string((height - 900) / 2) +
           " min 660x900 max 660x900";
  }

  // The shown window's geometry once it has held still for two seconds (the page
  // may still be laying itself out when the window maps).
  std::string shown_geometry() const {
    std::optional<Window> window;
    if (!eventually([&] { return (window = desktop.visible_window("Mirvo")).has_value(); }, 20s)) return "not shown";
    std::string last = desktop.geometry(*window);
    int still = 0;
    eventually(
        [&] {
          const std::string now = desktop.geometry(*window);
          still = now == last ? still + 1 : 0;
          last = now;
          return still >= 40;
        },
        15s);
    std::this_thread::sleep_for(200ms);
    return last;
  }

  void close_window() const {
    if (auto window = desktop.visible_window("Mirvo")) desktop.request_close(*window);
    ASSERT_TRUE(eventually([&] { return !desktop.visible_window("Mirvo"); }, 5s));
  }
};

TEST_P(WindowSizeTest, AtTheFirstStartThroughTheTrayAndAfterACloseTheWindowIsFixedAndCentred) {
  Program mirvo(program_path());
  EXPECT_EQ(shown_geometry(), centred()) << "first start" << mirvo.err();
  // The settings are taller than the window: the page scrolls, the window stays.
  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  EXPECT_EQ(shown_geometry(), centred()) << "settings from the tray";
  close_window();
  ASSERT_EQ(tray_probe({"click", "Vis velkomst"}).status, 0);
  EXPECT_EQ(shown_geometry(), centred()) << "shown again after a close";
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0);
}

TEST_P(WindowSizeTest, AfterAHiddenStartTheTrayShowsTheWindowFixedAndCentred) {
  desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  Program mirvo(program_path(), {"--autostart"});
  ASSERT_EQ(menu(), kMenu) << mirvo.err();
  std::this_thread::sleep_for(3s);  // the page loads and lays itself out in the hidden window
  ASSERT_FALSE(desktop.visible_window("Mirvo").has_value());
  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  EXPECT_EQ(shown_geometry(), centred()) << "settings after a hidden start" << mirvo.err();
  close_window();
  ASSERT_EQ(tray_probe({"click", "Vis velkomst"}).status, 0);
  EXPECT_EQ(shown_geometry(), centred()) << "welcome after a close";
  close_window();
  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  EXPECT_EQ(shown_geometry(), centred()) << "settings again";
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowSizeTest, ::testing::Values(Screen{1280, 1024}, Screen{1280, 2000}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// What a quit or a kill in the middle of an update or a report export left behind goes at
// the next start; what is not stale, or not the program's, stays.
TEST_F(ProgramTest, LeftoversOfInterruptedWorkAreRemovedAtStart) {
  const TempDir tmp;
  const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const auto& home = desktop.home();
  home.write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  const auto download = tmp.write(".mirvo-update-download-Ab12Cd/package.tar.gz", std::string(1 << 20, 'p'));
  const auto unpacked = tmp.write(".mirvo-update-new-Ab12Cd/Contents/MacOS/mirvo", "new");
  const auto draft = home.write("Downloads/.Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", "MIRVO FEJLRAPPORT\n");
  const auto fresh = tmp.write(".mirvo-update-download-Xy34Zw/package.tar.gz", "still coming");
  const auto other = tmp.write(".mirvo-update-other/kept", "kept");
  std::filesystem::permissions(unpacked.parent_path(), std::filesystem::perms(0555));
  // Two hours old, everything in them.
  make_two_hours_old({download, download.parent_path(), unpacked, unpacked.parent_path(),
                      unpacked.parent_path().parent_path(), unpacked.parent_path().parent_path().parent_path(), draft,
                      other, other.parent_path()});

  Program mirvo(program_path(), {"--autostart"});
  ASSERT_EQ(menu(), kMenu) << mirvo.err();
  EXPECT_TRUE(eventually(
      [&] {
        return !std::filesystem::exists(download.parent_path()) &&
               !std::filesystem::exists(unpacked.parent_path().parent_path().parent_path()) &&
               !std::filesystem::exists(draft);
      },
      10s));
  EXPECT_EQ(read_file(fresh), "still coming");
  EXPECT_EQ(read_file(other), "kept");
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0);
}

// A folder where the user directories file belongs names no downloads folder: the
// start-up clean-up finds the report drafts in ~/Downloads, and the program runs on.
TEST_F(ProgramTest, AFolderWhereTheUserDirsFileBelongsLeavesTheDownloadsInTheHome) {
  const auto& home = desktop.home();
  home.write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  std::filesystem::create_directories(home / ".config/user-dirs.dirs");
  const auto draft = home.write("Downloads/.Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", "MIRVO FEJLRAPPORT\n");
  make_two_hours_old({draft});

  Program mirvo(program_path(), {"--autostart"});
  ASSERT_EQ(menu(), kMenu) << mirvo.err();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(draft); }, 10s));
  EXPECT_TRUE(mirvo.running()) << mirvo.err();
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0) << mirvo.err();
}

// A runtime folder that cannot be looked at (a link that leads to itself) is passed
// over for the tray's icons, as a missing one is (they go to /tmp).
TEST_F(ProgramTest, ARuntimeFolderThatCannotBeLookedAtStillGivesATray) {
  desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  std::filesystem::create_symlink("loop", desktop.home() / "loop");
  const ScopedEnv runtime("XDG_RUNTIME_DIR", (desktop.home() / "loop").string());
  Program mirvo(program_path(), {"--autostart"});
  ASSERT_EQ(menu(), kMenu) << mirvo.err();
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0) << mirvo.err();
}

// Without a StatusNotifier tray host (stock GNOME has none) the tray library falls back
// to an icon in the X11 system tray, and a tray host that comes later finds the program.
// Run for this build and, where one is made, a build with AddressSanitizer, under which
// the library's fallback has read past the end of its icon search path; three starts, as
// such a read does not fault every time.
struct Build {
  const char* name;
  std::string program;  // empty: not built here
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

class NoTrayHostTest : public ::testing::TestWithParam<Build> {};

TEST_P(NoTrayHostTest, TheIconDocksInTheSystemTrayAndATrayHostThatComesLaterFindsTheProgram) {
  const std::string& program = GetParam().program;
  if (program.empty()) GTEST_SKIP() << "no sanitized program: configure with -DMIRVO_SANITIZED_PROGRAM=<its path>";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  // The toolkit's own allocations that live until the end are no finding of ours.
  const ScopedEnv sanitizer("ASAN_OPTIONS", "detect_leaks=0");
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Desktop desktop("1280x1024x24", TrayHost::absent);
    desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
    SystemTray system_tray;
    Program mirvo(program, {"--autostart"});
    ASSERT_TRUE(system_tray.wait_for_docks(1, 60s)) << mirvo.err();
    desktop.start_tray_host();
    ASSERT_EQ(menu(), kMenu) << mirvo.err();
    ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
    EXPECT_EQ(mirvo.wait(10s), 0) << mirvo.err();
    for (const char* finding : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(mirvo.err().find(finding), std::string::npos) << mirvo.err();
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, NoTrayHostTest,
                         ::testing::Values(Build{"ThisBuild", program_path()},
                                           Build{"Sanitized", MIRVO_SANITIZED_PROGRAM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, WithoutADisplayTheStartFailsWith101) {
  unsetenv("DISPLAY");
  Program mirvo(program_path());
  EXPECT_EQ(mirvo.wait(20s), 101);
  EXPECT_NE(mirvo.err().find("error while running Mirvo"), std::string::npos) << mirvo.err();
}

}  // namespace
