#pragma once
// The window shell as the host's logic sees it: the few operations of the running
// application that start-up, the tray and the commands call. The program adapts the
// GTK shell to this; tests use a recording double.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/app_folders.hpp"
#include "util/result.hpp"

namespace mirvo::host {

// Raw RGBA pixels (straight alpha, rows top to bottom, no padding).
struct ImageRef {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct TrayImages {
  ImageRef ready;
  ImageRef error;
  std::array<ImageRef, 8> busy;
};

class MenuItemControl {
 public:
  virtual ~MenuItemControl() = default;
  virtual Result<void> set_text(const std::string& text) = 0;
  virtual Result<void> set_enabled(bool enabled) = 0;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
};

class HostShell {
 public:
  virtual ~HostShell() = default;

  // Sets the image of the tray icon `id`. Carried out on the main thread; a caller on
  // another thread waits for it. Answers nothing when no such tray icon exists. When
  // `unless` is given and already raised at the moment the change would run on the main
  // thread, nothing changes and the answer is success.
  virtual std::optional<Result<void>> set_tray_icon(std::string_view id, const ImageRef& image,
                                                    const std::atomic<bool>* unless = nullptr) = 0;

  // The window with this label, or null.
  virtual std::shared_ptr<WindowControl> window(std::string_view label) = 0;

  // Sends a host event with a JSON payload to every page listener.
  virtual Result<void> emit(std::string_view event, std::string_view json_payload) = 0;

  // Ends the program from inside the event loop with this exit code.
  virtual void exit(int code) = 0;

  virtual Result<void> open_url(const std::string& url) = 0;

  virtual const platform::AppFolders& folders() const = 0;
  virtual std::string package_version() const = 0;
};

}  // namespace mirvo::host
