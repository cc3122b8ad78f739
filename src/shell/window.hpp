#pragma once
// A web-view window. Public operations check their thread: called off the main
// thread they are carried out on it while the caller waits. The backend does the
// work in the *_impl hooks, always on the main thread.
#include <string>

#include "util/result.hpp"

namespace mirvo::shell {

class App;

enum class WindowEventKind { CloseRequested, Destroyed, Resized, Moved, Focused, Unfocused };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // On a close request: keep the window.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

class Window {
 public:
  Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  App& app() const { return app_; }

  Result<void> show();
  Result<void> hide();
  Result<void> unminimize();
  Result<void> set_focus();

  Result<bool> is_visible();
  Result<bool> is_minimized();
  Result<bool> is_maximized();
  Result<bool> is_focused();
  Result<bool> is_resizable();
  Result<bool> is_decorated();
  Result<std::string> title();
  Result<Size> inner_size();
  Result<Size> outer_size();
  Result<Position> outer_position();
  Result<double> scale_factor();
  // The address of the page the window shows.
  Result<std::string> url();

  // Runs script in the window's page; what it returns is not awaited.
  Result<void> eval(std::string script);

 protected:
  virtual Result<void> show_impl() = 0;
  virtual Result<void> hide_impl() = 0;
  virtual Result<void> unminimize_impl() = 0;
  virtual Result<void> set_focus_impl() = 0;
  virtual bool is_visible_impl() = 0;
  virtual bool is_minimized_impl() = 0;
  virtual bool is_maximized_impl() = 0;
  virtual bool is_focused_impl() = 0;
  virtual bool is_resizable_impl() = 0;
  virtual bool is_decorated_impl() = 0;
  virtual std::string title_impl() = 0;
  virtual Size inner_size_impl() = 0;
  virtual Size outer_size_impl() = 0;
  virtual Position outer_position_impl() = 0;
  virtual double scale_factor_impl() = 0;
  virtual std::string url_impl() = 0;
  virtual Result<void> eval_impl(const std::string& script) = 0;

 private:
  App& app_;
  std::string label_;
};

}  // namespace mirvo::shell
