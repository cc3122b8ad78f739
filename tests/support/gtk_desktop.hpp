#pragma once
// A private X server and session bus, and GTK on them, for the whole test process, made
// at the first call.
#include <gtk/gtk.h>

#include "support/session_bus.hpp"
#include "support/xvfb.hpp"

namespace mirvo::test {

// Answers whether GTK runs.
inline bool gtk_on_private_display() {
  static const bool ready = [] {
    static const Xvfb xvfb;
    static const SessionBus bus;
    xvfb.export_display();
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

}  // namespace mirvo::test
