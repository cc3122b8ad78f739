// GoogleTest before Xlib, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <memory>
#include <vector>

#include "pipeline/keys.hpp"
#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/key_listener.hpp"
#include "support/main_loop.hpp"
#include "support/xvfb.hpp"

namespace mirvo::platform::linux {
namespace {

using namespace std::chrono_literals;
using test::pump_for;
using test::pump_until;

// Deleter for DisplayPtr, so each extra client connection the tests open is closed when its
// pointer goes out of scope, including on an early ASSERT return.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// One X server for the test process.
const test::Xvfb& server() {
  // Started on the first call and kept until the process ends, so every test in this file talks to
  // the same server.
  static const test::Xvfb xvfb;
  return xvfb;
}

// Each call opens a separate client connection; it throws instead of returning null, so callers
// never test the pointer.
DisplayPtr connect() {
  DisplayPtr d(XOpenDisplay(server().display().c_str()));
  if (!d) throw std::runtime_error("cannot connect to Xvfb");
  return d;
}

// The four combinations of NumLock (Mod2Mask) and CapsLock (LockMask); a grab under one
// combination does not match a state with another, so a shortcut needs all four to fire whatever
// the locks are.
const std::array<unsigned, 4> kLockVariants = {0u, Mod2Mask, LockMask, Mod2Mask | LockMask};

// Each test gets a fresh `keyboard` connection that injects fake keys through XTest, and a fresh
// GlobalShortcuts on the same server; `events` records every handler call in order.
class GlobalShortcutTest : public testing::Test {
 protected:
  void SetUp() override {
    keyboard = connect();
    auto opened = open_x11_global_shortcuts(server().display().c_str());
    ASSERT_TRUE(opened) << opened.error();
    shortcuts = std::move(*opened);
  }
  // Resetting `shortcuts` first releases its grabs before the next test opens its own.
  void TearDown() override {
    shortcuts.reset();
    // Leave the server's lock keys off for the next test in this process.
    XkbLockModifiers(keyboard.get(), XkbUseCoreKbd, LockMask | Mod2Mask, 0);
    // Without the sync the lock change could still be queued when this connection is closed.
    XSync(keyboard.get(), False);
  }

  // Looks the keycode up in this connection's keymap; the tests assume every keysym they use has a
  // key.
  KeyCode code(KeySym sym) const { return XKeysymToKeycode(keyboard.get(), sym); }

  // The sync after each fake event makes the server handle it before the test's next step, so
  // sequences keep their order; CurrentTime means no delay.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keyboard.get(), code(sym), down ? True : False, CurrentTime);
    XSync(keyboard.get(), False);
  }
  // Presses in the given order and releases in reverse: {Ctrl, Shift, r} gives Ctrl down, Shift
  // down, r down, r up, Shift up, Ctrl up.
  void tap(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
  }

  // Only the states, so a test can compare the whole sequence with one vector.
  std::vector<ShortcutState> states() const {
    std::vector<ShortcutState> out;
    for (const auto& e : events) out.push_back(e.state);
    return out;
  }

  // The handler captures `this` and appends to `events`; it is only called while the fixture
  // lives, as `shortcuts` is reset in TearDown.
  GlobalShortcuts::Handler recorder() {
    return [this](const ShortcutEvent& e) { events.push_back(e); };
  }

  // Whether a client could grab `sym` with `mods` in all four lock variants.
  bool free_for_another_client(KeySym sym, unsigned mods) {
    // A new client, separate from the one under test, so any grab still held by the shortcuts
    // makes these grabs fail.
    DisplayPtr other = connect();
    const Window root = DefaultRootWindow(other.get());
    // The trap gathers errors such as BadAccess; `sync` returns Success only if none of the four
    // grabs failed. The grabs themselves go away when `other` closes on return.
    linux::ErrorTrap trap(other.get());
    for (unsigned locks : kLockVariants)
      XGrabKey(other.get(), XKeysymToKeycode(other.get(), sym), mods | locks, root, False, GrabModeAsync,
               GrabModeAsync);
    return trap.sync() == Success;
  }

