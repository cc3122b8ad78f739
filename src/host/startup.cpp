/*
 * Starts the program. run ignores SIGXFSZ, builds the configuration on a thread with a large
 * stack, derives the updater settings, folders and X11/GTK backends, registers the shell plugins,
 * and then builds the GTK application and runs its event loop. Objects that need the application
 * are created inside the builder's setup callback: the ShellAdapter, the CommandInputs, and the
 * tray with its TrayStatus record. That callback also starts the stale-file cleanup as a task and
 * calls setup_app. Native commands are dispatched only after setup has filled the command inputs.
 * The process ends through std::exit, so run's locals, which callbacks hold by reference, are not
 * destroyed at the end.
 */
#include "host/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <iostream>

#include "host/command_table.hpp"
#include "host/diagnostics.hpp"
#include "host/stale_files.hpp"
#include "host/tray_menu.hpp"
#include "host/tray_status.hpp"
#include "host/updater_service.hpp"
#include "host/window_control.hpp"
#include "platform/linux/gio_url_opener.hpp"
#include "platform/linux/gtk_pasteboard.hpp"
#include "platform/linux/process_runner.hpp"
#include "platform/linux/x11_clipboard_watch.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/login_item.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/plugins.hpp"

namespace mirvo::host {

namespace {

// The stack requested for the thread that builds the configuration: 8 × 1024 × 1024 bytes = 8 MiB.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// std::_Exit ends the process at once with status 101, without destructors or atexit handlers;
// std::endl flushes the report first.
[[noreturn]] void fatal(const std::string& report) {
  std::cerr << report << std::endl;
  std::_Exit(101);
}

// The thread's result: a configuration on success, otherwise the error text.
struct ContextThread {
  std::unique_ptr<const config::Configuration> configuration;
  std::string error;
};

// Runs on the new thread and fills the job it was handed; the job stays alive because the creator
// joins before reading it.
void* build_context(void* arg) {
  auto& job = *static_cast<ContextThread*>(arg);
  pthread_setname_np(pthread_self(), "mirvo-context");
  auto built = config::build_configuration();
  if (built)
    job.configuration = std::move(*built);
  else
    job.error = built.error();
  return nullptr;
}

}  // namespace

std::unique_ptr<const config::Configuration> build_configuration_on_thread() {
  ContextThread job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  // Joining blocks until build_context returns, so the job is complete when it is read below.
  pthread_join(thread, nullptr);
  // A missing configuration means the build failed; its error text is printed before the fatal
  // report.
  if (!job.configuration) {
    std::cerr << "thread 'mirvo-context' failed: " << job.error << '\n';
    fatal("the generated context panicked during its creation");
  }
  return std::move(job.configuration);
}

// The callbacks capture the configuration by reference, so it must outlive the context and the app
// built from it; run keeps it until the process ends.
shell::Context shell_context(const config::Configuration& configuration) {
  const auto& window = configuration.window();
  shell::Context context;
  context.product_name = configuration.identity().product_name;
  context.version = configuration.identity().version;
  context.identifier = configuration.identity().identifier;
  context.window.label = window.label;
  context.window.title = window.title;
  context.window.width = window.size.width;
  context.window.height = window.size.height;
  if (window.min_size) {
    context.window.min_width = window.min_size->width;
    context.window.min_height = window.min_size->height;
  }
  context.window.resizable = window.resizable;
  context.window.visible = window.visible;
  context.window.centered = window.center;
  // Example: a url of index.html gives the start path /index.html.
  context.window.start_path = "/" + window.url;
  // The bytes and content type are moved out of the looked-up file; an unknown path yields no
  // asset.
  context.assets = [&configuration](std::string_view path) -> std::optional<shell::Asset> {
    auto file = configuration.page_file(path);
    if (!file) return std::nullopt;
    return shell::Asset{std::move(file->bytes), std::move(file->content_type)};
  };
  context.grant = [&configuration](std::string_view group, std::string_view op, std::string_view label,
                                   std::string_view origin) {
    return configuration.grant_allows(group, op, label, origin);
  };
  context.opener_scope = [&configuration](std::string_view url) { return configuration.opener_allows(url); };
  const auto& icon = configuration.window_icon();
  context.window_icon =
      shell::RgbaImage{static_cast<std::uint32_t>(icon.width), static_cast<std::uint32_t>(icon.height), icon.rgba};
  context.dev_server_url = configuration.build().dev_url;
  return context;
}

TrayImages tray_images(const config::Configuration& configuration) {
  const auto ref = [](const config::Image& image) { return ImageRef{image.width, image.height, image.rgba}; };
  TrayImages images{ref(configuration.ready_icon()), ref(configuration.error_icon()), {}};
  for (int k = 0; k < 8; ++k) images.busy[static_cast<std::size_t>(k)] = ref(configuration.busy_frame(k));
  return images;
}

Result<void> build_tray(ShellAdapter& host, const TrayImages& images, const std::string& product_url,
                        std::shared_ptr<pipeline::CorrectionStop> correction_stop) {
  shell::App& app = host.app();
  std::vector<shell::MenuEntry> entries;
  std::shared_ptr<shell::MenuItem> status, cancel;
  // The menu follows kTrayMenu from top to bottom; the status and cancel items are kept so that
  // the TrayStatus record can change them later.
  for (const MenuEntry& entry : kTrayMenu) {
    if (entry.id.empty()) {
      entries.emplace_back(shell::Separator{});
      continue;
    }
    auto item = app.create_menu_item(std::string(entry.id), std::string(entry.label), entry.enabled);
    // The first item that can't be created ends the build with its error, before anything is
    // registered.
    if (!item) return fail(item.error());
    if (entry.id == "status") status = *item;
    if (entry.id == "cancel") cancel = *item;
    entries.emplace_back(*item);
  }
  auto menu = app.create_menu(std::move(entries));
  if (!menu) return fail(menu.error());

  shell::TrayIconOptions options;
  options.id = std::string(kTrayId);
  options.icon = to_shell_image(images.ready);
  options.tooltip = std::string(kTrayTooltip);
  options.menu = *menu;
  options.menu_on_left_click = true;
  // product_url is copied because the handler outlives this call; host is taken by reference
  // because the adapter lives until the process ends.
  options.on_menu_event = [&host, product_url](shell::App& app, const std::string& id) {
    // Menu events that arrive before the TrayStatus record is managed find no state and are
    // ignored.
    if (auto tray = app.state<TrayStatus>()) handle_tray_menu_event(host, *tray, id, product_url);
  };
  if (auto icon = app.create_tray_icon(std::move(options)); !icon) return fail(icon.error());

  // Registered only once the tray icon exists.
  auto record = std::make_shared<TrayStatus>();
  record->status_item = std::make_shared<ShellMenuItem>(status);
  record->cancel_item = std::make_shared<ShellMenuItem>(cancel);
  record->shell = &host;  // `run` keeps the adapter until the process ends
  record->images = images;
  record->correction_stop = std::move(correction_stop);
  app.manage(record);
  return {};
}

Result<void> setup_app(HostShell& host, bool trusted, const std::function<Result<void>()>& build_tray,
                       std::ostream& out) {
  out << "Accessibility permission: " << (trusted ? "true" : "false") << std::endl;
  // The main window is shown and focused only before onboarding is complete; a missing window is
  // skipped, and a show or focus failure returns before the tray is built.
  if (!has_completed_onboarding(host.folders())) {
    if (auto window = host.window(kMainWindow)) {
      if (auto shown = window->show(); !shown) return shown;
      if (auto focused = window->set_focus(); !focused) return focused;
    }
  }
  return build_tray();
}

void ignore_file_size_limit_signal() { ::signal(SIGXFSZ, SIG_IGN); }

int run(const ProgramSettings& settings) {
  ignore_file_size_limit_signal();
  const auto configuration = build_configuration_on_thread();
  const auto images = tray_images(*configuration);

  const auto executable = platform::current_executable();
  updater::UpdaterConfig update_config;
  // Values from test builds win; otherwise the first configured endpoint and the configured key
  // are used.
  update_config.endpoint = settings.update_endpoint.value_or(configuration->updater().endpoints.front());
  update_config.public_key = settings.update_public_key.value_or(configuration->updater().pubkey);
  update_config.current_version = configuration->identity().version;
  if (settings.update_ca_file) update_config.ca_file = *settings.update_ca_file;
  // If the executable path can't be found, the updater gets an empty path.
  auto updates = std::make_shared<UpdaterService>(update_config, executable ? *executable : std::filesystem::path{});

  auto folders = std::make_shared<platform::linux::XdgFolders>(configuration->identity().identifier);
  // The tray's Stop also ends the correction requests under way.
  const auto correction_stop = std::make_shared<pipeline::CorrectionStop>();
  auto correction = settings.correction;
  // The options are copied so that the stop flag shared with the tray can be set without touching
  // settings.
  correction.stop = correction_stop;

  const auto clipboard_watch = std::make_shared<platform::linux::X11ClipboardWatch>();
  // The GTK pasteboard and the command inputs share one clipboard watch.
  const auto pasteboard = std::make_shared<platform::linux::GtkPasteboardProvider>(clipboard_watch);
  // These are locals of run that the command inputs hold by reference; they stay in place because
  // run leaves only through std::exit.
  platform::linux::X11KeyboardEvents keyboard;
  platform::linux::X11Trust trust;
  platform::linux::SpawnProcessRunner processes;

  // The shell adapter and the commands' inputs need the application, which the builder
  // makes; they are created in setup and live until the process ends.
  std::unique_ptr<ShellAdapter> host;
  std::unique_ptr<CommandInputs> commands;

  shell::Builder builder;
  // The restart target is computed when the plugin asks for it, so a missing executable fails only
  // that request.
  builder.plugin(std::make_unique<shell::ProcessPlugin>([executable]() -> Result<shell::ProcessPlugin::Target> {
    if (!executable) return fail(executable.error());
    auto target = restart_target(*executable);
    if (!target) return fail(target.error());
    return shell::ProcessPlugin::Target{target->program, target->arguments};
  }));
  builder.plugin(std::make_unique<shell::UpdaterPlugin>(
      [updates](shell::App& app, std::string_view operation, shell::Invocation& call) {
        return updates->handle(app, operation, call);
      }));
  builder.plugin(std::make_unique<shell::AutostartPlugin>(platform::make_xdg_autostart()));
  auto shortcuts = platform::linux::open_x11_global_shortcuts();
  // Without global shortcuts the program does not start; it ends here with status 101.
  if (!shortcuts) fatal("error while running Mirvo application: " + shortcuts.error());
  builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>(std::move(*shortcuts)));
  builder.plugin(std::make_unique<shell::ClipboardPlugin>(pasteboard));
  builder.plugin(std::make_unique<shell::OpenerPlugin>(std::make_shared<platform::linux::GioUrlOpener>()));

