/*
 * Routes a tray menu click, by item id, to one of four actions: quitting, opening the product
 * page, cancelling the run under way, or bringing the main window to a named view. Unknown ids are
 * ignored. A cancel raises the correction stop before it stops the animation and resets the tray,
 * and only then tells the page.
 */
#include "host/tray_menu.hpp"

#include <iostream>

#include "host/window_control.hpp"

namespace mirvo::host {

namespace {

void cancel(HostShell& app, TrayStatus& tray) {
  // The stop is raised first so that requests under way see it. Without a correction stop, only
  // the tray is reset.
  if (tray.correction_stop) tray.correction_stop->raise();
  stop_tray_animation(tray);
  // Each step is best effort: the page must hear of the cancel whatever happens here.
  (void)tray.cancel_item->set_enabled(false);
  (void)tray.status_item->set_text(std::string(kCancelledText));
  (void)app.set_tray_icon(kTrayId, tray.images.ready);
  (void)app.emit(kCancelEvent, "null");
}

void navigate(HostShell& app, std::string_view view) {
  auto window = app.window(kMainWindow);
  if (!window) return;
  (void)app.emit(kNavigateEvent, "\"" + std::string(view) + "\"");
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace

void handle_tray_menu_event(HostShell& app, TrayStatus& tray, std::string_view id, const std::string& product_url) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "about") {
    if (auto opened = app.open_url(product_url); !opened) std::cerr << kAboutFailed << opened.error() << '\n';
  } else if (id == "cancel") {
    cancel(app, tray);
  } else if (id == "welcome" || id == "settings") {
    navigate(app, id);
  }
}

}  // namespace mirvo::host