  DisplayPtr keyboard;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::vector<ShortcutEvent> events;
};

TEST_F(GlobalShortcutTest, PressThenReleaseWithTextAndId) {
  // "CommandOrControl" becomes Control here; the event text below is the normalized form.
  const auto id = shortcuts->register_shortcut("CommandOrControl+Shift+R", recorder());
  ASSERT_TRUE(id) << id.error();
  tap({XK_Control_L, XK_Shift_L, XK_r});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  // Extra pumping after the two expected events lets any third event show up before the count is
  // checked.
  pump_for(100ms);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].state, ShortcutState::Pressed);
  EXPECT_EQ(events[1].state, ShortcutState::Released);
  for (const auto& e : events) {
    EXPECT_EQ(e.shortcut, "shift+control+KeyR");
    EXPECT_EQ(e.id, *id);
  }
}

// Parameter: the lock keys to turn on before pressing the shortcut.
class LockKeys : public GlobalShortcutTest, public testing::WithParamInterface<std::vector<KeySym>> {};

TEST_P(LockKeys, LockedNumLockOrCapsLockDoesNotMatter) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  // Tapping a lock key toggles its lock; TearDown turns both off again.
  for (KeySym lock : GetParam()) tap({lock});  // toggles the lock on
  tap({XK_Control_L, XK_Shift_L, XK_r});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events[0].state, ShortcutState::Pressed);
  EXPECT_EQ(events[1].state, ShortcutState::Released);
}

// The four lists match the four entries of kLockVariants.
INSTANTIATE_TEST_SUITE_P(Variants, LockKeys,
                         testing::Values(std::vector<KeySym>{}, std::vector<KeySym>{XK_Num_Lock},
                                         std::vector<KeySym>{XK_Caps_Lock},
                                         std::vector<KeySym>{XK_Num_Lock, XK_Caps_Lock}));

// Ctrl and Shift are already up when r is released, yet the release must still be reported.
TEST_F(GlobalShortcutTest, ReleaseCountsWhenModifiersWentUpFirst) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_r, true);
  key(XK_Control_L, false);
  key(XK_Shift_L, false);
  key(XK_r, false);
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events[1].state, ShortcutState::Released);
}

// Waiting after every key makes each press and release be checked on its own rather than only at
// the end.
TEST_F(GlobalShortcutTest, EachPressCountsWhileTheModifiersStayDown) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  for (int i = 0; i < 2; ++i) {
    key(XK_r, true);
    // For i = 1 this waits for the third event, the second Pressed.
    ASSERT_TRUE(pump_until([&] { return events.size() == 2u * i + 1; }));
    key(XK_r, false);
    ASSERT_TRUE(pump_until([&] { return events.size() == 2u * i + 2; }));
  }
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  // Pumping after the modifiers go up checks that releasing them adds no event.
  pump_for(100ms);
  using enum ShortcutState;
  EXPECT_EQ(states(), (std::vector{Pressed, Released, Pressed, Released}));
}

// What the program does in reply to the shortcut: it copies the selection of the
// focused window while the user may still hold the shortcut's keys, even after
// the held key has begun to repeat.
class HeldShortcut : public GlobalShortcutTest, public testing::WithParamInterface<bool> {};

TEST_P(HeldShortcut, KeysPostedMeanwhileReachTheFocusedWindow) {
  const bool repeats = GetParam();
  if (repeats) {
    // One repeat soon after the press, the next long after the test.
    XkbSetAutoRepeatRate(keyboard.get(), XkbUseCoreKbd, 100, 30'000);
    XAutoRepeatOn(keyboard.get());
  } else {
    XAutoRepeatOff(keyboard.get());
  }
  XSync(keyboard.get(), False);
  test::KeyListener listener(server().display());
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_r, true);
  ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
  // 400 ms is past the 100 ms repeat delay, so the one repeat has happened before the copy.
  if (repeats) pump_for(400ms);
  listener.take();

  // The keycodes the copy treats as held: the shortcut's three keys, still down at this point.
  const std::vector<unsigned char> held = {code(XK_Control_L), code(XK_Shift_L), code(XK_r)};
  linux::X11KeyboardEvents keystrokes(server().display(), [&] { return held; });
  linux::X11Trust trust(server().display());
  const auto copied = pipeline::copy_selected_text(trust, keystrokes);
  ASSERT_TRUE(copied) << copied.error();
  // The Shift of the shortcut is lifted for the copy and held again after it.
  const std::vector<test::Key> expected = {{false, XK_Shift_L, ShiftMask | ControlMask},
                                           {true, XK_c, ControlMask},
                                           {false, XK_c, ControlMask},
                                           {true, XK_Shift_L, ControlMask}};
  EXPECT_EQ(listener.take(), expected);

  pump_for(100ms);
  // The keystrokes of the copy must not show up as shortcut events.
  EXPECT_EQ(events.size(), 1u);
  key(XK_r, false);
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  pump_for(200ms);
  using enum ShortcutState;
  EXPECT_EQ(states(), (std::vector{Pressed, Released}));
}