  // Captures run's locals by reference; the callback fills host and commands, which the invoke
  // handler reads later.
  builder.setup([&](shell::App& app) -> Result<void> {
    // What interrupted work of earlier runs left behind goes, off the main thread.
    app.spawn_task([folders, executable] {
      remove_stale_files(*folders, executable ? std::optional(*executable) : std::nullopt,
                         std::chrono::system_clock::now());
    });
    host = std::make_unique<ShellAdapter>(app, folders);
    // Captures folders and correction by value, so each correction uses the options that carry the
    // shared stop flag.
    const auto correct = [folders, correction](const std::string& text, const std::string& language) {
      // Runs on a worker thread; a log line that cannot be written changes nothing.
      const auto log = [&folders](std::string_view message) { (void)write_diagnostic_log(*folders, message); };
      return pipeline::correct_text(text, language, log, correction);
    };
    // The TrayStatus getter yields null until build_tray has registered the record.
    commands = std::make_unique<CommandInputs>(
        CommandInputs{*pasteboard, *clipboard_watch, keyboard, trust, processes, *host, std::cout,
                      [&app] { return app.state<TrayStatus>().get(); }, correct,
                      [&app](std::function<void()> task) { app.spawn_task(std::move(task)); },
                      [&app](std::chrono::milliseconds delay, std::function<void()> work) {
                        app.run_on_main_after(delay, std::move(work));
                      }});
    return setup_app(
        *host, trust.is_process_trusted(),
        [&] { return build_tray(*host, images, settings.product_url, correction_stop); }, std::cout);
  });
  builder.on_window_event([](shell::Window& window, shell::WindowEvent& event) {
    // When handle_close_request answers true, the close is prevented and the window stays.
    if (event.kind() == shell::WindowEventKind::CloseRequested && handle_close_request(*window_control(window)))
      event.prevent_close();
  });
  // Until setup has created the command inputs, every invocation is answered false without being
  // handled.
  builder.invoke_handler([&](shell::Invocation& call) { return commands && handle_native_command(call, *commands); });

  auto app = shell::gtk::build(std::move(builder), shell_context(*configuration));
  // A failed build ends the program with status 101 and the shell's error.
  if (!app) fatal("error while running Mirvo application: " + app.error());
  const int code = (*app)->run();

  // The program ends here. The animation threads reach the application, so they end
  // first; correction tasks still waiting on the network use nothing that goes away
  // (the locals of this frame stay), and end with the process.
  if (auto tray = (*app)->state<TrayStatus>()) (void)end_tray_animation(*tray, std::chrono::seconds(1));
  app->reset();
  std::cout.flush();
  // std::exit does not unwind this frame, so the locals that callbacks still reference are never
  // destroyed.
  std::exit(code);
}

}  // namespace mirvo::host
