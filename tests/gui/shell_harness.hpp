/*
 * Builds and runs a shell application on the GTK shell for page-level tests, inside an isolated
 * environment made of an Xvfb display, a session bus and home folders under a temporary directory.
 * context() serves index.html, the bridge module and the test's script from files_, and fixes the
 * window, the permission grants and the opener scope. build() adds a fake global-shortcut plugin
 * and a URL-recording opener, then answers the page's "report" command by storing its payload in
 * report_ and exiting with 0. Other commands go to the test's handler. run() turns the loop under
 * a Watchdog that exits with 99 once the time limit passes, and tests then inspect report_,
 * shortcuts_ and opener_.
 */
#pragma once
// Runs a small application on the real shell under a private X server: a test page
// served from an in-memory file table, whose script reports back through the
// command "report" (which ends the loop).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/plugins.hpp"
#include "support/scoped_env.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace mirvo::test {

// The page side of the bridge, as a module the test scripts import.
inline constexpr const char* kBridgeModule = R"JS(
export function invoke(name, args) {
  const message = JSON.stringify({cmd: "invoke", name, args: args === undefined ? {} : args});
  return window.webkit.messageHandlers.mirvo.postMessage(message)
    .then((r) => r.ok ? r.value : Promise.reject(r.error));
}
export async function settle(promise) {
  try { return {ok: true, value: await promise}; }
  catch (e) { return {ok: false, error: e, type: typeof e}; }
}
export const received = [];
window.__mirvo_dispatch = (name, payload) => { received.push({name, payload}); };
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(test, ms = 10000) {
  const end = Date.now() + ms;
  while (!test() && Date.now() < end) await sleep(20);
  return test();
}
)JS";

// The page loads /app.js as a module, and the test scripts in turn import /bridge.js.
inline constexpr const char* kDocument =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
    "<script type=\"module\" src=\"/app.js\"></script></head><body><p>test page</p></body></html>";

// Records requested URLs instead of opening them. The mutex lets open_url and opened() run on
// different threads, and opened() returns a copy taken under the lock.
class RecordingOpener : public platform::UrlOpener {
 public:
  // Always succeeds, so every URL that passes the shell's scope check ends up in opened_.
  Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Ids are 1-based registration positions. fire pairs handlers[i] with accelerators[i] and id i+1.
// unregister_all drops only the handlers, so accelerators still holds the registration list for
// the test to check.
class FakeShortcuts : public platform::GlobalShortcuts {
 public:
  Result<std::uint32_t> register_shortcut(const std::string& accelerator, Handler handler) override {
    // An empty accelerator is refused and nothing is stored.
    if (accelerator.empty()) return fail("empty accelerator");
    accelerators.push_back(accelerator);
    handlers.push_back(std::move(handler));
    // The id is the handler count after the push, so the first registration returns 1, which is
    // the id the page later sees in shortcut events.
    return static_cast<std::uint32_t>(handlers.size());
  }
  Result<void> unregister_all() override {
    handlers.clear();
    return {};
  }
  // Calls every handler synchronously on the calling thread, in registration order.
  void fire(platform::ShortcutState state) {
    for (std::size_t i = 0; i < handlers.size(); ++i)
      handlers[i]({accelerators[i], static_cast<std::uint32_t>(i + 1), state});
  }
  std::vector<std::string> accelerators;
  std::vector<Handler> handlers;
};

// Ends the application with code 99 if the test runs too long.
class Watchdog {
 public:
  // The thread waits on cv_ up to limit. The predicate covers spurious wakeups and a done_ set
  // before the wait began. wait_for returns false only when the limit passes with done_ still
  // false, and only then is exit(99) called.
  Watchdog(shell::App& app, std::chrono::seconds limit)
      : thread_([this, &app, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) app.exit(99);
        }) {}
  // done_ is set under the lock so the waiting thread cannot miss it. Joining makes sure the
  // thread has finished before mutex_ and cv_ are destroyed.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last so that mutex_, cv_ and done_ are already constructed when the thread starts
  // using them.
  std::thread thread_;
};

