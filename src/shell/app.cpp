/*
 * Runs the shell application: install wires plugins and the command bridge, and run creates the
 * windows and turns the main loop. When a restart is pending, run then releases everything and
 * spawns the new process. Other threads hand work to the main thread through queue_. Once the end
 * is asked for, end_requested_ and the closed queue stop queued, timed and page work. Trays and
 * the URL opener are shared under their own mutexes.
 */
#include "shell/app.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "shell/plugins.hpp"
#include "shell/url.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"

extern char** environ;

namespace mirvo::shell {

// Splits /proc/self/cmdline at each NUL and drops the first entry, the program itself:
// "app\0-v\0x\0" gives ["-v", "x"]. Empty arguments are kept, a last piece without a closing NUL
// is kept, and an unreadable file gives no arguments.
std::vector<std::string> own_arguments() {
  const std::string all = read_whole_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  if (!args.empty()) args.erase(args.begin());
  return args;
}

namespace {

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  // A program replaced on disk while running reads as "<path> (deleted)".
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

}  // namespace

void run_and_exit(std::unique_ptr<App> app) {
  const int code = app->run();
  // std::exit skips this function's locals, so the app is destroyed explicitly first and cout is
  // flushed after that.
  app.reset();
  std::cout.flush();
  std::exit(code);
}

std::string setup_failure_report(std::string_view error) {
  return "Failed to setup app: error encountered during setup hook: " + std::string(error);
}

// The constructing thread is recorded as the main thread, and a dev server URL replaces kOrigin as
// the origin whose pages get events.
App::App(Context context)
    : context_(std::move(context)),
      origin_(context_.dev_server_url ? url::origin(*context_.dev_server_url) : std::string(kOrigin)),
      main_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<MainQueue>([this] { wake_main_impl(); })) {}

App::~App() { queue_->close(); }

void App::install(std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler, SetupHook setup,
                  WindowEventHook window_events, SetupErrorReporter reporter) {
  plugins_ = std::move(plugins);
  plugins_.push_back(std::make_unique<AppInfoPlugin>());
  plugins_.push_back(std::make_unique<WindowPlugin>());
  plugins_.push_back(std::make_unique<EventPlugin>());
  bridge_ = std::make_unique<Bridge>(origin_, context_.grant, std::move(handler));
  for (auto& p : plugins_) bridge_->add_plugin(*p);
  setup_ = std::move(setup);
  window_events_ = std::move(window_events);
  setup_reporter_ = std::move(reporter);
}

Result<void> App::init_plugins() {
  for (auto& p : plugins_) {
    if (auto r = p->init(*this); !r)
      return fail("plugin " + std::string(p->group()) + " failed to initialise: " + r.error());
  }
  return {};
}

void App::run_setup() {
  if (!setup_) return;
  // The hook is taken out and setup_ cleared before it runs, so a second run_setup does nothing,
  // even one reached from inside the hook; a moved-from std::function need not be empty, hence the
  // explicit nullptr.
  auto hook = std::move(setup_);
  setup_ = nullptr;
  if (auto r = hook(*this); !r) {
    const std::string report = setup_failure_report(r.error());
    if (setup_reporter_)
      setup_reporter_(report);
    else
      std::cerr << report << std::endl;
    // This is the member App::exit, not std::exit: it ends the main loop with code 101 through the
    // main queue instead of stopping the process here.
    exit(101);
  }
}