INSTANTIATE_TEST_SUITE_P(AutoRepeat, HeldShortcut, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterARepeat" : "WithoutRepeat"; });

// Each tap differs from the shortcut by one thing: a missing modifier, an extra Alt, or another
// key.
TEST_F(GlobalShortcutTest, OtherCombinationsDoNotFire) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  tap({XK_Control_L, XK_r});
  tap({XK_Shift_L, XK_r});
  tap({XK_r});
  tap({XK_Control_L, XK_Shift_L, XK_Alt_L, XK_r});
  tap({XK_Control_L, XK_Shift_L, XK_t});
  pump_for(300ms);
  EXPECT_TRUE(events.empty());
  tap({XK_Control_L, XK_Shift_L, XK_r});  // the watch is alive
  EXPECT_TRUE(pump_until([&] { return events.size() == 2; }));
}

TEST_F(GlobalShortcutTest, HeldKeyRepeatsWithoutPhantomEvents) {
  // A fast auto-repeat, on for every key.
  XkbSetAutoRepeatRate(keyboard.get(), XkbUseCoreKbd, 100, 20);
  XAutoRepeatOn(keyboard.get());
  XSync(keyboard.get(), False);

  // The premise: a held key does repeat on this server (seen by a plain grab).
  {
    DisplayPtr probe = connect();
    Bool detectable = False;
    // With detectable auto-repeat the repeats come as presses without releases in between, so
    // counting KeyPress counts the repeats; 600 ms should give well over the three required.
    XkbSetDetectableAutoRepeat(probe.get(), True, &detectable);
    const KeyCode f5 = XKeysymToKeycode(probe.get(), XK_F5);
    XGrabKey(probe.get(), f5, 0, DefaultRootWindow(probe.get()), False, GrabModeAsync, GrabModeAsync);
    XSync(probe.get(), False);
    key(XK_F5, true);
    // A plain sleep is enough: the probe's events wait in its queue until read below.
    usleep(600'000);
    key(XK_F5, false);
    XSync(probe.get(), False);
    int presses = 0;
    while (XPending(probe.get())) {
      XEvent e;
      XNextEvent(probe.get(), &e);
      if (e.type == KeyPress) ++presses;
    }
    ASSERT_GT(presses, 3) << "the X server does not repeat held keys";
  }

  test::KeyListener listener(server().display());
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_r, true);
  pump_for(600ms);
  // The repeats of r, still down, must not give further Pressed events.
  EXPECT_EQ(events.size(), 1u);
  // Each repeat is still the shortcut's, and none reaches the focused window.
  for (const test::Key& k : listener.take()) EXPECT_FALSE(k.press && k.sym == XK_r);
  key(XK_r, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  pump_for(200ms);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].state, ShortcutState::Pressed);
  EXPECT_EQ(events[1].state, ShortcutState::Released);
}

// One case: the accelerator to register, and the grab another client already holds, with the error
// expected.
struct Conflict {
  const char* accelerator;
  KeySym key;
  unsigned mods;  // the other client's grab
  const char* error;
};

class GrabConflict : public GlobalShortcutTest, public testing::WithParamInterface<Conflict> {};

// The other client takes only one of the four lock variants; registering must then fail and
// release any variant it had already grabbed.
TEST_P(GrabConflict, GrabHeldByAnotherClientFailsAndKeepsNothing) {
  const Conflict& c = GetParam();
  DisplayPtr other = connect();
  XGrabKey(other.get(), XKeysymToKeycode(other.get(), c.key), c.mods, DefaultRootWindow(other.get()), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other.get(), False);

  const auto r = shortcuts->register_shortcut(c.accelerator, recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), c.error);

  // None of the four grabs stayed behind.
  other.reset();
  // The lock bits are stripped so all four variants of the base combination are checked:
  // ControlMask|ShiftMask|Mod2Mask becomes ControlMask|ShiftMask.
  EXPECT_TRUE(free_for_another_client(c.key, c.mods & ~(Mod2Mask | LockMask)));
}

