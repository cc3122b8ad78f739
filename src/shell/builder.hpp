#pragma once
// Collects what an application is made of before a backend builds it: plugins (in
// order), the setup callback, the window-event callback and the command handler.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/plugin.hpp"
#include "shell/window.hpp"

namespace mirvo::shell {

class App;

class Builder {
 public:
  // Called once on the main thread when the loop is ready, after the window exists
  // and its page has started loading. An error ends the program with status 101.
  using Setup = std::function<Result<void>(App&)>;
  // Every event of every window, on the main thread.
  using WindowEvents = std::function<void(Window&, WindowEvent&)>;
  // Receives the full report line of a failed setup; by default it goes to stderr.
  using SetupErrorReporter = std::function<void(const std::string& report)>;

  Builder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins.push_back(std::move(plugin));
    return *this;
  }
  Builder& setup(Setup hook) {
    setup_hook = std::move(hook);
    return *this;
  }
  Builder& on_window_event(WindowEvents hook) {
    window_events = std::move(hook);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    command_handler = std::move(handler);
    return *this;
  }
  Builder& on_setup_error(SetupErrorReporter reporter) {
    setup_error_reporter = std::move(reporter);
    return *this;
  }

  std::vector<std::unique_ptr<Plugin>> plugins;
  Setup setup_hook;
  WindowEvents window_events;
  CommandHandler command_handler;
  SetupErrorReporter setup_error_reporter;
};

}  // namespace mirvo::shell
