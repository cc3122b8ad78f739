// The real program: start-up, the window, the tray and the end.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "support/program.hpp"
#include "support/scoped_env.hpp"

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
  const timespec old{::time(nullptr) - 2 * 3600, 0};
  const timespec times[2] = {old, old};
  for (const auto& path :
       {download, download.parent_path(), unpacked, unpacked.parent_path(), unpacked.parent_path().parent_path(),
        unpacked.parent_path().parent_path().parent_path(), draft, other, other.parent_path()})
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;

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

TEST_F(ProgramTest, WithoutADisplayTheStartFailsWith101) {
  unsetenv("DISPLAY");
  Program mirvo(program_path());
  EXPECT_EQ(mirvo.wait(20s), 101);
  EXPECT_NE(mirvo.err().find("error while running Mirvo"), std::string::npos) << mirvo.err();
}

}  // namespace
