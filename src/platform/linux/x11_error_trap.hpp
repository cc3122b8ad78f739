#pragma once
// Catches the X protocol errors that one display connection raises while the trap
// is in scope, instead of letting the default handler end the process. Errors of
// other connections go on to the handler that was installed before.
#include <X11/Xlib.h>

namespace mirvo::platform::linux {

class ErrorTrap {
 public:
  // Sends what is still queued first, so earlier requests' errors are not caught here.
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far and answers the
  // code of the first error among them (Success when none).
  unsigned char sync();
  unsigned char error_code() const { return error_code_; }

 private:
  static int on_error(Display* display, XErrorEvent* event);

  Display* display_;
  ErrorTrap* outer_;
  XErrorHandler previous_;
  unsigned char error_code_ = Success;
};

}  // namespace mirvo::platform::linux
