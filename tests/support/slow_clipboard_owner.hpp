#pragma once
// Another X client that owns the CLIPBOARD with one UTF8_STRING text and answers
// every request only after a delay, as a busy program does. It runs on a thread
// and a connection of its own. Include after GoogleTest: Xlib's macros clash with
// its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/linux/x11_error_trap.hpp"

namespace mirvo::test {

class SlowClipboardOwner {
 public:
  // `on_request` runs on the owner's thread when a request arrives, before the delay.
  // With `bogus_target`, its TARGETS also name an atom that does not exist.
  SlowClipboardOwner(std::string text, std::chrono::milliseconds delay, std::function<void()> on_request = {},
                     bool bogus_target = false)
      : text_(std::move(text)), delay_(delay), on_request_(std::move(on_request)), bogus_target_(bogus_target) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no X display for the clipboard owner");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    if (XGetSelectionOwner(display_, clipboard_) != window_) throw std::runtime_error("clipboard not taken");
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowClipboardOwner() {
    stop_ = true;
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  SlowClipboardOwner(const SlowClipboardOwner&) = delete;
  SlowClipboardOwner& operator=(const SlowClipboardOwner&) = delete;

  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      if (XPending(display_) == 0) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    ++requests_;
    if (on_request_) on_request_();
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // The requestor may have given up and destroyed its window by now.
    platform::linux::ErrorTrap trap(display_);
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets_) {
      Atom offered[] = {targets_, utf8_, 0x1FFFFFF0};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), bogus_target_ ? 3 : 2);
      reply.property = property;
    } else if (request.target == utf8_) {
      XChangeProperty(display_, request.requestor, property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
      reply.property = property;
    }
    XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  std::string text_;
  std::chrono::milliseconds delay_;
  std::function<void()> on_request_;
  bool bogus_target_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace mirvo::test
