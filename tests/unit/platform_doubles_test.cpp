/*
 * Exercises three in-memory platform doubles. FakeGlobalShortcuts turns each accelerator spelling
 * into one canonical name per OS and passes events for registered names to their callbacks. It
 * refuses duplicates, keys marked as refused and malformed accelerators with a desktop-style
 * error. MemoryAutostart keeps an enabled flag whose disable can be made to fail.
 * RecordingUrlOpener logs every URL it is asked to open, including calls it has been told to fail.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/memory/fake_global_shortcuts.hpp"
#include "platform/memory/memory_autostart.hpp"
#include "platform/memory/recording_url_opener.hpp"

namespace mirvo::platform::memory {
namespace {

// With no OS given, CommandOrControl becomes control. The canonical name puts shift before control
// and calls the key KeyR, so the differently spelled ctrl+shift+r below reaches the same callback.
TEST(FakeGlobalShortcuts, BehavesLikeTheDesktop) {
  FakeGlobalShortcuts shortcuts;
  std::vector<ShortcutEvent> events;
  const auto id =
      shortcuts.register_shortcut("CommandOrControl+Shift+R", [&](const ShortcutEvent& e) { events.push_back(e); });
  ASSERT_TRUE(id);
  EXPECT_EQ(shortcuts.registered(), std::vector<std::string>{"shift+control+KeyR"});

  EXPECT_TRUE(shortcuts.press_and_release("ctrl+shift+r"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].shortcut, "shift+control+KeyR");
  EXPECT_EQ(events[0].id, *id);
  EXPECT_EQ(events[0].state, ShortcutState::Pressed);
  EXPECT_EQ(events[1].state, ShortcutState::Released);
  EXPECT_FALSE(shortcuts.fire("Ctrl+T", ShortcutState::Pressed));  // not registered

  // A second spelling of a shortcut that is already registered gets the same message as a refused
  // key, and that message names only the key code.
  EXPECT_EQ(shortcuts.register_shortcut("Shift+Control+R", {}).error(),
            "Unable to register hotkey: RegisterEventHotKey failed for KeyR");
  shortcuts.refuse("Alt+F5");
  EXPECT_EQ(shortcuts.register_shortcut("Alt+F5", {}).error(),
            "Unable to register hotkey: RegisterEventHotKey failed for F5");
  EXPECT_FALSE(shortcuts.register_shortcut("Alt+", {}));

  ASSERT_TRUE(shortcuts.unregister_all());
  EXPECT_TRUE(shortcuts.registered().empty());
  EXPECT_FALSE(shortcuts.fire("CommandOrControl+Shift+R", ShortcutState::Pressed));
}

TEST(FakeGlobalShortcuts, MacOsMeaningOfCommandOrControl) {
  FakeGlobalShortcuts shortcuts(AcceleratorOs::MacOs);
  ASSERT_TRUE(shortcuts.register_shortcut("CommandOrControl+Shift+R", {}));
  EXPECT_EQ(shortcuts.registered(), std::vector<std::string>{"shift+super+KeyR"});
}

TEST(MemoryAutostart, FlagAndFailures) {
  MemoryAutostart autostart;
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  autostart.fail_disable("nope");
  // The injected error comes back from disable, and the flag stays set because the failed call
  // changes nothing.
  EXPECT_EQ(autostart.disable().error(), "nope");
  EXPECT_TRUE(autostart.is_enabled());
}

TEST(RecordingUrlOpener, RecordsEveryCall) {
  RecordingUrlOpener opener;
  ASSERT_TRUE(opener.open_url("https://mirvo.invalid/"));
  opener.fail_with("Operation not supported");
  EXPECT_EQ(opener.open_url("https://x.invalid/").error(), "Operation not supported");
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://mirvo.invalid/", "https://x.invalid/"}));
}

}  // namespace
}  // namespace mirvo::platform::memory
