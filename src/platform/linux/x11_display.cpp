#include "platform/linux/x11_display.hpp"

#include <X11/Xlib.h>
// The connection's setup values (the resource id mask) have no accessor in Xlib.h.
#include <X11/Xlibint.h>

namespace mirvo::platform::linux {

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

void XFreeDeleter::operator()(void* data) const {
  if (data) XFree(data);
}

DisplayPtr open_display(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

unsigned long resource_id_mask(Display* display) { return display->resource_mask; }

}  // namespace mirvo::platform::linux
