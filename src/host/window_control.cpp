/*
 * Shows, hides and keeps open the main window, looking it up by name on each call.
 */
#include "host/window_control.hpp"

namespace mirvo::host {

Result<void> show_main_window(HostShell& app) {
  auto window = app.window(kMainWindow);
  if (!window) return fail(std::string(kMainWindowMissing));
  (void)window->unminimize();
  if (auto r = window->show(); !r) return r;
  return window->set_focus();
}

Result<void> hide_main_window(HostShell& app) {
  auto window = app.window(kMainWindow);
  if (!window) return {};
  return window->hide();
}

bool handle_close_request(WindowControl& window) {
  (void)window.hide();
  return true;
}

}  // namespace mirvo::host
