#pragma once
// A connection of a test's own to an X server whose protocol errors do not end the
// process (Xlib's default handler calls exit() on the first one). The
// helpers read and address windows of other clients, any of which may go away between
// two requests: the toolkit's short-lived windows at a program's start, say, in the
// middle of a walk of the window tree. A request about a window that has gone then just
// fails. Include it after GoogleTest: Xlib's macros clash with its names.
#include <X11/Xlib.h>

#include <string>
#include <utility>

namespace mirvo::test {

class XClient {
 public:
  // The display named (the DISPLAY variable's when empty); check with `operator bool`.
  explicit XClient(const std::string& name = "") : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
    if (!display_) return;
    outer_ = std::exchange(innermost(), this);
    previous_ = XSetErrorHandler(&XClient::on_error);
  }
  ~XClient() {
    if (!display_) return;
    XSync(display_, False);
    XSetErrorHandler(previous_);
    innermost() = outer_;
    XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }

 private:
  // The clients open on this thread form a stack; Xlib calls the handler on the thread
  // that reads the error.
  static XClient*& innermost() {
    thread_local XClient* client = nullptr;
    return client;
  }

  static int on_error(Display* display, XErrorEvent* event) {
    XClient* outermost = nullptr;
    for (XClient* c = innermost(); c; c = c->outer_) {
      if (c->display_ == display) return 0;
      outermost = c;
    }
    // Another connection's: whoever handled errors before.
    return outermost && outermost->previous_ ? outermost->previous_(display, event) : 0;
  }

  Display* display_;
  XClient* outer_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

}  // namespace mirvo::test
