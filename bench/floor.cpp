// The least a program on the same stack must do before it can work: a GTK window
// with a WebKit view (hidden, like the program's window after the welcome), a
// one-line page from a custom scheme, and one call from the page answered by the
// native side. On that call it grabs Ctrl+Shift+R on the root window, as the
// program's page does when it registers its shortcut, so that one outside
// observer times both the same way.
//
//   mirvo-bench-floor [--visible]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kPage[] =
    "<!doctype html><script>window.webkit.messageHandlers.floor.postMessage('ready')"
    ".then(() => { document.title = 'answered'; });</script>";

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window root = DefaultRootWindow(d);
  const KeyCode key = XKeysymToKeycode(d, XK_r);
  XGrabKey(d, key, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool visible = argc > 1 && std::strcmp(argv[1], "--visible") == 0;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", on_scheme_request, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (visible) gtk_widget_show(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
  gtk_main();
  return 0;
}
