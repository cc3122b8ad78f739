/*
 * Checks how the tray shows the correction state. tray_look turns a status value into text, icon,
 * cancel state and animation. set_tray_status writes that look to a TrayStatus record's menu items
 * and shell icon, and "working" also starts a frame thread. handle_tray_menu_event acts on menu
 * ids. The fixture gives both menu items and the shell one shared journal, so tests can check the
 * order of writes. Each image gets its own pixel buffer, so a recorded icon shows which image it
 * was.
 */
#include <gtest/gtest.h>

#include <thread>

#include "host/tray_menu.hpp"
#include "host/tray_status.hpp"
#include "support/recording_shell.hpp"

using namespace mirvo;
using namespace mirvo::host;
using namespace std::chrono_literals;

namespace {

// One table row: the status value passed in, and the text, icon and cancel state its look must
// have.
struct LookCase {
  std::string value;
  std::string text;
  TrayIcon icon;
  bool cancel;
};

// Prints each case by its quoted value, so the empty and padded values stay visible in test names.
void PrintTo(const LookCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class TrayLooks : public ::testing::TestWithParam<LookCase> {};

TEST_P(TrayLooks, EachValueHasItsLook) {
  const TrayLook look = tray_look(GetParam().value);
  EXPECT_EQ(look.text, GetParam().text);
  EXPECT_EQ(look.icon, GetParam().icon);
  EXPECT_EQ(look.cancel_enabled, GetParam().cancel);
  // Only the exact value "working" animates; every other row, including "Working" and "working ",
  // must not.
  EXPECT_EQ(look.animate, GetParam().value == "working");
}

const std::string kReady = "✓ Mirvo er klar";
const std::string kGeneric = "⚠ Mirvo kunne ikke rette teksten";

// The match is exact: "error" shares the generic text, and any value not listed falls back to the
// ready look.
INSTANTIATE_TEST_SUITE_P(
    AllValues, TrayLooks,
    ::testing::Values(
        LookCase{"working", "◌ Mirvo retter tekst...", TrayIcon::Busy, true},
        LookCase{"cancelled", "■ Rettelsen blev stoppet", TrayIcon::Ready, false},
        LookCase{"error-no-selection", "⚠ Markér noget tekst og prøv igen", TrayIcon::Error, false},
        LookCase{"error-too-long", "⚠ For meget tekst – markér et mindre stykke", TrayIcon::Error, false},
        LookCase{"error-accessibility", "⚠ Mirvo mangler tilladelse i macOS", TrayIcon::Error, false},
        LookCase{"error-connection", "⚠ Ingen forbindelse – tjek internettet", TrayIcon::Error, false},
        LookCase{"error-copy", "⚠ Mirvo kunne ikke læse den markerede tekst", TrayIcon::Error, false},
        LookCase{"error-word", "⚠ Mirvo kunne ikke erstatte teksten i Word", TrayIcon::Error, false},
        LookCase{"error-paste", "⚠ Teksten blev rettet, men kunne ikke indsættes", TrayIcon::Error, false},
        LookCase{"error-shortcut", "⚠ Mirvo kunne ikke aktivere genvejen", TrayIcon::Error, false},
        LookCase{"error-generic", kGeneric, TrayIcon::Error, false},
        LookCase{"error", kGeneric, TrayIcon::Error, false}, LookCase{"ready", kReady, TrayIcon::Ready, false},
        // Unknown, padded, differently cased and empty values look ready.
        LookCase{"Working", kReady, TrayIcon::Ready, false}, LookCase{"working ", kReady, TrayIcon::Ready, false},
        LookCase{" error", kReady, TrayIcon::Ready, false}, LookCase{"", kReady, TrayIcon::Ready, false},
        LookCase{"busy", kReady, TrayIcon::Ready, false}));

TEST(TrayLooks, TextsAreTheExactBytes) {
  // The marks carry no variation selector; "..." is three full stops.
  EXPECT_EQ(std::string(tray_look("error").text).substr(0, 4), "\xE2\x9A\xA0 ");
  // Compared as raw bytes, so an editor's encoding or an extra byte in the mark would show as a
  // failure.
  EXPECT_EQ(std::string(tray_look("working").text), "\xE2\x97\x8C Mirvo retter tekst...");
}

// A tray record over the recording shell, with one distinct buffer per image so an
// icon change tells which image it showed.
class TrayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_shared<test::RecordingShell>();
    status = std::make_shared<test::RecordingMenuItem>();
    cancel = std::make_shared<test::RecordingMenuItem>();
    status->id = "status";
    cancel->id = "cancel";
    status->journal = cancel->journal = &shell->journal;
    tray.status_item = status;
    tray.cancel_item = cancel;
    tray.shell = shell.get();
    // A 15 ms period keeps the animation tests short; the 40 ms waits below cover more than two
    // frames.
    tray.frame_period = 15ms;
    tray.images.ready = image(ready_px);
    tray.images.error = image(error_px);
    // Eight busy frames, index 0 to 7, each with its own buffer that frame_of can map back to its
    // index.
    for (int i = 0; i < 8; ++i) tray.images.busy[i] = image(busy_px[i]);
  }
  void TearDown() override {
    // The threads borrow the shell: they end before it goes.
    EXPECT_TRUE(end_tray_animation(tray, 1s));
  }
  // A 1x1 image over the given buffer. All buffers are zero, so only the pointer, not the
  // contents, tells the images apart.
  static ImageRef image(std::array<std::uint8_t, 4>& px) { return {1, 1, px}; }
  // Gives -1 for the ready and error buffers, which are not busy frames.
  int frame_of(const std::uint8_t* p) const {
    for (int i = 0; i < 8; ++i)
      if (p == busy_px[i].data()) return i;
    return -1;
  }

