// The X11 keystrokes against a private X server, read back by a second client.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its None macro breaks GoogleTest's headers.
#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/keys.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/key_listener.hpp"
#include "support/xvfb.hpp"

using namespace mirvo;
using test::Key;
using test::KeyListener;

namespace {

// Fixture shared by the X11 tests. Each test gets its own Xvfb server. The fixture also holds a
// default-built keyboard-event object and trust object, which the simpler tests drive directly.
class KeysOnX11 : public ::testing::Test {
 protected:
  // The display is exported before any test body runs, so KeyListener and any client that reads
  // the display from the environment reach this private server instead of the session's own.
  void SetUp() override { xvfb_.export_display(); }

  test::Xvfb xvfb_;
  platform::linux::X11KeyboardEvents events_;
  platform::linux::X11Trust trust_;
};

// Command chooses which pipeline call the parameterised test makes. ShiftLeft becomes send_key
// with the left-arrow key and the shift flag.
enum class Command { Copy, Paste, ShiftLeft };

// Keys held before the keystroke, through XTest as a user's keys would be; and
// which of them the keyboard reports as physically held (none: the real reading
// of the server's keyboards, where keys pressed through XTest do not count).
struct HeldCase {
  // name serves both as the generated test name and as the printed parameter, so it must be a
  // unique identifier.
  const char* name;
  // Keys pressed through the listener before the keystroke, in this order.
  std::vector<KeySym> held;
  // Keys the HeldKeys callback reports as physically down. When this is empty, the callback is
  // left default-constructed.
  std::vector<KeySym> on_keyboard;
  Command command;
  // The exact events the listener sees: press or release, keysym, and the modifier mask carried by
  // the event. X reports the mask from before the event, so a Control press shows 0 and the
  // Control release shows ControlMask.
  std::vector<Key> expected;
  // Modifiers the listener still finds down after the keystroke.
  std::vector<KeySym> down_after;
};

// Prints only the case name, so failure output shows the case's name instead of GoogleTest's byte
// dump of the struct.
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class KeysWhileHeld : public KeysOnX11, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(KeysWhileHeld, ArriveWithExactlyTheirModifiersAndLeaveNothingPressed) {
  const auto& c = GetParam();
  KeyListener listener(xvfb_.display());
  // Presses come first, so the pipeline finds these keys already down when it starts.
  for (KeySym sym : c.held) listener.hold(sym, true);
  // Drains the events of the held presses, so the later take() returns only what the keystroke
  // itself produced.
  listener.take();
  // The keycodes come from the listener's view of the current keymap. The lambda captures the
  // vector by value, so it remains valid after this block ends.
  platform::linux::HeldKeys on_keyboard;
  if (!c.on_keyboard.empty()) {
    std::vector<unsigned char> codes;
    for (KeySym sym : c.on_keyboard) codes.push_back(listener.keycode(sym));
    on_keyboard = [codes] { return codes; };
  }
  // Built per case rather than using the fixture's events_, because the physically-held reading
  // can only be given at construction.
  platform::linux::X11KeyboardEvents events({}, on_keyboard);

  const auto result = c.command == Command::Copy ? pipeline::copy_selected_text(trust_, events)
                      : c.command == Command::Paste
                          ? pipeline::paste_text(events)
                          : pipeline::send_key(events, pipeline::kLeftArrowKey, platform::kFlagShift);

  // The pipeline's error text is printed if the call fails, before any event comparison is
  // attempted.
  ASSERT_TRUE(result.has_value()) << result.error();
  // Order and masks must match exactly. For example, in CopyWhileShiftIsDown the XTest-held Shift
  // is released first with mask ShiftMask, then Control and c go down and up. The Shift is not
  // pressed again because the keyboard reading reports nothing held.
  EXPECT_EQ(listener.take(), c.expected);
  EXPECT_EQ(listener.modifiers_down(), c.down_after);
}

// A short alias that keeps the event tables narrow.
constexpr unsigned kCtrl = ControlMask;

// In the ShortcutControlAndShiftDown case, the held Control is reused, so only Shift is released
// and Control stays down. In the CapsLockDown case, the lock's key is left alone and LockMask
// rides on every event. The name generator uses HeldCase::name directly.
INSTANTIATE_TEST_SUITE_P(
    Keystrokes, KeysWhileHeld,
    ::testing::Values(
        HeldCase{"PasteIsControlV",
                 {},
                 {},
                 Command::Paste,
                 {{true, XK_Control_L, 0}, {true, XK_v, kCtrl}, {false, XK_v, kCtrl}, {false, XK_Control_L, kCtrl}},
                 {}},
        // The Shift was pressed through XTest, not held on a keyboard: it stays released.
        HeldCase{"CopyWhileShiftIsDown",
                 {XK_Shift_L},
                 {},
                 Command::Copy,
                 {{false, XK_Shift_L, ShiftMask},
                  {true, XK_Control_L, 0},
                  {true, XK_c, kCtrl},
                  {false, XK_c, kCtrl},
                  {false, XK_Control_L, kCtrl}},
                 {}},
        HeldCase{"ShiftStillOnTheKeyboardIsPressedAgain",
                 {XK_Shift_L},
                 {XK_Shift_L},
                 Command::Copy,
                 {{false, XK_Shift_L, ShiftMask},
                  {true, XK_Control_L, 0},
                  {true, XK_c, kCtrl},
                  {false, XK_c, kCtrl},
                  {false, XK_Control_L, kCtrl},
                  {true, XK_Shift_L, 0}},
                 {XK_Shift_L}},
        // The shortcut's own Control serves the keystroke and stays as the user holds it.
        HeldCase{"ShortcutControlAndShiftDown",
                 {XK_Control_L, XK_Shift_L},
                 {},
                 Command::Copy,
                 {{false, XK_Shift_L, ShiftMask | kCtrl}, {true, XK_c, kCtrl}, {false, XK_c, kCtrl}},
                 {XK_Control_L}},
        HeldCase{"AltAndSuperDown",
                 {XK_Alt_L, XK_Super_L},
                 {},
                 Command::Paste,
                 {{false, XK_Alt_L, Mod1Mask | Mod4Mask},
                  {false, XK_Super_L, Mod4Mask},
                  {true, XK_Control_L, 0},
                  {true, XK_v, kCtrl},
                  {false, XK_v, kCtrl},
                  {false, XK_Control_L, kCtrl}},
                 {}},
        // Shift+Left, which leaves a list's last paragraph mark out of the selection.
        HeldCase{"ShiftLeft",
                 {},
                 {},
                 Command::ShiftLeft,
                 {{true, XK_Shift_L, 0},
                  {true, XK_Left, ShiftMask},
                  {false, XK_Left, ShiftMask},
                  {false, XK_Shift_L, ShiftMask}},
                 {}},
        HeldCase{"ShiftLeftWhileTheShortcutIsDown",
                 {XK_Control_L, XK_Shift_L},
                 {},
                 Command::ShiftLeft,
                 {{false, XK_Control_L, ShiftMask | kCtrl}, {true, XK_Left, ShiftMask}, {false, XK_Left, ShiftMask}},
                 {XK_Shift_L}},
        // A lock works through its lock state, not through its key being down:
        // pressing its key again would toggle it, so lock and key stay as they are.
        HeldCase{"CapsLockDown",
                 {XK_Caps_Lock},
                 {},
                 Command::Paste,
                 {{true, XK_Control_L, LockMask},
                  {true, XK_v, kCtrl | LockMask},
                  {false, XK_v, kCtrl | LockMask},
                  {false, XK_Control_L, kCtrl | LockMask}},
                 {XK_Caps_Lock}}),
    [](const auto& info) { return std::string(info.param.name); });

// copy_sym and paste_sym are the keysyms the copy and paste keys produce under layout. same_keys
// is compared against whether their keycodes equal the US layout's keycodes for c and v.
struct LayoutCase {
  const char* layout;
  KeySym copy_sym, paste_sym;  // what the pressed keys type in that layout
  bool same_keys;              // whether they are the keys of the US layout
};

// Prints the layout name in place of a byte dump.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.layout; }

class KeysOnX11Layout : public KeysOnX11, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(KeysOnX11Layout, TheKeyOfTheLetterIsPressedOrElseTheKeyAtItsPosition) {
  const auto& c = GetParam();
  // The US keycodes are read under the server's initial keymap. The listener lives in its own
  // block because a listener built after setxkbmap is needed to see the new keymap.
  KeyCode us_c = 0, us_v = 0;
  {
    KeyListener us(xvfb_.display());
    us_c = us.keycode(XK_c);
    us_v = us.keycode(XK_v);
  }
  // The command runs setxkbmap against the private display only. A nonzero exit stops the test and
  // prints the command.
  const std::string command = "setxkbmap -display " + xvfb_.display() + " " + c.layout;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  KeyListener listener(xvfb_.display());  // reads the new keymap
  // This checks the premise of each case. Dvorak moves the keys that type c and v, so the
  // comparison gives false. Ru keeps the US positions but those keys type Cyrillic es and em, so
  // it gives true.
  const KeyCode new_c = listener.keycode(c.copy_sym), new_v = listener.keycode(c.paste_sym);
  EXPECT_EQ(new_c == us_c && new_v == us_v, c.same_keys);

