/*
 * Declares the GTK backend's shared classes: GtkApp owns the WebKit web context and the IconCache,
 * and GtkWebWindow wraps one toplevel window with its web view. The tray classes reach the cache
 * through GtkApp::icons. Windows keep a reference to their GtkApp and call its delivery methods,
 * which the using-declarations make reachable from static GTK signal handlers. A window's GTK
 * pointers become null once GTK destroys it, and its methods test them before use.
 */
#pragma once
// Classes of the GTK backend, shared between its files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/gobject.hpp"

namespace mirvo::shell::gtk {

// Tray images, each encoded once per distinct content to a small PNG in a private
// folder that is removed with the cache.
class IconCache {
 public:
  // Fails when no temporary folder can be made; with the constructor private, every cache has a
  // created folder.
  static Result<std::unique_ptr<IconCache>> create();
  ~IconCache();
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // The icon name (file stem in folder()) of the image; encodes it when new.
  Result<std::string> name_for(const RgbaImage& image);
  // Counts distinct images encoded so far; repeated images do not add to it.
  std::size_t encoded_count() const { return names_.size(); }

  // Longest side in pixels of a saved tray PNG; name_for scales larger images down to it.
  static constexpr int kTraySize = 64;

 private:
  explicit IconCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  // Content hash to icon name; an image whose hash is here is not written again.
  std::map<std::uint64_t, std::string> names_;
};

class GtkApp;

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(GtkApp& app, const WindowOptions& options);
  ~GtkWebWindow() override;

  Result<void> load();
  WebKitWebView* view() const { return view_; }

 protected:
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> unminimize_impl() override;
  Result<void> set_focus_impl() override;
  bool is_visible_impl() override;
  bool is_minimized_impl() override;
  bool is_maximized_impl() override;
  bool is_focused_impl() override;
  bool is_resizable_impl() override;
  bool is_decorated_impl() override;
  std::string title_impl() override;
  Size inner_size_impl() override;
  Size outer_size_impl() override;
  Position outer_position_impl() override;
  double scale_factor_impl() override;
  std::string url_impl() override;
  Result<void> eval_impl(const std::string& script) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  void open_external(const std::string& address);

  GtkApp& gtk_app_;
  // A copy, read again by load when the page is reloaded after its web process stops, and by
  // is_resizable_impl.
  WindowOptions options_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  // Set to null together with window_ by on_destroy; the _impl methods test these before touching
  // GTK.
  WebKitWebView* view_ = nullptr;
  GRef<WebKitUserContentManager> content_;
  // Last configure size and position, so Resized and Moved are sent only when they change.
  Size last_size_{};
  Position last_position_{};
};

class GtkApp final : public App {
 public:
  static Result<std::unique_ptr<App>> create(Builder builder, Context context);
  ~GtkApp() override;

  // Passed to each window's web view as its web context.
  WebKitWebContext* web_context() const { return web_context_.get(); }
  IconCache& icons() { return *icons_; }

  // Reached from GTK signal handlers.
  using App::deliver_menu_event;
  using App::deliver_window_event;
  using App::main_queue;
  using App::remove_window;

 protected:
  Result<void> create_windows_impl() override;
  int run_loop_impl() override;
  void quit_loop_impl(int code) override;
  void wake_main_impl() override;
  void run_after_impl(std::chrono::milliseconds delay, std::function<void()> work) override;
  Result<std::shared_ptr<MenuItem>> create_menu_item_impl(std::string id, std::string text, bool enabled) override;
  Result<std::shared_ptr<Menu>> create_menu_impl(std::vector<MenuEntry> entries) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon_impl(const TrayIconOptions& options) override;

 private:
  // Private, so an app is made only through create, which can fail.
  explicit GtkApp(Context context);
  Result<void> create_web_context();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  GRef<WebKitWebContext> web_context_;
  std::unique_ptr<IconCache> icons_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  bool loop_running_ = false;
};

}  // namespace mirvo::shell::gtk
