/*
 * Builds and runs the GTK and WebKitGTK backend of the application. create initialises GTK, makes
 * the web context that serves the page's files through on_scheme_request, and builds the icon
 * cache. It then hands the builder's parts to install and starts the plugins; any failure returns
 * an error and drops the half-built object. The hooks map the loop onto gtk_main: setup runs from
 * an idle callback, quit_loop_impl keeps the first exit code, and wake-ups and delayed work become
 * GLib idle and timeout sources.
 */
#include <iostream>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/internal.hpp"
#include "shell/serve.hpp"
#include "shell/url.hpp"

namespace mirvo::shell::gtk {

Result<std::unique_ptr<App>> build(Builder builder, Context context) {
  return GtkApp::create(std::move(builder), std::move(context));
}

GtkApp::GtkApp(Context context) : App(std::move(context)) {}

GtkApp::~GtkApp() {
  // Pending main-thread work must not run into a half-destroyed application.
  main_queue()->close();
}

Result<std::unique_ptr<App>> GtkApp::create(Builder builder, Context context) {
  // The program's keyboard, clipboard and shortcuts work through X11 (XWayland on a
  // Wayland desktop), so the window lives there too.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(context)));
  if (auto r = app->create_web_context(); !r) return std::unexpected(r.error());
  auto icons = IconCache::create();
  if (!icons) return std::unexpected(icons.error());
  app->icons_ = std::move(*icons);
  app->install(std::move(builder.plugins), std::move(builder.command_handler), std::move(builder.setup_hook),
               std::move(builder.window_events), std::move(builder.setup_error_reporter));
  if (auto r = app->init_plugins(); !r) return std::unexpected(r.error());
  return std::unique_ptr<App>(std::move(app));
}

Result<void> GtkApp::create_web_context() {
  // An empty identifier falls back to a fixed folder. For an identifier "app.example", storage
  // goes to <user data dir>/app.example/webview and <user cache dir>/app.example/webview.
  const std::string folder = context().identifier.empty() ? "mirvo-shell" : context().identifier;
  const auto data = std::filesystem::path(g_get_user_data_dir()) / folder / "webview";
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / folder / "webview";
  GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!web_context_) return fail("failed to create the web context");
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &GtkApp::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // No downloads: whatever the page would save is dropped.
  g_signal_connect(
      web_context_.get(), "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
      nullptr);
  return {};
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const std::string address = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  // Only requests whose origin is exactly kOrigin are served; any other host on the scheme gets
  // the not-found error, as a missing file does.
  if (url::origin(address) == kOrigin) asset = serve(app->context().assets, url::path(address));
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file for %s", address.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // g_bytes_new copies the asset and the stream takes its own reference, so both the local Asset
  // and this reference can go when the function returns.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  if (!asset->content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Result<void> GtkApp::create_windows_impl() {
  auto window = std::make_unique<GtkWebWindow>(*this, context().window);
  // A window that fails to load is dropped here and never registered.
  if (auto r = window->load(); !r) return r;
  add_window(std::move(window));
  return {};
}

int GtkApp::run_loop_impl() {
  // Setup is queued before the loop starts, so the loop runs it once it is serving events, after
  // the window exists and its page has started loading.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // If an exit was asked for before this point, gtk_main never runs and the stored code is
  // returned at once.
  if (!quit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  main_queue()->close();
  return exit_code_;
}

void GtkApp::quit_loop_impl(int code) {
  if (quit_requested_) return;  // the first request wins
  quit_requested_ = true;
  exit_code_ = code;
  // gtk_main_quit is only called inside a running gtk_main; before that, the flag alone makes
  // run_loop_impl skip the loop.
  if (loop_running_) gtk_main_quit();
}

void GtkApp::wake_main_impl() {
  // The queue outlives the application object while a wake-up is pending.
  auto* queue = new std::shared_ptr<MainQueue>(main_queue());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      queue, +[](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void GtkApp::run_after_impl(std::chrono::milliseconds delay, std::function<void()> work) {
  run_after(delay, std::move(work));
}

void run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  using Work = std::function<void()>;
  // The source removes itself after one run, and its destroy notify then frees the heap copy of
  // work.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      +[](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), +[](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace mirvo::shell::gtk