  // These use the fixture's events_, whose keymap lookup must pick up the layout changed above.
  ASSERT_TRUE(pipeline::copy_selected_text(trust_, events_).has_value());
  ASSERT_TRUE(pipeline::paste_text(events_).has_value());

  // Each action is Control down, letter down, letter up, Control up. The letter is whatever keysym
  // the new layout assigns to the pressed key, for example XK_Cyrillic_es under ru.
  const std::vector<Key> expected = {{true, XK_Control_L, 0},           {true, c.copy_sym, ControlMask},
                                     {false, c.copy_sym, ControlMask},  {false, XK_Control_L, ControlMask},
                                     {true, XK_Control_L, 0},           {true, c.paste_sym, ControlMask},
                                     {false, c.paste_sym, ControlMask}, {false, XK_Control_L, ControlMask}};
  EXPECT_EQ(listener.take(), expected);
}

// Dvorak exercises the case where the letter's key is found wherever it moved. Ru exercises the
// fallback to the key at the letter's US position.
INSTANTIATE_TEST_SUITE_P(Layouts, KeysOnX11Layout,
                         ::testing::Values(LayoutCase{"dvorak", XK_c, XK_v, false},  // C and V on other keys
                                           LayoutCase{"ru", XK_Cyrillic_es, XK_Cyrillic_em,
                                                      true}),  // no Latin letters at all
                         [](const auto& info) { return std::string(info.param.layout); });

// Only a key-down is posted here. The c release and the Control release seen afterwards come from
// destroying the event and its source at the end of the block.
TEST_F(KeysOnX11, SourceDroppedWithAKeyDownReleasesEverything) {
  KeyListener listener(xvfb_.display());
  {
    auto source = events_.create_source(pipeline::kHidSystemState);
    ASSERT_TRUE(source);
    auto key_down = source->create_keyboard_event(pipeline::kCopyKey, true);
    ASSERT_TRUE(key_down);
    // The command flags arrive on X as Control, as the expected events show.
    key_down->set_flags(pipeline::kCommandKeyFlags);
    key_down->post(pipeline::kHidEventTap);
  }

  // The full press and release pair appears even though no key-up was posted explicitly.
  const std::vector<Key> expected = {{true, XK_Control_L, 0},
                                     {true, XK_c, ControlMask},
                                     {false, XK_c, ControlMask},
                                     {false, XK_Control_L, ControlMask}};
  EXPECT_EQ(listener.take(), expected);
  EXPECT_TRUE(listener.modifiers_down().empty());
}

// Only letter positions and the left arrow get an event. 0x00 (A) does, while 0x0A and 0x7F give a
// null event.
TEST_F(KeysOnX11, OnlyLetterPositionsAndTheLeftArrowMakeEvents) {
  auto source = events_.create_source(pipeline::kHidSystemState);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->create_keyboard_event(pipeline::kCopyKey, true));
  EXPECT_TRUE(source->create_keyboard_event(0x00, false));  // A
  EXPECT_TRUE(source->create_keyboard_event(pipeline::kLeftArrowKey, true));
  EXPECT_FALSE(source->create_keyboard_event(0x0A, true));  // no ANSI key
  EXPECT_FALSE(source->create_keyboard_event(0x7F, true));
}

