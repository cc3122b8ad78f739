#include "platform/linux/x11_error_trap.hpp"

namespace mirvo::platform::linux {

namespace {
// Xlib's error handler is a plain function for the whole process; the traps in
// scope on this thread form a stack.
thread_local ErrorTrap* innermost = nullptr;
}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost) {
  XSync(display_, False);
  innermost = this;
  previous_ = XSetErrorHandler(&ErrorTrap::on_error);
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
  innermost = outer_;
}

unsigned char ErrorTrap::sync() {
  XSync(display_, False);
  return error_code_;
}

int ErrorTrap::on_error(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = innermost; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->error_code_ == Success) trap->error_code_ = event->error_code;
      return 0;
    }
  }
  // Not ours: hand it to whoever handled errors before the outermost trap.
  ErrorTrap* outermost = innermost;
  while (outermost && outermost->outer_) outermost = outermost->outer_;
  if (outermost && outermost->previous_) return outermost->previous_(display, event);
  return 0;
}

}  // namespace mirvo::platform::linux