  std::array<std::uint8_t, 4> ready_px{}, error_px{};
  std::array<std::array<std::uint8_t, 4>, 8> busy_px{};
  std::shared_ptr<test::RecordingShell> shell;
  std::shared_ptr<test::RecordingMenuItem> status, cancel;
  TrayStatus tray;
};

TEST_F(TrayFixture, ErrorValueDisablesCancelThenSetsTextThenIcon) {
  // Makes the shell write "icon" into the journal, so icon changes can be ordered against the menu
  // writes.
  shell->journal_icons = true;
  ASSERT_TRUE(set_tray_status(tray, "error-copy"));
  EXPECT_EQ(shell->journal,
            (std::vector<std::string>{"cancel.enabled=false", "status.text=⚠ Mirvo kunne ikke læse den markerede tekst",
                                      "icon"}));
  EXPECT_EQ(shell->icons().back().pixels, error_px.data());
}

TEST_F(TrayFixture, WorkingAnimatesTheFramesInOrderFromFrameZero) {
  ASSERT_TRUE(set_tray_status(tray, "working"));
  EXPECT_EQ(status->text, "◌ Mirvo retter tekst...");
  EXPECT_TRUE(cancel->enabled);
  ASSERT_TRUE(shell->wait_for_icons(10, 2s));
  const auto icons = shell->icons();
  // Ten icons over eight frames wrap around: icons 8 and 9 must be frames 0 and 1.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(frame_of(icons[i].pixels), static_cast<int>(i % 8)) << i;
}

TEST_F(TrayFixture, AStopAlwaysEndsOnTheFinalIcon) {
  // The sleeps of 0, 7, 14 and 21 ms make the stop land at different points in the frame cycle.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(set_tray_status(tray, "working"));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 7));
    ASSERT_TRUE(set_tray_status(tray, "ready"));
    // Taken right after the stop returns; it must equal the count 40 ms later, so the stop has to
    // wait out the thread.
    const std::size_t count = shell->icons().size();
    std::this_thread::sleep_for(40ms);
    const auto icons = shell->icons();
    EXPECT_EQ(icons.size(), count) << "a frame arrived after the stop";
    EXPECT_EQ(icons.back().pixels, ready_px.data());
  }
  EXPECT_EQ(status->text, kReady);
  EXPECT_FALSE(cancel->enabled);
}

