#pragma once
// What each tray status value looks like: the status line, the icon, the cancel item
// and whether the busy animation runs.
#include <array>
#include <string_view>

namespace mirvo::host {

enum class TrayIcon { Ready, Error, Busy };

struct TrayLook {
  std::string_view text;
  TrayIcon icon;
  bool cancel_enabled;
  bool animate;
};

// Values are compared whole, byte for byte; anything unknown gets the ready look.
TrayLook tray_look(std::string_view value);

inline constexpr std::string_view kCancelledText = "■ Rettelsen blev stoppet";
inline constexpr std::string_view kReadyText = "✓ Mirvo er klar";

// The tray menu, top to bottom. An empty id is a separator.
struct MenuEntry {
  std::string_view id;
  std::string_view label;
  bool enabled;
};

inline constexpr std::array<MenuEntry, 8> kTrayMenu = {{
    {"status", kReadyText, false},
    {"cancel", "Stop rettelse", false},
    {"", "", false},
    {"settings", "Indstillinger", true},
    {"welcome", "Vis velkomst", true},
    {"about", "Om Mirvo", true},
    {"", "", false},
    {"quit", "Afslut Mirvo", true},
}};

inline constexpr std::string_view kTrayId = "mirvo-tray";
inline constexpr std::string_view kTrayTooltip = "Mirvo";

}  // namespace mirvo::host
