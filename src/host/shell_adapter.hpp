#pragma once
// The adapter from the running shell application to the host's HostShell port; the
// menu items and windows of the shell as the tray and the window control see them.
#include <memory>

#include "host/host_shell.hpp"
#include "shell/app.hpp"

namespace mirvo::host {

class ShellAdapter final : public HostShell {
 public:
  ShellAdapter(shell::App& app, std::shared_ptr<const platform::AppFolders> folders)
      : app_(app), folders_(std::move(folders)) {}

  std::optional<Result<void>> set_tray_icon(std::string_view id, const ImageRef& image,
                                            const std::atomic<bool>* unless = nullptr) override;
  std::shared_ptr<WindowControl> window(std::string_view label) override;
  Result<void> emit(std::string_view event, std::string_view json_payload) override;
  void exit(int code) override;
  Result<void> open_url(const std::string& url) override;
  const platform::AppFolders& folders() const override { return *folders_; }
  std::string package_version() const override { return app_.context().version; }

  shell::App& app() const { return app_; }

 private:
  shell::App& app_;
  std::shared_ptr<const platform::AppFolders> folders_;
};

// A menu item of the shell as the tray logic sees it.
class ShellMenuItem final : public MenuItemControl {
 public:
  explicit ShellMenuItem(std::shared_ptr<shell::MenuItem> item) : item_(std::move(item)) {}
  Result<void> set_text(const std::string& text) override { return item_->set_text(text); }
  Result<void> set_enabled(bool enabled) override { return item_->set_enabled(enabled); }

 private:
  std::shared_ptr<shell::MenuItem> item_;
};

shell::RgbaImage to_shell_image(const ImageRef& image);

// A window of the shell as the host's window control sees it.
std::shared_ptr<WindowControl> window_control(shell::Window& window);

}  // namespace mirvo::host
