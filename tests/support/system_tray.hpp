#pragma once
// An X11 system tray (the XEmbed tray of desktops without a StatusNotifier host) that
// only hears requests to dock: it owns the tray selection of screen 0 on the display
// that DISPLAY names, and counts the windows that ask to be docked. Nothing is embedded.
// Include it after GoogleTest: Xlib's macros clash with its names.
#include <X11/Xlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/x_client.hpp"

namespace mirvo::test {

class SystemTray {
 public:
  SystemTray() {
    if (!client_) throw std::runtime_error("no X display for the system tray");
    Display* d = client_.get();
    const Window root = DefaultRootWindow(d);
    window_ = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(d, selection, window_, CurrentTime);
    if (XGetSelectionOwner(d, selection) != window_) throw std::runtime_error("another system tray runs");
    // Told to every client, so that tray icons made before it dock now.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(d, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(d, root, False, StructureNotifyMask, &manager);
    XFlush(d);
  }
  ~SystemTray() { XDestroyWindow(client_.get(), window_); }
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Waits until `count` requests to dock have come in all told; false when they have not
  // within `timeout`.
  bool wait_for_docks(int count, std::chrono::milliseconds timeout) {
    Display* d = client_.get();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (docks_ < count) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        // SYSTEM_TRAY_REQUEST_DOCK is opcode 0.
        if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0)
          ++docks_;
      }
      if (docks_ >= count) break;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  XClient client_;
  Window window_ = 0;
  Atom opcode_ = 0;
  int docks_ = 0;
};

}  // namespace mirvo::test