TEST_F(TrayFixture, WorkingTwiceRestartsAtFrameZeroWithOneThread) {
  ASSERT_TRUE(set_tray_status(tray, "working"));
  ASSERT_TRUE(shell->wait_for_icons(3, 2s));
  const std::size_t before = shell->icons().size();
  ASSERT_TRUE(set_tray_status(tray, "working"));
  // Seven more icons are enough to see the restart and the four steps checked after it.
  ASSERT_TRUE(shell->wait_for_icons(before + 7, 2s));
  const auto icons = shell->icons();
  // The old thread may finish the one pass it was in; then the new one starts at frame 0.
  std::size_t restart = before;
  while (restart < icons.size() && frame_of(icons[restart].pixels) != 0) ++restart;
  // Allows at most one leftover frame. If icons[before] is an old frame and icons[before+1] is
  // frame 0, restart - before is 1.
  EXPECT_LE(restart - before, 1u);
  // One thread runs: the frames after the restart advance one by one.
  for (std::size_t i = restart + 1; i < restart + 5 && i < icons.size(); ++i)
    EXPECT_EQ(frame_of(icons[i].pixels), (frame_of(icons[i - 1].pixels) + 1) % 8) << i;
}

TEST_F(TrayFixture, AThreadThatCannotStartLeavesTheRecordIdle) {
  // A thread starter that always fails; set_tray_status adds its own prefix to the failure text.
  tray.start_thread = [](std::function<void()>) -> Result<void> { return fail("Resource temporarily unavailable"); };
  auto r = set_tray_status(tray, "working");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Kunne ikke starte tray-animationen: Resource temporarily unavailable");
  std::lock_guard lock(tray.animation_lock);
  // No stop handle is left behind, so a later stop does not wait for a thread that never ran.
  EXPECT_EQ(tray.animation_stop, nullptr);
}

TEST_F(TrayFixture, WithoutATrayIconTheTextStillChanges) {
  shell->has_tray = false;
  ASSERT_TRUE(set_tray_status(tray, "error-copy"));
  EXPECT_EQ(status->text, "⚠ Mirvo kunne ikke læse den markerede tekst");
  EXPECT_FALSE(cancel->enabled);
}

TEST_F(TrayFixture, AFailingMenuItemEndsTheCallWithItsText) {
  ASSERT_TRUE(set_tray_status(tray, "working"));
  // The failure is set after the animation started, so only the "ready" call meets it.
  cancel->fail = true;
  auto r = set_tray_status(tray, "ready");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "menu item failed");
  // The animation was stopped before the failure.
  std::lock_guard lock(tray.animation_lock);
  EXPECT_EQ(tray.animation_stop, nullptr);
}

