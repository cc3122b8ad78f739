/*
 * Puts the application's tray on AppIndicator. GtkApp's factories build menu items, menus and the
 * tray icon, and IconCache turns each RGBA image into a PNG whose file stem the indicator loads as
 * a themed icon name. A menu item's widget holds its own reference, so it outlives any menu that
 * shows it, and a menu accepts only items that no other menu holds. Item clicks reach
 * GtkApp::deliver_menu_event with the item's id. Icons are keyed by a hash of their pixels and
 * size, so setting the same image again reuses the encoded file.
 */
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "shell/gtk/internal.hpp"
#include "util/os_error.hpp"

namespace mirvo::shell::gtk {
namespace {

// Mixes the width and height into the hash of the pixel bytes, so the same bytes read at another
// shape (2x8 against 4x4) give another key.
std::uint64_t content_hash(const RgbaImage& image) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  std::uint64_t h = std::hash<std::string_view>{}(bytes);
  h ^= (std::uint64_t{image.width} << 32 | image.height) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

class GtkMenuItemImpl final : public MenuItem {
 public:
  GtkMenuItemImpl(GtkApp& app, std::string id, std::string text, bool enabled)
      : MenuItem(app, std::move(id), text, enabled), gtk_app_(app) {
    widget_ = gtk_menu_item_new_with_label(text.c_str());
    // The floating reference is sunk so this object owns the widget: a menu that later removes it
    // does not destroy it, and the destructor's unref is the last one.
    g_object_ref_sink(widget_);
    gtk_widget_set_sensitive(widget_, enabled);
    gtk_widget_show(widget_);
    g_signal_connect(widget_, "activate", G_CALLBACK(&GtkMenuItemImpl::on_activate), this);
  }
  ~GtkMenuItemImpl() override {
    g_signal_handlers_disconnect_by_data(widget_, this);
    g_object_unref(widget_);
  }
  GtkWidget* widget() const { return widget_; }

 protected:
  Result<void> set_text_impl(const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str());
    return {};
  }
  Result<void> set_enabled_impl(bool enabled) override {
    gtk_widget_set_sensitive(widget_, enabled);
    return {};
  }

 private:
  // Runs on the main thread when GTK activates the item; the base class's enabled state is checked
  // as well as the widget's sensitivity.
  static void on_activate(GtkMenuItem*, gpointer self) {
    auto* item = static_cast<GtkMenuItemImpl*>(self);
    if (!item->is_enabled()) return;  // a disabled item sends no events
    item->gtk_app_.deliver_menu_event(item->id());
  }
  GtkApp& gtk_app_;
  GtkWidget* widget_;
};

class GtkMenuImpl final : public Menu {
 public:
  // Item entries reuse the item's own widget, and every other entry gets a new separator that only
  // the menu holds and that dies with it.
  explicit GtkMenuImpl(std::vector<MenuEntry> entries) : entries_(std::move(entries)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& e : entries_) {
      GtkWidget* child = nullptr;
      if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&e))
        child = static_cast<GtkMenuItemImpl*>(item->get())->widget();
      else
        child = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), child);
      gtk_widget_show(child);
    }
  }
  ~GtkMenuImpl() override {
    // The items may live on in other handles; free them from this menu first.
    for (const auto& e : entries_)
      if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&e))
        gtk_container_remove(GTK_CONTAINER(menu_), static_cast<GtkMenuItemImpl*>(item->get())->widget());
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  const std::vector<MenuEntry>& entries() const override { return entries_; }
  GtkWidget* widget() const { return menu_; }

 private:
  std::vector<MenuEntry> entries_;
  GtkWidget* menu_;
};

// Puts `folder` on the search path of GTK's default icon theme, once. Without a tray host
// the indicator falls back to a status icon of GTK's own, and first looks its icon theme
// path up in that search path with a loop (libayatana-appindicator 0.5) that reads past
// the end of the path list unless it finds the folder there.
void add_to_default_icon_search_path(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  // Compared as exact strings, so the same folder written another way (with a trailing slash)
  // counts as absent and is appended.
  for (gint i = 0; i < count && !present; ++i) present = folder.native() == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

class GtkTrayIconImpl final : public TrayIcon {
 public:
  GtkTrayIconImpl(GtkApp& app, const TrayIconOptions& options, const std::string& icon_name)
      : TrayIcon(app, options.id, options.menu), gtk_app_(app) {
    // The indicator asks for the session bus in the background and may go on to talk to
    // the tray host before that connection exists, after which it never registers (seen
    // on a busy machine). With the shared connection made first, it is there at once.
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    add_to_default_icon_search_path(app.icons().folder());
    // The indicator starts with the encoded icon's name, and the theme path below points it at the
    // cache folder where that name's PNG was written.
    indicator_ = app_indicator_new(options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, app.icons().folder().c_str());
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), options.tooltip.c_str());
    app_indicator_set_title(indicator_, options.tooltip.c_str());
    attach_menu(options.menu);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // Kept because set_icon_impl sends the tooltip again as the icon's description with each new
    // icon.
    tooltip_ = options.tooltip;
  }
  ~GtkTrayIconImpl() override {
    g_object_unref(indicator_);
    if (empty_menu_) g_object_unref(empty_menu_);
    if (session_bus_) g_object_unref(session_bus_);
  }

 protected:
  Result<void> set_icon_impl(const RgbaImage& icon) override {
    auto name = gtk_app_.icons().name_for(icon);
    if (!name) return std::unexpected(name.error());
    // Skips the indicator when the image maps to the name already shown, as when the same pixels
    // are set twice.
    if (*name != current_) {
      app_indicator_set_icon_full(indicator_, name->c_str(), tooltip_.c_str());
      current_ = *name;
    }
    return {};
  }
  Result<void> set_tooltip_impl(const std::string& tooltip) override {
    tooltip_ = tooltip;
    app_indicator_set_title(indicator_, tooltip.c_str());
    return {};
  }
  Result<void> set_menu_impl(std::shared_ptr<Menu> menu) override {
    attach_menu(menu);
    return {};
  }

 private:
  void attach_menu(const std::shared_ptr<Menu>& menu) {
    if (menu) {
      app_indicator_set_menu(indicator_, GTK_MENU(static_cast<GtkMenuImpl*>(menu.get())->widget()));
      return;
    }
    // A null menu is replaced by one empty menu, made on first need and kept until the destructor.
    if (!empty_menu_) empty_menu_ = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    app_indicator_set_menu(indicator_, GTK_MENU(empty_menu_));
  }
  GtkApp& gtk_app_;
  AppIndicator* indicator_;
  GDBusConnection* session_bus_ = nullptr;
  GtkWidget* empty_menu_ = nullptr;
  std::string tooltip_;
  std::string current_;
};

}  // namespace

