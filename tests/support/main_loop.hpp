#pragma once
// Runs the default GLib main context until a condition holds or time runs out.
#include <glib.h>

#include <chrono>
#include <functional>

namespace mirvo::test {

// Answers whether `done` became true before `timeout`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the blocking iteration regularly, so the deadline is noticed.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// Runs the default main context for a while.
inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

}  // namespace mirvo::test
