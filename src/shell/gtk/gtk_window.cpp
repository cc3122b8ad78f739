#include <gdk/gdkx.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "shell/gtk/internal.hpp"
#include "shell/url.hpp"

namespace mirvo::shell::gtk {
namespace {

// WebKit features that slow a page down while its window is hidden or covered. The
// page does its work (timers included) whether or not it is seen.
constexpr const char* kThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "PageVisibilityBasedProcessSuppression",
    "HiddenPageCSSAnimationSuspension",
    "DOMTimersThrottling",
};

void disable_background_throttling(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const char* wanted : kThrottlingFeatures)
      if (std::strcmp(id, wanted) == 0) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// A reply handle of the page's call; released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(static_cast<JSCContext*>(g_object_ref(c))) {}
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // For a handle that can no longer reach the main thread (the program is ending).
  void abandon() { reply = nullptr, js = nullptr; }

  // The page's promise always resolves, with {"ok": true, "value": v} or
  // {"ok": false, "error": "text"}; the page's bridge module turns the latter into a
  // rejection with the plain text.
  void send(const Result<nlohmann::json>& result) {
    const nlohmann::json envelope = result ? nlohmann::json{{"ok", true}, {"value", *result}}
                                           : nlohmann::json{{"ok", false}, {"error", result.error()}};
    JSCValue* value = jsc_value_new_from_json(js, json_text(envelope).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// The JSON text of a bridge message: the text itself, or an object's JSON form.
std::string message_text(JSCValue* value) {
  char* s = nullptr;
  if (jsc_value_is_string(value))
    s = jsc_value_to_string(value);
  else if (jsc_value_is_object(value))
    s = jsc_value_to_json(value, 0);
  std::string text = s ? s : "";
  g_free(s);
  return text;
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkApp& app, const WindowOptions& options)
    : Window(app, options.label), gtk_app_(app), options_(options) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  // A fixed-size window is held at its size by its size hints: the least and the
  // greatest size are the same, which window managers show as not resizable. GTK's own
  // non-resizable mode would size the window to the web view's natural size, the
  // height of the page laid out in it, so a window first shown after its page had
  // loaded hidden would come up as tall as the page (or the screen).
  GdkGeometry hints{};
  if (!options.resizable) {
    hints.min_width = hints.max_width = options.width;
    hints.min_height = hints.max_height = options.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (options.min_width || options.min_height) {
    hints.min_width = options.min_width.value_or(0);
    hints.min_height = options.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (const auto& icon = app.context().window_icon; icon && validate_image(*icon)) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                     static_cast<int>(icon->height),
                                                     static_cast<int>(icon->width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
  }

  content_ = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "mirvo", nullptr);
  g_signal_connect(content_.get(), "script-message-with-reply-received::mirvo", G_CALLBACK(&GtkWebWindow::on_message),
                   this);

  GRef<WebKitSettings> settings(webkit_settings_new());
  disable_background_throttling(settings.get());
  // Requests for new windows reach the policy below, which hands in-scope external
  // addresses to the system's opener and never opens a window.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  if (g_getenv("MIRVO_WEBVIEW_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                       content_.get(), "settings", settings.get(), nullptr));
  // A fixed-size window takes exactly the size of its content.
  if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), options.width, options.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebWindow::on_permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebWindow::on_web_process_terminated), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWebWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWebWindow::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWebWindow::on_configure), this);

  if (options.visible) gtk_widget_show(window_);
}

GtkWebWindow::~GtkWebWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    gtk_widget_destroy(window_);
  }
}

Result<void> GtkWebWindow::load() {
  const auto& dev = gtk_app_.context().dev_server_url;
  std::string start = dev ? *dev : std::string(kOrigin) + options_.start_path;
  if (!dev && !options_.start_path.starts_with('/')) start = std::string(kOrigin) + "/" + options_.start_path;
  webkit_web_view_load_uri(view_, start.c_str());
  return {};
}

// --- window control

Result<void> GtkWebWindow::show_impl() {
  if (!window_) return fail("the window " + label() + " has been destroyed");
  gtk_widget_show(window_);
  return {};
}

Result<void> GtkWebWindow::hide_impl() {
  if (!window_) return fail("the window " + label() + " has been destroyed");
  gtk_widget_hide(window_);
  return {};
}