// --- icon cache

Result<std::unique_ptr<IconCache>> IconCache::create() {
  // A runtime folder that is not one, or cannot be looked at (a looping link), is none.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The error_code overload keeps is_directory from throwing; on error it returns false, so /tmp
  // is used.
  std::filesystem::path base = runtime && *runtime && std::filesystem::is_directory(runtime, ec) ? runtime : "/tmp";
  std::string pattern = (base / "mirvo-tray-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the path of the
  // folder it created.
  if (!mkdtemp(pattern.data())) return fail("failed to create the tray icon folder: " + os_error_text(errno));
  return std::unique_ptr<IconCache>(new IconCache(pattern));
}

IconCache::~IconCache() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

Result<std::string> IconCache::name_for(const RgbaImage& image) {
  // Checked before hashing, so an invalid image never gets a name or a cache entry.
  if (auto r = validate_image(image); !r) return std::unexpected(r.error());
  const std::uint64_t key = content_hash(image);
  if (const auto it = names_.find(key); it != names_.end()) return it->second;
  char name[32];
  // Five prefix characters, sixteen hex digits and the terminator need 22 bytes, within the 32 of
  // the buffer.
  std::snprintf(name, sizeof name, "icon-%016llx", static_cast<unsigned long long>(key));
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // Four bytes per pixel with alpha, so a row is width * 4 bytes with no padding.
  GRef<GdkPixbuf> full(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                 static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  g_bytes_unref(bytes);
  if (!full) return fail("failed to read the tray image");
  // Scaled to fit a tray square, keeping the aspect ratio.
  GRef<GdkPixbuf> scaled;
  const int longest = static_cast<int>(std::max(image.width, image.height));
  // A 256x128 image gives longest 256, so w = 256*64/256 = 64 and h = 128*64/256 = 32; a 1000x3
  // strip gives h = 0, raised to 1. Images no larger than 64 on either side are saved unscaled.
  if (longest > kTraySize) {
    const int w = std::max(1, static_cast<int>(image.width) * kTraySize / longest);
    const int h = std::max(1, static_cast<int>(image.height) * kTraySize / longest);
    scaled = GRef<GdkPixbuf>(gdk_pixbuf_scale_simple(full.get(), w, h, GDK_INTERP_HYPER));
  } else {
    scaled = GRef<GdkPixbuf>::ref(full.get());
  }
  const auto file = folder_ / (std::string(name) + ".png");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(scaled.get(), file.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("failed to write the tray image: " + text);
  }
  // Recorded only after the file is written, so a failed write is tried again on the next call
  // with the same image.
  names_.emplace(key, name);
  return std::string(name);
}

// --- factories

Result<std::shared_ptr<MenuItem>> GtkApp::create_menu_item_impl(std::string id, std::string text, bool enabled) {
  return std::make_shared<GtkMenuItemImpl>(*this, std::move(id), std::move(text), enabled);
}

Result<std::shared_ptr<Menu>> GtkApp::create_menu_impl(std::vector<MenuEntry> entries) {
  for (const auto& e : entries)
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&e)) {
      // A GTK widget has one parent, so an item inside a live menu is refused; a destroyed menu
      // removes its items first, and they can then go into another.
      if (gtk_widget_get_parent(static_cast<GtkMenuItemImpl*>(item->get())->widget()))
        return fail("the menu item " + (*item)->id() + " is already in a menu");
    }
  return std::make_shared<GtkMenuImpl>(std::move(entries));
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray_icon_impl(const TrayIconOptions& options) {
  // The icon is encoded first, so an invalid or unwritable image fails the call before any
  // indicator exists.
  auto name = icons_->name_for(options.icon);
  if (!name) return std::unexpected(name.error());
  return std::make_shared<GtkTrayIconImpl>(*this, options, *name);
}

}  // namespace mirvo::shell::gtk
