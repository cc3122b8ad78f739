#pragma once
#include <string>
#include <string_view>

#include "host/host_shell.hpp"
#include "host/tray_status.hpp"

namespace mirvo::host {

inline constexpr std::string_view kCancelEvent = "mirvo-cancel-correction";
inline constexpr std::string_view kNavigateEvent = "navigate";
inline constexpr std::string_view kAboutFailed = "Kunne ikke åbne Mirvos webside: ";

// Answers a click on a tray menu item, by the item's id. Failures are not reported to
// the page; only the about item writes a line to standard error when it fails.
void handle_tray_menu_event(HostShell& app, TrayStatus& tray, std::string_view id, const std::string& product_url);

}  // namespace mirvo::host
