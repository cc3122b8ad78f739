#include "platform/linux/x11_display.hpp"

#include <X11/Xlib.h>

namespace mirvo::platform::linux {

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

void XFreeDeleter::operator()(void* data) const {
  if (data) XFree(data);
}

DisplayPtr open_display(const std::string& name) {
  return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

}  // namespace mirvo::platform::linux
