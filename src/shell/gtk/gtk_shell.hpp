#pragma once
// Builds an application on GTK 3 + WebKitGTK 4.1, with its tray on AppIndicator.
// Call on the thread that will run the event loop (the main thread); the display
// comes from the environment (DISPLAY).
#include <chrono>
#include <functional>
#include <memory>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"

namespace mirvo::shell::gtk {

// Initialises GTK, creates the application and initialises its plugins in the
// order they were added. Fails when there is no display or a plugin fails.
Result<std::unique_ptr<App>> build(Builder builder, Context context);

// Runs `work` on the thread of GLib's default main context once `delay` has passed
// (callable from any thread); work still waiting when that loop stops never runs.
void run_after(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace mirvo::shell::gtk
