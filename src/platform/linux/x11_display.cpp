#include "platform/linux/x11_display.hpp"

#include <X11/Xlib.h>

namespace mirvo::platform::x11 {
namespace {

// Xlib keeps a single process-wide error handler with no user data, so the
// innermost trap of the calling thread is found through this pointer.
thread_local ErrorTrap* innermost_trap = nullptr;

}  // namespace

struct ErrorTrapAccess {
  static int handle(Display* display, XErrorEvent* error) {
    for (ErrorTrap* trap = innermost_trap; trap; trap = trap->outer_) {
      if (trap->display_ == display) {
        ++trap->errors_;
        return 0;
      }
    }
    // Not ours: hand it on to whoever handled errors before the outermost trap.
    ErrorTrap* outermost = innermost_trap;
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    if (outermost && outermost->previous_) return previous(*outermost)(display, error);
    return 0;
  }
  static XErrorHandler previous(const ErrorTrap& trap) { return reinterpret_cast<XErrorHandler>(trap.previous_); }
  static ErrorTrap::AnyHandler erase(XErrorHandler handler) { return reinterpret_cast<ErrorTrap::AnyHandler>(handler); }
};

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

void XFreeDeleter::operator()(void* data) const {
  if (data) XFree(data);
}

DisplayPtr open_display(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

ErrorTrap::ErrorTrap(Display* display)
    : display_(display), outer_(innermost_trap), previous_(ErrorTrapAccess::erase(XSetErrorHandler(&ErrorTrapAccess::handle))) {
  innermost_trap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  innermost_trap = outer_;
  XSetErrorHandler(ErrorTrapAccess::previous(*this));
}

int ErrorTrap::sync_errors() {
  XSync(display_, False);
  return errors_;
}

}  // namespace mirvo::platform::x11
