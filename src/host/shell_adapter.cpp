/*
 * Implements ShellAdapter by forwarding the HostShell calls to the shell::App. It also provides
 * two helpers: one turns an ImageRef into a shell image, the other wraps a shell window as a
 * WindowControl.
 */
#include "host/shell_adapter.hpp"

namespace mirvo::host {

namespace {

// The shell's windows live as long as the application; this only forwards.
class ShellWindow final : public WindowControl {
 public:
  explicit ShellWindow(shell::Window& window) : window_(window) {}
  Result<void> unminimize() override { return window_.unminimize(); }
  Result<void> show() override { return window_.show(); }
  Result<void> hide() override { return window_.hide(); }
  Result<void> set_focus() override { return window_.set_focus(); }

 private:
  shell::Window& window_;
};

}  // namespace

// Width and height are cast to 32-bit unsigned, and the rgba pixel bytes are passed along with
// them.
shell::RgbaImage to_shell_image(const ImageRef& image) {
  return {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), image.rgba};
}

std::optional<Result<void>> ShellAdapter::set_tray_icon(std::string_view id, const ImageRef& image,
                                                        const std::atomic<bool>* unless) {
  // An unknown id gives nullopt, which callers can tell apart from a failed icon change carried in
  // the Result.
  auto icon = app_.tray_icon(id);
  if (!icon) return std::nullopt;
  return icon->set_icon(to_shell_image(image), unless);
}

std::shared_ptr<WindowControl> window_control(shell::Window& window) { return std::make_shared<ShellWindow>(window); }

std::shared_ptr<WindowControl> ShellAdapter::window(std::string_view label) {
  shell::Window* window = app_.window(label);
  if (!window) return nullptr;
  return window_control(*window);
}

Result<void> ShellAdapter::emit(std::string_view event, std::string_view json_payload) {
  // Parsing with exceptions turned off yields a discarded value on malformed text, so bad JSON
  // becomes a failed Result rather than a throw.
  auto payload = nlohmann::json::parse(json_payload, nullptr, false);
  if (payload.is_discarded()) return fail("the event payload is not JSON");
  return app_.emit(event, payload);
}

void ShellAdapter::exit(int code) { app_.exit(code); }

Result<void> ShellAdapter::open_url(const std::string& url) { return app_.open_url(url); }

}  // namespace mirvo::host
