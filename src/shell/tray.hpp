#pragma once
// Menu items, menus and tray icons. Handles are shared: changing an item through any
// copy changes what the menu shows. Operations called off the main thread are
// carried out on it while the caller waits.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "shell/context.hpp"
#include "util/result.hpp"

namespace mirvo::shell {

class App;

class MenuItem {
 public:
  MenuItem(App& app, std::string id, std::string text, bool enabled)
      : app_(app), id_(std::move(id)), text_(std::move(text)), enabled_(enabled) {}
  virtual ~MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const std::string& id() const { return id_; }
  std::string text() const;
  bool is_enabled() const;

  Result<void> set_text(std::string text);
  // A disabled item sends no events.
  Result<void> set_enabled(bool enabled);

 protected:
  virtual Result<void> set_text_impl(const std::string& text) = 0;
  virtual Result<void> set_enabled_impl(bool enabled) = 0;
  App& app_;

 private:
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
};

struct Separator {};
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, Separator>;

class Menu {
 public:
  virtual ~Menu() = default;
  virtual const std::vector<MenuEntry>& entries() const = 0;
  // The item with this id, if the menu holds one.
  std::shared_ptr<MenuItem> item(std::string_view id) const;
};

// Called on the main thread with the id of the chosen item.
using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;

struct TrayIconOptions {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

class TrayIcon {
 public:
  TrayIcon(App& app, std::string id, std::shared_ptr<Menu> menu)
      : app_(app), id_(std::move(id)), menu_(std::move(menu)) {}
  virtual ~TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  std::shared_ptr<Menu> menu() const;
  // The image is encoded before the call returns; its pixels need not outlive it.
  // When `unless` is given and already raised at the moment the change would run on
  // the main thread, nothing changes and the answer is success: a stopped animation
  // cannot overwrite the image that its stopper set.
  Result<void> set_icon(RgbaImage icon, const std::atomic<bool>* unless = nullptr);
  Result<void> set_tooltip(std::string tooltip);
  Result<void> set_menu(std::shared_ptr<Menu> menu);

 protected:
  virtual Result<void> set_icon_impl(const RgbaImage& icon) = 0;
  virtual Result<void> set_tooltip_impl(const std::string& tooltip) = 0;
  virtual Result<void> set_menu_impl(std::shared_ptr<Menu> menu) = 0;
  App& app_;

 private:
  std::string id_;
  mutable std::mutex mutex_;
  std::shared_ptr<Menu> menu_;
};

// Checks an image's size against its bytes.
Result<void> validate_image(const RgbaImage& image);

}  // namespace mirvo::shell