// A private X server, session bus and user folders (home, data, cache, runtime) for one
// test. Without a bus of its own, the toolkit would have dbus-launch start one for the
// display, a daemon that leaves the test's process tree.
class ShellEnvironment {
 public:
  // HOME, XDG_DATA_HOME and XDG_CACHE_HOME point into the temporary directory, and the runtime
  // directory is that directory itself. home_ is declared before the ScopedEnv members, so it
  // exists when their initialisers read its path. In reverse destruction, the variables are
  // restored before the folder is removed.
  ShellEnvironment()
      : home_env_("HOME", home_.path().string()),
        data_home_("XDG_DATA_HOME", (home_ / "data").string()),
        cache_home_("XDG_CACHE_HOME", (home_ / "cache").string()),
        runtime_dir_("XDG_RUNTIME_DIR", home_.path().string()) {
    xvfb_.export_display();
  }

 protected:
  Xvfb xvfb_;
  SessionBus bus_;
  TempDir home_;
  ScopedEnv home_env_, data_home_, cache_home_, runtime_dir_;
};

// Multiple inheritance orders the bases, so the server, bus and folders are set up before the
// GoogleTest body runs.
class ShellPage : public ::testing::Test, public ShellEnvironment {
 protected:
  // Registers the three files and returns a fresh Context. The window is fixed at 660×900, not
  // resizable, hidden and centred.
  shell::Context context(std::string app_js) {
    files_["/index.html"] = kDocument;
    files_["/bridge.js"] = kBridgeModule;
    files_["/app.js"] = std::move(app_js);
    shell::Context c;
    c.product_name = "Shell Test";
    c.version = "9.8.7";
    c.identifier = "org.example.shelltest";
    c.window.label = "main";
    c.window.title = "Shell Test";
    c.window.width = 660;
    c.window.height = 900;
    c.window.min_width = 660;
    c.window.min_height = 900;
    c.window.resizable = false;
    c.window.visible = false;
    c.window.centered = true;
    // The lookup happens at request time, so files added to files_ after build() are still served.
    // A missing key yields nullopt.
    c.assets = [this](std::string_view key) -> std::optional<shell::Asset> {
      const auto it = files_.find(std::string(key));
      if (it == files_.end()) return std::nullopt;
      return shell::Asset{it->second, ""};
    };
    // Only the "main" window is granted anything. In the window group only is_visible and title
    // pass, so window show is refused. Groups outside the listed ones, such as clipboard-manager,
    // are refused. The fourth argument is ignored.
    c.grant = [](std::string_view group, std::string_view op, std::string_view label, std::string_view) {
      if (label != "main") return false;
      if (group == "window") return op == "is_visible" || op == "title";
      return group == "app" || group == "event" || group == "process" || group == "global-shortcut" ||
             group == "opener";
    };
    c.opener_scope = [](std::string_view u) {
      return u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:") || u.starts_with("tel:");
    };
    return c;
  }

  // Builds the application; `commands` answers the test's own commands.
  std::unique_ptr<shell::App> build(std::string app_js, shell::CommandHandler commands = {},
                                    shell::Builder builder = {}) {
    // The plugins share the fixture's fakes, so the test can fire shortcuts and read opened URLs
    // after the run.
    builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>(shortcuts_));
    builder.plugin(std::make_unique<shell::OpenerPlugin>(opener_));
    // "report" is handled before the test's commands. Its payload is stored, the call is resolved
    // with null, and the loop ends with code 0. Any other name goes to commands, and with no
    // handler it returns false, meaning not handled.
    builder.invoke_handler([this, commands](shell::Invocation& call) {
      if (call.name() == "report") {
        report_ = call.payload();
        call.resolve(nullptr);
        call.app()->exit(0);
        return true;
      }
      return commands && commands(call);
    });
    // A failed build is recorded as a test failure and returns nullptr, so callers assert on the
    // pointer.
    auto app = shell::gtk::build(std::move(builder), context(std::move(app_js)));
    if (!app) ADD_FAILURE() << app.error();
    return app ? std::move(*app) : nullptr;
  }

  // Runs the loop until the page reports (0) or the watchdog fires (99).
  int run(shell::App& app, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The watchdog's destructor runs after app.run() returns, stopping its thread whichever way
    // the loop ended.
    Watchdog dog(app, limit);
    return app.run();
  }

  // Served paths mapped to their contents.
  std::map<std::string, std::string> files_;
  std::shared_ptr<FakeShortcuts> shortcuts_ = std::make_shared<FakeShortcuts>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  nlohmann::json report_;
};

}  // namespace mirvo::test
