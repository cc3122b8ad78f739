/*
 * Checks RGBA images and carries out menu-item and tray-icon changes on the main thread through
 * app_.call_on_main. Each setter calls the platform's virtual *_impl method and keeps the cached
 * text, enabled flag or menu consistent with what was shown. The getters read only that cache
 * under the object's mutex.
 */
#include "shell/tray.hpp"

#include "shell/app.hpp"

namespace mirvo::shell {

Result<void> validate_image(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return fail("an image needs a width and a height above zero");
  // The product is computed in 64 bits so that large sizes cannot wrap; for example, 16x16 needs
  // 16*16*4 = 1024 bytes.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.rgba.size() != expected)
    return fail("an RGBA image of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " needs " +
                std::to_string(expected) + " bytes, not " + std::to_string(image.rgba.size()));
  return {};
}

std::string MenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MenuItem::is_enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

Result<void> MenuItem::set_text(std::string text) {
  return app_.call_on_main([&]() -> Result<void> {
    // The cached text changes only after set_text_impl succeeds, so a failed change leaves text()
    // reporting the label still shown.
    if (auto r = set_text_impl(text); !r) return r;
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    return {};
  });
}

Result<void> MenuItem::set_enabled(bool enabled) {
  return app_.call_on_main([&]() -> Result<void> {
    // Recorded first: an activation that the change itself triggers is already judged by it.
    bool before;
    {
      std::lock_guard lock(mutex_);
      before = enabled_;
      enabled_ = enabled;
    }
    if (auto r = set_enabled_impl(enabled); !r) {
      std::lock_guard lock(mutex_);
      // A failed platform change restores the earlier flag, so is_enabled() matches what is shown.
      enabled_ = before;
      return r;
    }
    return {};
  });
}

std::shared_ptr<MenuItem> Menu::item(std::string_view id) const {
  // Separators are skipped, and the first item with a matching id wins.
  for (const auto& e : entries())
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&e); item && (*item)->id() == id) return *item;
  return nullptr;
}

std::shared_ptr<Menu> TrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

Result<void> TrayIcon::set_icon(RgbaImage icon, const std::atomic<bool>* unless) {
  // The image is checked before switching threads, so a bad size fails without any work on the
  // main thread.
  if (auto r = validate_image(icon); !r) return r;
  return app_.call_on_main([&]() -> Result<void> {
    // The flag is read when the change runs on the main thread, not when set_icon was called.
    if (unless && unless->load(std::memory_order_acquire)) return {};
    return set_icon_impl(icon);
  });
}

Result<void> TrayIcon::set_tooltip(std::string tooltip) {
  return app_.call_on_main([&] { return set_tooltip_impl(tooltip); });
}

Result<void> TrayIcon::set_menu(std::shared_ptr<Menu> menu) {
  return app_.call_on_main([&]() -> Result<void> {
    // As with set_text, the cached menu is replaced only after the platform accepts it.
    if (auto r = set_menu_impl(menu); !r) return r;
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
    return {};
  });
}

}  // namespace mirvo::shell