Result<void> GtkWebWindow::unminimize_impl() {
  if (!window_) return fail("the window " + label() + " has been destroyed");
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWebWindow::set_focus_impl() {
  if (!window_) return fail("the window " + label() + " has been destroyed");
  // The X server's time: window managers refuse to focus on a request without one.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

bool GtkWebWindow::is_visible_impl() { return window_ && gtk_widget_get_visible(window_); }

bool GtkWebWindow::is_minimized_impl() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool GtkWebWindow::is_maximized_impl() { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
bool GtkWebWindow::is_focused_impl() { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
bool GtkWebWindow::is_resizable_impl() { return window_ && options_.resizable; }
bool GtkWebWindow::is_decorated_impl() { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }

std::string GtkWebWindow::title_impl() {
  const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return t ? t : "";
}

Size GtkWebWindow::inner_size_impl() {
  Size s;
  if (window_) gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
  return s;
}

Size GtkWebWindow::outer_size_impl() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return inner_size_impl();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return {frame.width, frame.height};
}

Position GtkWebWindow::outer_position_impl() {
  Position p;
  if (window_) gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
  return p;
}

double GtkWebWindow::scale_factor_impl() { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

std::string GtkWebWindow::url_impl() {
  const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return u ? u : "";
}

Result<void> GtkWebWindow::eval_impl(const std::string& script) {
  if (!view_) return fail("the window " + label() + " has been destroyed");
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

// --- window events

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  return w->gtk_app_.deliver_window_event(*w, WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->gtk_app_.deliver_window_event(*w, WindowEventKind::Destroyed);
  // Removed after the signal: the handler still runs on this object.
  GtkApp& app = w->gtk_app_;
  std::string label = w->label();
  app.main_queue()->post([&app, label] { app.remove_window(label); });
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->gtk_app_.deliver_window_event(*w, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->gtk_app_.deliver_window_event(*w, WindowEventKind::Unfocused);
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  const Size size{event->width, event->height};
  const Position position{event->x, event->y};
  if (size.width != w->last_size_.width || size.height != w->last_size_.height) {
    w->last_size_ = size;
    w->gtk_app_.deliver_window_event(*w, WindowEventKind::Resized);
  }
  if (position.x != w->last_position_.x || position.y != w->last_position_.y) {
    w->last_position_ = position;
    w->gtk_app_.deliver_window_event(*w, WindowEventKind::Moved);
  }
  return FALSE;
}

// --- what the page may do

void GtkWebWindow::open_external(const std::string& address) {
  const auto& scope = gtk_app_.context().opener_scope;
  if (!url::is_external_link(address) || !scope || !scope(address)) return;
  if (auto r = gtk_app_.open_url(address); !r)
    std::cerr << "Failed to open " << address << ": " << r.error() << std::endl;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const guint modifiers = webkit_navigation_action_get_modifiers(action);
      const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      if (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
        w->open_external(address);
        webkit_policy_decision_ignore(decision);
      } else if (url::origin(address) == w->gtk_app_.origin()) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      w->open_external(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default: webkit_policy_decision_ignore(decision); return TRUE;
  }
}

gboolean GtkWebWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// window.open() asks for a window directly, without a new-window decision.
GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkWebWindow*>(self)->open_external(
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// A page whose web process died is loaded afresh: the program lives on its page.
void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* w = static_cast<GtkWebWindow*>(self);
  std::cerr << "The page of window " << w->label() << " stopped ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") << "); loading it again"
            << std::endl;
  (void)w->load();
}

// --- the command bridge

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  std::shared_ptr<MainQueue> queue = w->gtk_app_.main_queue();
  // WebKit's reply handle and script context are the main thread's: a call answered by
  // a task leaves its last share of them on the worker thread, in a race with the
  // main thread's use of the same context, so the last share always goes back there.
  // Once nothing reaches the main thread any more, they are left to the process's end.
  const auto main_thread = std::this_thread::get_id();
  auto pending = std::shared_ptr<PendingReply>(new PendingReply(reply, jsc_value_get_context(value)),
                                               [queue, main_thread](PendingReply* handle) {
                                                 if (std::this_thread::get_id() != main_thread) {
                                                   if (queue->post([handle] { delete handle; })) return;
                                                   handle->abandon();
                                                 }
                                                 delete handle;
                                               });
  auto message = parse_bridge_message(message_text(value));
  if (!message) {
    pending->send(std::unexpected(message.error()));
    return TRUE;
  }
  Caller caller{w->label(), url::origin(w->url_impl())};
  App* app = &w->gtk_app_;
  auto responder = [pending, queue, app](Result<nlohmann::json> result) {
    if (app->on_main_thread()) {
      pending->send(result);
      return;
    }
    auto shared = std::make_shared<Result<nlohmann::json>>(std::move(result));
    (void)queue->post([pending, shared] { pending->send(*shared); });
  };
  w->gtk_app_.dispatch(
      Invocation(std::move(message->name), std::move(message->args), std::move(caller), std::move(responder), app));
  return TRUE;
}

}  // namespace mirvo::shell::gtk
