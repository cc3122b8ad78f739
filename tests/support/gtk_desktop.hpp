#pragma once
// A private X server and GTK on it for the whole test process, made at the first call.
#include <gtk/gtk.h>

#include "support/xvfb.hpp"

namespace mirvo::test {

// Answers whether GTK runs.
inline bool gtk_on_private_display() {
  static const bool ready = [] {
    static const Xvfb xvfb;
    xvfb.export_display();
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

}  // namespace mirvo::test