// With the XTest extension present, both the check and the request report access.
TEST_F(KeysOnX11, TrustedWhenTheServerOffersXTest) {
  EXPECT_TRUE(pipeline::check_accessibility_access(trust_));
  EXPECT_TRUE(pipeline::request_accessibility_access(trust_));
}

TEST(KeysWithoutXTest, UntrustedAndNothingCanBePosted) {
  // The -extension XTEST argument starts this server with that extension disabled. The display is
  // exported before trust and events are built, so both use this server.
  test::Xvfb xvfb({"-extension", "XTEST"});
  xvfb.export_display();
  platform::linux::X11Trust trust;
  platform::linux::X11KeyboardEvents events;

  EXPECT_FALSE(pipeline::check_accessibility_access(trust));
  EXPECT_FALSE(pipeline::request_accessibility_access(trust));
  // Copy fails on trust first with kNotTrusted. Paste takes no trust object and fails for lack of
  // a keyboard source.
  EXPECT_EQ(pipeline::copy_selected_text(trust, events).error(), pipeline::kNotTrusted);
  EXPECT_EQ(pipeline::paste_text(events).error(), pipeline::kNoKeyboardSource);
}

TEST(KeysWithoutDisplay, UntrustedAndNoSource) {
  test::Xvfb xvfb;  // a server exists, but the program is pointed elsewhere
  // Appending "999" names a display number that this server does not serve. Both objects receive
  // it explicitly rather than through the environment.
  const std::string nowhere = xvfb.display() + "999";
  platform::linux::X11Trust trust(nowhere);
  platform::linux::X11KeyboardEvents events(nowhere);

  EXPECT_FALSE(pipeline::check_accessibility_access(trust));
  EXPECT_FALSE(pipeline::request_accessibility_access(trust));
  EXPECT_EQ(pipeline::copy_selected_text(trust, events).error(), pipeline::kNotTrusted);
  EXPECT_EQ(pipeline::paste_text(events).error(), pipeline::kNoKeyboardSource);
}

}  // namespace
