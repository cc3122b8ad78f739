#pragma once
// The base of a test's own X client: a connection and a 1×1 window of its own, whose
// events a thread of its own handles until the client goes. X errors of that connection
// (a requestor's window gone in the middle of an answer) are ignored. Include after
// GoogleTest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mirvo::test {

class XClientThread {
 public:
  XClientThread(const XClientThread&) = delete;
  XClientThread& operator=(const XClientThread&) = delete;

 protected:
  XClientThread() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no X display for the test's client");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    std::lock_guard lock(quiet_mutex());
    if (quiet().empty()) previous() = XSetErrorHandler(&on_error);
    quiet().push_back(display_);
  }
  // The derived client calls stop() first, so that no handler runs on a half-gone object.
  ~XClientThread() {
    stop();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    std::lock_guard lock(quiet_mutex());
    std::erase(quiet(), display_);
    if (quiet().empty()) XSetErrorHandler(previous());
  }

  // Starts the thread: it calls `each_turn` (when given) every few milliseconds and hands
  // every event of the connection to `handle`. Call at the end of the derived constructor.
  void start(std::function<void(XEvent&)> handle, std::function<void()> each_turn = {}) {
    thread_ = std::thread([this, handle = std::move(handle), each_turn = std::move(each_turn)] {
      while (!stop_) {
        if (each_turn) each_turn();
        if (XPending(display_) == 0) {
          pollfd fd{ConnectionNumber(display_), POLLIN, 0};
          poll(&fd, 1, 5);
          continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool stopping() const { return stop_; }

  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // Takes `selection` for the window; returns once the X server has handled it.
  void own(Atom selection, Time time = CurrentTime) {
    XSetSelectionOwner(display_, selection, window_, time);
    XSync(display_, False);
    if (XGetSelectionOwner(display_, selection) != window_) throw std::runtime_error("selection not taken");
  }

  Display* display_ = nullptr;
  Window window_ = 0;

 private:
  // Errors of other connections go on to the handler that was there before.
  static int on_error(Display* display, XErrorEvent* error) {
    std::lock_guard lock(quiet_mutex());
    if (std::ranges::find(quiet(), display) != quiet().end()) return 0;
    return previous() ? previous()(display, error) : 0;
  }
  static std::mutex& quiet_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Display*>& quiet() {
    static std::vector<Display*> displays;
    return displays;
  }
  static XErrorHandler& previous() {
    static XErrorHandler handler = nullptr;
    return handler;
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace mirvo::test
