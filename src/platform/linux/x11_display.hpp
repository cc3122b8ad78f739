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

// The bits of a resource id (a window's, say) that its client chose; the rest is the
// client's resource base, which names the client for as long as it is connected. The
// server gives every client the same mask, so that of our own connection holds for all.
unsigned long resource_id_mask(Display* display);

// Frees what Xlib allocated with XFree.
struct XFreeDeleter {
  void operator()(void* data) const;
};

}  // namespace mirvo::platform::linux
