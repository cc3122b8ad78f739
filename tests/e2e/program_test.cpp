// The real program: start-up, the window, the tray and the end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/program.hpp"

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

TEST_F(ProgramTest, WithoutADisplayTheStartFailsWith101) {
  unsetenv("DISPLAY");
  Program mirvo(program_path());
  EXPECT_EQ(mirvo.wait(20s), 101);
  EXPECT_NE(mirvo.err().find("error while running Mirvo"), std::string::npos) << mirvo.err();
}

}  // namespace