TEST_F(TrayFixture, AFailingIconChangeIsReportedAndTheAnimationGoesOn) {
  shell->icon_fails = true;
  // Icon failures are written to stderr rather than returned, because they happen on the animation
  // thread.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(set_tray_status(tray, "working"));
  // Two frames fail; once the animation thread has ended, both failures are reported.
  EXPECT_TRUE(shell->wait_for_failed_icons(2, 10s));
  // Waits for the thread to end so that stderr holds every report before the capture ends.
  EXPECT_TRUE(end_tray_animation(tray, 10s));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Kunne ikke ændre tray-ikon: icon failed\n"), std::string::npos);
  EXPECT_GE(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST_F(TrayFixture, CancelShowsTheStoppedLookThenTellsThePage) {
  shell->journal_icons = true;
  ASSERT_TRUE(set_tray_status(tray, "working"));
  handle_tray_menu_event(*shell, tray, "cancel", "https://mirvo.invalid/");
  std::this_thread::sleep_for(40ms);
  std::vector<std::string> tail;
  // Animation frames add a varying number of "icon" lines, so only the last three other entries
  // are compared.
  for (auto& line : shell->journal)
    if (line != "icon") tail.push_back(line);
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
            (std::vector<std::string>{"cancel.enabled=false", "status.text=■ Rettelsen blev stoppet",
                                      "emit mirvo-cancel-correction null"}));
  // The stopped look uses the ready image, and no frame follows it.
  EXPECT_EQ(shell->icons().back().pixels, ready_px.data());
}

TEST_F(TrayFixture, CancelEndsTheCorrectionRequestsUnderWay) {
  tray.correction_stop = std::make_shared<pipeline::CorrectionStop>();
  // The token from before the Stop must end with no wait; a token taken afterwards must not.
  const auto before = tray.correction_stop->seen();
  handle_tray_menu_event(*shell, tray, "cancel", "");
  EXPECT_TRUE(tray.correction_stop->ends(before, 0ms));
  // A request that begins after the Stop goes on.
  EXPECT_FALSE(tray.correction_stop->ends(tray.correction_stop->seen(), 0ms));
}

TEST_F(TrayFixture, CancelTellsThePageEvenWhenEveryTrayChangeFails) {
  // Every tray write fails, and the event to the page is still sent last.
  status->fail = cancel->fail = true;
  shell->icon_fails = true;
  handle_tray_menu_event(*shell, tray, "cancel", "");
  EXPECT_EQ(shell->journal.back(), "emit mirvo-cancel-correction null");
}

// id is the menu item, window says whether the shell has a main window, and journal is the exact
// calls expected.
struct NavigateCase {
  std::string id;
  bool window;
  std::vector<std::string> journal;
};

// A case without a window gets a suffix in its name, so the two "welcome" cases have different
// names.
void PrintTo(const NavigateCase& c, std::ostream* os) { *os << c.id << (c.window ? "" : " without window"); }

class TrayNavigate : public TrayFixture, public ::testing::WithParamInterface<NavigateCase> {};

TEST_P(TrayNavigate, SendsTheEventBeforeShowingTheWindow) {
  if (!GetParam().window) shell->main_window = nullptr;
  shell->emit_fails = true;  // a failed event does not stop the window from showing
  handle_tray_menu_event(*shell, tray, GetParam().id, "");
  EXPECT_EQ(shell->journal, GetParam().journal);
}

INSTANTIATE_TEST_SUITE_P(
    Items, TrayNavigate,
    ::testing::Values(NavigateCase{"welcome", true, {"emit navigate \"welcome\"", "window.show", "window.focus"}},
                      NavigateCase{"settings", true, {"emit navigate \"settings\"", "window.show", "window.focus"}},
                      NavigateCase{"welcome", false, {}}, NavigateCase{"Welcome", true, {}},
                      NavigateCase{"nothing", true, {}}));

TEST_F(TrayFixture, QuitExitsWithZero) {
  handle_tray_menu_event(*shell, tray, "quit", "");
  EXPECT_EQ(shell->exit_code, 0);
}

TEST_F(TrayFixture, AboutOpensTheProductPageOrSaysWhyNot) {
  handle_tray_menu_event(*shell, tray, "about", "https://mirvo.invalid/");
  EXPECT_EQ(shell->journal, (std::vector<std::string>{"open https://mirvo.invalid/"}));

  shell->open_error = "no handler";
  testing::internal::CaptureStderr();
  handle_tray_menu_event(*shell, tray, "about", "https://mirvo.invalid/");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kunne ikke åbne Mirvos webside: no handler\n");
  // A failed open is only written to stderr; the status text keeps its empty starting value.
  EXPECT_EQ(status->text, "");  // nothing else changed
}

}  // namespace
