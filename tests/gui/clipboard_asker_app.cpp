// A clipboard manager in a process of its own, as parcellite is: whenever the CLIPBOARD
// changes hands it asks the new owner for its text (UTF8_STRING) at once, and then again
// every 500 ms for as long as it runs. Prints "ready" once the X server tells it of the
// changes. What the owners answer is thrown away.
//
//   mirvo-clipboard-asker
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <iostream>

namespace {

// An owner that goes away in the middle of an answer is no reason to end.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  int fixes_event_base = 0, fixes_error_base = 0;
  if (!d || !XFixesQueryExtension(d, &fixes_event_base, &fixes_error_base)) {
    std::cerr << "mirvo-clipboard-asker: no X display with XFixes\n";
    return 1;
  }
  XSetErrorHandler(ignore_error);
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "MIRVO_ASKED", False);
  XFixesSelectSelectionInput(d, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  std::cout << "ready" << std::endl;

  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (;;) {
    if (Clock::now() >= next) {
      XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
      XFlush(d);
      next = Clock::now() + std::chrono::milliseconds(500);
    }
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == fixes_event_base + XFixesSelectionNotify) next = Clock::now();  // at once
      if (event.type == SelectionNotify) XDeleteProperty(d, window, property);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    if (left <= 0) continue;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}
