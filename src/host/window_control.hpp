#pragma once
// Control of the one window: shown and hidden on request, hidden instead of closed.
#include <string_view>

#include "host/host_shell.hpp"
#include "util/result.hpp"

namespace mirvo::host {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kMainWindowMissing = "Kunne ikke finde Mirvo-hovedvinduet";

// Restores, shows and focuses the window "main".
Result<void> show_main_window(HostShell& app);
// Hides the window "main" if it exists.
Result<void> hide_main_window(HostShell& app);

// A close request of any window hides that window instead; answers whether the close
// is to be prevented (always, for a close request).
bool handle_close_request(WindowControl& window);

}  // namespace mirvo::host
