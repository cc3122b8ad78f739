/*
 * Hands each public Window operation to App::call_on_main as a closure around its *_impl hook, so
 * the backend's hooks run on the main thread whichever thread calls. Commands pass the hook's
 * Result straight through; queries go through query(), which wraps the hook's plain value.
 */
#include "shell/window.hpp"

#include "shell/app.hpp"

namespace mirvo::shell {
namespace {

// A query's answer as a Result, carried out on the main thread.
template <class F>
auto query(App& app, F f) -> Result<decltype(f())> {
  // The lambda's declared return type turns the plain value from f, such as a bool or a Size, into
  // Result<T>, the type each public query returns.
  return app.call_on_main([&]() -> Result<decltype(f())> { return f(); });
}

}  // namespace

Result<void> Window::show() {
  return app_.call_on_main([this] { return show_impl(); });
}
Result<void> Window::hide() {
  return app_.call_on_main([this] { return hide_impl(); });
}
Result<void> Window::unminimize() {
  return app_.call_on_main([this] { return unminimize_impl(); });
}
Result<void> Window::set_focus() {
  return app_.call_on_main([this] { return set_focus_impl(); });
}

Result<bool> Window::is_visible() {
  return query(app_, [this] { return is_visible_impl(); });
}
Result<bool> Window::is_minimized() {
  return query(app_, [this] { return is_minimized_impl(); });
}
Result<bool> Window::is_maximized() {
  return query(app_, [this] { return is_maximized_impl(); });
}
Result<bool> Window::is_focused() {
  return query(app_, [this] { return is_focused_impl(); });
}
Result<bool> Window::is_resizable() {
  return query(app_, [this] { return is_resizable_impl(); });
}
Result<bool> Window::is_decorated() {
  return query(app_, [this] { return is_decorated_impl(); });
}
Result<std::string> Window::title() {
  return query(app_, [this] { return title_impl(); });
}
Result<Size> Window::inner_size() {
  return query(app_, [this] { return inner_size_impl(); });
}
Result<Size> Window::outer_size() {
  return query(app_, [this] { return outer_size_impl(); });
}
Result<Position> Window::outer_position() {
  return query(app_, [this] { return outer_position_impl(); });
}
Result<double> Window::scale_factor() {
  return query(app_, [this] { return scale_factor_impl(); });
}
Result<std::string> Window::url() {
  return query(app_, [this] { return url_impl(); });
}

Result<void> Window::eval(std::string script) {
  // script is captured by reference, which relies on the caller waiting until the main thread has
  // finished the call.
  return app_.call_on_main([&] { return eval_impl(script); });
}

}  // namespace mirvo::shell