int App::run() {
  if (auto r = create_windows_impl(); !r) {
    std::cerr << "error while running application: " << r.error() << std::endl;
    return 101;
  }
  const int code = run_loop_impl();
  queue_->close();
  // Without a pending restart the loop's code is returned as it is; with one, the answer is 0 or 1
  // from the spawn, whatever code the loop ended with.
  if (!restart_) return code;
  shut_down();
  std::vector<std::string> all;
  all.push_back(restart_->program.string());
  all.insert(all.end(), restart_->arguments.begin(), restart_->arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes the program as a path and does not search PATH; argv points into all, which
  // lives until the call returns.
  if (const int err = posix_spawn(&pid, all.front().c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
    std::cerr << "failed to restart " << all.front() << ": " << os_error_text(err) << std::endl;
    return 1;
  }
  return 0;
}

void App::shut_down() {
  bridge_.reset();
  plugins_.clear();
  {
    std::lock_guard lock(tray_mutex_);
    trays_.clear();
  }
  windows_.clear();
}

void App::exit(int code) {
  run_on_main([this, code] {
    // The first code asked for wins; later calls find end_requested_ set and do nothing.
    if (end_requested_) return;
    end_loop(code);
  });
}

// Once the end is asked for, nothing more of the program's own work runs: the loop may
// still turn a while (the toolkit hands its clipboard to a clipboard manager first),
// but queued and timed work is dropped and the page's calls are refused.
void App::end_loop(int code) {
  end_requested_ = true;
  queue_->close();
  quit_loop_impl(code);
}

Result<void> App::restart(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  if (::access(program.c_str(), X_OK) != 0)
    return fail("failed to restart " + program.string() + ": " + os_error_text(errno));
  // The check and the store run on the main thread, so a restart cannot slip in after an exit has
  // begun.
  return call_on_main([&]() -> Result<void> {
    if (end_requested_) return fail("failed to restart: the application is already ending");
    restart_ = PendingRestart{program, arguments};
    end_loop(0);
    return {};
  });
}

Result<void> App::restart() {
  auto program = own_executable();
  if (!program) return fail("failed to restart: " + program.error());
  return restart(*program, own_arguments());
}

void App::run_on_main(std::function<void()> work) {
  if (on_main_thread())
    work();
  else
    queue_->post(std::move(work));
}

bool App::run_on_main_and_wait(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  return queue_->post_and_wait(std::move(work));
}

void App::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
  run_after_impl(delay, [queue = queue_, work = std::move(work)] {
    // The timer keeps the queue alive through its own shared pointer and drops the work if the
    // queue was closed by the time it fires.
    if (!queue->closed()) work();
  });
}

void App::spawn_task(std::move_only_function<void()> work) { std::thread(std::move(work)).detach(); }

Window* App::window(std::string_view label) {
  Window* found = nullptr;
  run_on_main_and_wait([&] {
    for (auto& w : windows_)
      if (w->label() == label) found = w.get();
  });
  return found;
}

void App::add_window(std::unique_ptr<Window> window) { windows_.push_back(std::move(window)); }

void App::remove_window(std::string_view label) {
  // Every window carrying the label is removed, not just the first.
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

Result<void> App::emit(std::string_view event, const nlohmann::json& payload) {
  if (event.empty()) return fail("an event name must not be empty");
  // The event name is encoded as a JSON string, and the script first checks that __mirvo_dispatch
  // exists, so a page without it ignores the event: emit("saved", p) evaluates
  // window.__mirvo_dispatch && window.__mirvo_dispatch("saved", <p as JSON>);
  const std::string script = "window.__mirvo_dispatch && window.__mirvo_dispatch(" +
                             json_text(nlohmann::json(std::string(event))) + ", " + json_text(payload) + ");";
  auto deliver = [this, script]() -> Result<void> {
    for (auto& w : windows_) {
      auto page = w->url();
      // Only pages on the app's own origin get the event, and the first failing eval stops
      // delivery to the windows after it.
      if (!page || url::origin(*page) != origin_) continue;
      if (auto r = w->eval(script); !r) return r;
    }
    return {};
  };
  if (on_main_thread()) return deliver();
  // Off the main thread the result of delivery is lost; the only failure reported is a queue that
  // no longer takes work.
  if (!queue_->post([deliver] { (void)deliver(); })) return fail("the application has ended");
  return {};
}

bool App::deliver_window_event(Window& window, WindowEventKind kind) {
  WindowEvent event(kind);
  if (window_events_) window_events_(window, event);
  // Only a close request can be prevented; for any other kind the answer is false, whatever the
  // hook did.
  return kind == WindowEventKind::CloseRequested && event.close_prevented();
}

void App::deliver_menu_event(const std::string& item_id) {
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(tray_mutex_);
    for (auto& t : trays_) {
      const auto menu = t.icon->menu();
      if (t.handler && menu && menu->item(item_id)) handlers.push_back(t.handler);
    }
  }
  // Handlers run after the lock is released, so a handler may call add_tray_icon or tray_icon,
  // which take the same lock; every tray whose menu holds the item gets the event.
  for (auto& h : handlers) h(*this, item_id);
}

void App::add_tray_icon(std::shared_ptr<TrayIcon> icon, MenuEventHandler handler) {
  std::lock_guard lock(tray_mutex_);
  trays_.push_back({std::move(icon), std::move(handler)});
}

Result<std::shared_ptr<MenuItem>> App::create_menu_item(std::string id, std::string text, bool enabled) {
  if (id.empty()) return fail("a menu item needs an id");
  return call_on_main([&] { return create_menu_item_impl(std::move(id), std::move(text), enabled); });
}

Result<std::shared_ptr<Menu>> App::create_menu(std::vector<MenuEntry> entries) {
  for (const auto& e : entries)
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&e); item && !*item)
      return fail("a menu entry holds no item");
  return call_on_main([&] { return create_menu_impl(std::move(entries)); });
}

Result<std::shared_ptr<TrayIcon>> App::create_tray_icon(TrayIconOptions options) {
  if (options.id.empty()) return fail("a tray icon needs an id");
  if (auto r = validate_image(options.icon); !r) return std::unexpected(r.error());
  if (tray_icon(options.id)) return fail("a tray icon with id " + options.id + " already exists");
  return call_on_main([&]() -> Result<std::shared_ptr<TrayIcon>> {
    auto icon = create_tray_icon_impl(options);
    if (!icon) return icon;
    add_tray_icon(*icon, options.on_menu_event);
    return icon;
  });
}

std::shared_ptr<TrayIcon> App::tray_icon(std::string_view id) const {
  std::lock_guard lock(tray_mutex_);
  for (const auto& t : trays_)
    if (t.icon->id() == id) return t.icon;
  return nullptr;
}

void App::set_url_opener(std::shared_ptr<platform::UrlOpener> opener) {
  std::lock_guard lock(opener_mutex_);
  opener_ = std::move(opener);
}

Result<void> App::open_url(const std::string& url) {
  std::shared_ptr<platform::UrlOpener> opener;
  {
    std::lock_guard lock(opener_mutex_);
    // The opener is copied under the lock and called outside it, so a concurrent set_url_opener
    // cannot destroy it mid-call and a slow open blocks no one else.
    opener = opener_;
  }
  if (!opener) return fail("no URL opener is installed");
  return opener->open_url(url);
}

void App::dispatch(Invocation call) {
  if (end_requested_) {
    // Once the end is asked for, page calls are rejected with kAppEnding instead of reaching the
    // bridge.
    call.reject(std::string(kAppEnding));
    return;
  }
  bridge_->dispatch(std::move(call));
}

}  // namespace mirvo::shell
