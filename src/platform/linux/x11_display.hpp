#pragma once
// Owned Xlib resources shared by the X11 backends. Xlib's own header stays out
// of here: its macros (None, Bool, Status...) clash with other code.
#include <memory>
#include <string>

struct _XDisplay;

namespace mirvo::platform::linux {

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

}  // namespace mirvo::platform::linux
