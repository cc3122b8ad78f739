#pragma once
// The application handle: windows, host events, managed state, the main thread,
// worker tasks, the tray and the end of the program. Public operations validate and
// pick the thread; the backend does the platform work in the *_impl hooks.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url_opener.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/main_queue.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "util/result.hpp"

namespace mirvo::shell {

// The name of the host event carrying global-shortcut events to the page.
inline constexpr std::string_view kGlobalShortcutEvent = "mirvo://global-shortcut";
// The answer to a page's call that comes once the end of the program was asked for.
inline constexpr std::string_view kAppEnding = "the application is ending";

class App {
 public:
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  // The origin of our pages: "mirvo://localhost", or the development server's.
  const std::string& origin() const { return origin_; }

  // --- the event loop and the end of the program
  // Runs the event loop on the calling (main) thread: creates the window hidden
  // or visible as configured, starts loading its page, calls the setup callback once
  // the loop is ready, and returns the exit code once the program is asked to end.
  // The caller ends the process with it: run_and_exit() below, or
  // `return app->run();` in main.
  int run();
  // Ends the event loop with `code` (any thread); the first request wins. run()
  // then returns it. From the request on, work handed to the main thread or waiting
  // for its time never runs, and the page's calls are answered kAppEnding.
  void exit(int code);
  // Ends the application as exit(0) does, then, once its windows, tray icons and
  // plugins are gone (so the new instance finds the tray and the shortcuts free),
  // starts `program` with `arguments` (without the program name); run() returns 0.
  // Fails at once, ending nothing, when `program` cannot be executed.
  Result<void> restart(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  // The same for this program's own executable and the arguments it was started with.
  Result<void> restart();

  // --- threads
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `work` on the main thread: at once when already there, else soon.
  void run_on_main(std::function<void()> work);
  // Runs `work` on the main thread and waits for it; false when the loop has ended.
  bool run_on_main_and_wait(std::function<void()> work);
  // Runs `work` on the main thread once `delay` has passed (any thread); the loop
  // serves everything else meanwhile. Work still waiting when the end of the program is
  // asked for never runs.
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work);
  // Runs `work` on a detached worker thread; it may own an invocation that it
  // answers when done (the answer reaches the page through the main thread).
  void spawn_task(std::move_only_function<void()> work);
  // f() on the main thread, its result handed back; fails once the loop has ended.
  template <class F>
  auto call_on_main(F&& f) -> decltype(f());

  // --- windows
  // The window with this label, or null. The window lives until the application
  // ends unless it is closed without the close being prevented.
  Window* window(std::string_view label);

  // --- host events: to every listener of every page of ours, through
  // window.__mirvo_dispatch(name, payload). From another thread the delivery is
  // handed to the main thread and not awaited.
  Result<void> emit(std::string_view event, const nlohmann::json& payload);

  // --- managed state, one record per type, for the application's lifetime
  template <class T>
  bool manage(std::shared_ptr<T> record) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(record))).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // --- tray and menus
  Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text, bool enabled);
  Result<std::shared_ptr<Menu>> create_menu(std::vector<MenuEntry> entries);
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options);
  std::shared_ptr<TrayIcon> tray_icon(std::string_view id) const;

  // --- the system's URL opener (installed by the opener plugin)
  void set_url_opener(std::shared_ptr<platform::UrlOpener> opener);
  // Opens `url` with the system's default handler; no scope check.
  Result<void> open_url(const std::string& url);

  // The bridge through which the page's calls reach plugins and commands.
  const Bridge& bridge() const { return *bridge_; }
  // Hands a call from the page to the bridge (main thread); once the end of the program
  // is asked for, answers it kAppEnding instead.
  void dispatch(Invocation call);

 protected:
  using SetupHook = std::function<Result<void>(App&)>;
  using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
  using SetupErrorReporter = std::function<void(const std::string& report)>;

  explicit App(Context context);

  // Called by the backend.
  void install(std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler, SetupHook setup,
               WindowEventHook window_events, SetupErrorReporter reporter);
  Result<void> init_plugins();
  // Runs the setup callback once; on failure reports it and ends the loop with 101.
  void run_setup();
  // Delivers a window event; returns true when a close request was prevented.
  bool deliver_window_event(Window& window, WindowEventKind kind);
  // A menu item was chosen (main thread): the handlers of the tray icons whose menu holds it.
  void deliver_menu_event(const std::string& item_id);
  std::shared_ptr<MainQueue> main_queue() const { return queue_; }
  void add_window(std::unique_ptr<Window> window);
  void remove_window(std::string_view label);
  void add_tray_icon(std::shared_ptr<TrayIcon> icon, MenuEventHandler handler);

  virtual Result<void> create_windows_impl() = 0;
  virtual int run_loop_impl() = 0;            // returns the exit code
  virtual void quit_loop_impl(int code) = 0;  // main thread
  virtual void wake_main_impl() = 0;          // any thread
  virtual void run_after_impl(std::chrono::milliseconds delay, std::function<void()> work) = 0;  // any thread
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item_impl(std::string id, std::string text, bool enabled) = 0;
  virtual Result<std::shared_ptr<Menu>> create_menu_impl(std::vector<MenuEntry> entries) = 0;
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon_impl(const TrayIconOptions& options) = 0;

 private:
  struct TrayRecord {
    std::shared_ptr<TrayIcon> icon;
    MenuEventHandler handler;
  };

  Context context_;
  std::string origin_;
  std::thread::id main_thread_;
  std::shared_ptr<MainQueue> queue_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Bridge> bridge_;
  SetupHook setup_;
  WindowEventHook window_events_;
  SetupErrorReporter setup_reporter_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<TrayRecord> trays_;
  mutable std::mutex tray_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<platform::UrlOpener> opener_;
  std::mutex opener_mutex_;
  struct PendingRestart {
    std::filesystem::path program;
    std::vector<std::string> arguments;
  };
  std::optional<PendingRestart> restart_;  // main thread
  bool end_requested_ = false;             // main thread
  void end_loop(int code);                 // main thread
  void shut_down();
};

template <class F>
auto App::call_on_main(F&& f) -> decltype(f()) {
  if (on_main_thread()) return f();
  std::optional<decltype(f())> out;
  if (!run_on_main_and_wait([&] { out.emplace(f()); }) || !out)
    return decltype(f())(std::unexpect, "the application has ended");
  return std::move(*out);
}

// Runs the application, releases it (its tray icon folder and windows go with it)
// and ends the process with the exit code: the whole of a program's main.
[[noreturn]] void run_and_exit(std::unique_ptr<App> app);

// This program's arguments after its name, as the kernel recorded them (none when
// they cannot be read).
std::vector<std::string> own_arguments();

// The text reported when the setup callback fails.
std::string setup_failure_report(std::string_view error);

}  // namespace mirvo::shell