// The cases cover a conflict in each lock variant but one, the last using Alt and CapsLock with
// another key.
INSTANTIATE_TEST_SUITE_P(Variants, GrabConflict,
                         testing::Values(Conflict{"CommandOrControl+Shift+R", XK_r, ControlMask | ShiftMask,
                                                  "Unable to register hotkey: RegisterEventHotKey failed for KeyR"},
                                         Conflict{"CommandOrControl+Shift+R", XK_r, ControlMask | ShiftMask | Mod2Mask,
                                                  "Unable to register hotkey: RegisterEventHotKey failed for KeyR"},
                                         Conflict{"CommandOrControl+Shift+R", XK_r,
                                                  ControlMask | ShiftMask | LockMask | Mod2Mask,
                                                  "Unable to register hotkey: RegisterEventHotKey failed for KeyR"},
                                         Conflict{"Alt+F5", XK_F5, Mod1Mask | LockMask,
                                                  "Unable to register hotkey: RegisterEventHotKey failed for F5"}));

TEST_F(GlobalShortcutTest, UnregisterAllGivesEveryGrabBack) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  ASSERT_TRUE(shortcuts->register_shortcut("Super+F5", recorder()));
  // While registered, the grab is held against other clients.
  EXPECT_FALSE(free_for_another_client(XK_r, ControlMask | ShiftMask));
  ASSERT_TRUE(shortcuts->unregister_all());
  EXPECT_TRUE(free_for_another_client(XK_r, ControlMask | ShiftMask));
  EXPECT_TRUE(free_for_another_client(XK_F5, Mod4Mask));
  tap({XK_Control_L, XK_Shift_L, XK_r});
  pump_for(200ms);
  EXPECT_TRUE(events.empty());
  // Registering again works after unregistering.
  EXPECT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
}

// Two shortcuts registered, then only the second pressed: the event must carry the second one's id
// and text.
TEST_F(GlobalShortcutTest, EachShortcutReportsItself) {
  const auto r = shortcuts->register_shortcut("Ctrl+Shift+R", recorder());
  const auto f5 = shortcuts->register_shortcut("super+f5", recorder());
  ASSERT_TRUE(r && f5);
  EXPECT_NE(*r, *f5);
  tap({XK_Super_L, XK_F5});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  // "super+f5" is reported in normalized form, with the key name capitalized.
  EXPECT_EQ(events[0].shortcut, "super+F5");
  EXPECT_EQ(events[0].id, *f5);
}

// The same combination spelled in another case and order counts as a duplicate.
TEST_F(GlobalShortcutTest, RefusesDuplicatesAndBadSyntax) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", recorder()));
  EXPECT_EQ(shortcuts->register_shortcut("shift+control+r", recorder()).error(),
            "Unable to register hotkey: RegisterEventHotKey failed for KeyR");
  EXPECT_EQ(shortcuts->register_shortcut("Ctrl+Shift", recorder()).error(),
            "Invalid accelerator \"Ctrl+Shift\": it has no key after the modifiers");
}

// The handler calls `unregister_all` from inside the dispatch of its own event.
TEST_F(GlobalShortcutTest, HandlerMayUnregisterWhileCalled) {
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+R", [&](const ShortcutEvent& e) {
    events.push_back(e);
    ASSERT_TRUE(shortcuts->unregister_all());
  }));
  tap({XK_Control_L, XK_Shift_L, XK_r});
  ASSERT_TRUE(pump_until([&] { return !events.empty(); }));
  pump_for(200ms);
  EXPECT_EQ(events.size(), 1u);  // the release is no longer ours
}

TEST(GlobalShortcutOpen, NamesTheDisplayItCannotReach) {
  // A display number with no server behind it, so opening fails and the error names that display.
  const auto r = open_x11_global_shortcuts(":4095");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot open the X display \":4095\"");
}

}  // namespace
}  // namespace mirvo::platform::linux
