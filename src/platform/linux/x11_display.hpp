#pragma once
// Owned Xlib resources shared by the X11 backends. Xlib's own header stays out
// of here: its macros (None, Bool, Status...) clash with other code.
#include <memory>
#include <string>

struct _XDisplay;

namespace mirvo::platform::x11 {

using Display = ::_XDisplay;

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own; an empty name means $DISPLAY. Null when there is no server.
DisplayPtr open_display(const std::string& name = {});

// Frees what Xlib allocated with XFree.
struct XFreeDeleter {
  void operator()(void* data) const;
};

// While alive, protocol errors on `display` are counted instead of ending the
// process (Xlib's default); errors on other connections go to the handler that
// was installed before. Scopes nest; each one syncs before it ends so that the
// errors of its own requests land in it.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Errors seen so far, after a round trip to the server.
  int sync_errors();

 private:
  friend struct ErrorTrapAccess;
  using AnyHandler = void (*)();  // the handler that was installed before, type-erased

  Display* display_;
  ErrorTrap* outer_;
  AnyHandler previous_;
  int errors_ = 0;
};

}  // namespace mirvo::platform::x11
