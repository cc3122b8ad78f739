// The whole program's window, driven from the keyboard as a user without a mouse would:
// the welcome at the first start, and the settings reached from the tray.
#include <gtest/gtest.h>

#include "e2e/service/scene.hpp"

using namespace mirvo::test;
using namespace mirvo::test::e2e;

namespace {

// Presses and releases one key through XTest; it goes to the window that has the focus.
void press_key(KeySym key) {
  XClient client;
  if (!client) throw std::runtime_error("no display");
  XTestFakeKeyEvent(client.get(), XKeysymToKeycode(client.get(), key), True, CurrentTime);
  XTestFakeKeyEvent(client.get(), XKeysymToKeycode(client.get(), key), False, CurrentTime);
}

// True when the keyboard focus is in the top-level window titled `title`.
bool focus_in(const std::string& title) {
  XClient client;
  if (!client) return false;
  Display* d = client.get();
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  bool found = false;
  while (w != 0 && w != PointerRoot && w != DefaultRootWindow(d) && !found) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      found = title == name;
      XFree(name);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent;
  }
  return found;
}

// Tab to the `n`-th control of the page and press Enter on it.
void activate(int n) {
  for (int i = 0; i < n; ++i) press_key(XK_Tab);
  press_key(XK_Return);
}

class WindowTest : public ::testing::Test {
 protected:
  Desktop desktop;
  std::filesystem::path marker() const { return desktop.data_dir() / "onboarding_complete"; }
  std::filesystem::path autostart_entry() const { return desktop.home().path() / ".config/autostart/Mirvo.desktop"; }
  bool window_shown() const { return desktop.visible_window("Mirvo").has_value(); }
  bool window_focused() const { return window_shown() && focus_in("Mirvo"); }
};

// The page gives no sign of having loaded; its first control reached by Tab is the one
// that each step of the welcome offers ("Fortsæt", "Kom i gang", "Luk vinduet"), and
// key events reach it in order, so pressing Tab and Enter again until the step's effect
// shows is safe: a press before the page has loaded falls on nothing.
TEST_F(WindowTest, TheFirstStartWelcomesTheUserWhoseWayThroughItIsRemembered) {
  {
    Scene scene(desktop, /*welcome_done=*/false);
    ASSERT_TRUE(eventually([&] { return window_focused(); }, 20s)) << scene.program().err();
    EXPECT_EQ(scene.program().out(), "Accessibility permission: true\n");
    EXPECT_FALSE(std::filesystem::exists(marker()));

    // "Fortsæt", then "Kom i gang".
    ASSERT_TRUE(eventually(
        [&] {
          activate(1);
          return eventually([&] { return std::filesystem::exists(marker()); }, 2s);
        },
        30s));
    EXPECT_EQ(read_file(marker()), "completed");
    EXPECT_TRUE(eventually([&] { return scene.program().out().ends_with("Onboarding completed\n"); }, 5s));
    EXPECT_EQ(scene.program().out(), "Accessibility permission: true\nOnboarding completed\n");

    // "Luk vinduet" hides the window; the program goes on behind its tray.
    EXPECT_TRUE(eventually(
        [&] {
          if (window_shown()) activate(1);
          return eventually([&] { return !window_shown(); }, 2s);
        },
        30s));
    EXPECT_TRUE(scene.program().running());
    ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
    EXPECT_EQ(scene.program().wait(10s), 0);
  }

  Scene again(desktop, /*welcome_done=*/false);
  ASSERT_TRUE(again.started()) << again.program().err();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(window_shown());
  EXPECT_EQ(again.program().out(), "Accessibility permission: true\n");
}

// Settings, top to bottom: "Dansk", "English", start at login, the error report (the
// access button shows only without access).
enum Control { kDanish = 1, kEnglish = 2, kStartAtLogin = 3, kReport = 4 };

TEST_F(WindowTest, EnglishChosenInTheSettingsReachesTheServiceAtTheNextRun) {
  auto service = start_service({{"/correct", corrected("fine")}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  {
    Target target("fien");
    ASSERT_TRUE(scene.start_run()) << scene.program().err();
    ASSERT_TRUE(eventually([&] { return target.text() == "fine"; }, 20s));
  }
  ASSERT_TRUE(tray_shows(kReady));

  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  std::optional<Window> window;
  ASSERT_TRUE(
      eventually([&] { return (window = desktop.visible_window("Mirvo")).has_value() && focus_in("Mirvo"); }, 10s));
  activate(kEnglish);
  std::this_thread::sleep_for(500ms);
  desktop.request_close(*window);
  ASSERT_TRUE(eventually([&] { return !window_shown(); }, 10s));

  Target target("fien");
  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(eventually([&] { return target.text() == "fine"; }, 20s));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"language", "da"}, {"text", "fien"}}));
  EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"language", "en"}, {"text", "fien"}}));
}

TEST_F(WindowTest, StartAtLoginIsSwitchedOnAndOffAndTheReportLandsInDownloads) {
  // The report goes into an existing Downloads folder; start at login makes ~/.config
  // and its autostart folder itself.
  std::filesystem::create_directories(desktop.home().path() / "Downloads");
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  {
    // A run shows that the page is listening: an empty field copies nothing, and the
    // tray asks for a marking.
    Target target("");
    ASSERT_TRUE(scene.start_run()) << scene.program().err();
    ASSERT_TRUE(tray_shows("⚠ Markér noget tekst og prøv igen"));
  }

  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  ASSERT_TRUE(eventually([&] { return window_focused(); }, 10s));
  activate(kStartAtLogin);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(autostart_entry()); }, 10s));
  EXPECT_NE(read_file(autostart_entry()).find("--autostart"), std::string::npos) << read_file(autostart_entry());
  std::this_thread::sleep_for(500ms);  // the page takes in the new state
  press_key(XK_Return);                // the same control again
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(autostart_entry()); }, 10s));

  std::this_thread::sleep_for(500ms);
  activate(kReport - kStartAtLogin);
  const auto report = desktop.home().path() / "Downloads/Mirvo-fejlrapport.txt";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }, 10s));
  const std::string text = read_file(report);
  EXPECT_NE(text.find("0.1.17"), std::string::npos) << text;
  EXPECT_NE(text.find("Nothing was copied"), std::string::npos) << text;  // the run's log line
}

}  // namespace
