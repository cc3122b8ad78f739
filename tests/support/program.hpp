#pragma once
// The real program under a private X server and session bus, with a temporary home.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/x_client.hpp"
#include "support/xvfb.hpp"

namespace mirvo::test {

// Polls `done` every 50 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Whether the session bus has a StatusNotifier tray host from the start (stock GNOME has
// none).
enum class TrayHost { present, absent };

// The desktop a program runs in: X server, session bus with a tray host, a home.
class Desktop {
 public:
  // `screen` is the X screen's WIDTHxHEIGHTxDEPTH.
  explicit Desktop(const std::string& screen = "1280x1024x24", TrayHost tray = TrayHost::present) : x_({}, screen) {
    x_.export_display();
    setenv("HOME", home_.path().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) unsetenv(name);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    bus_.emplace();
    if (tray == TrayHost::present) start_tray_host();
  }
  // Starts the tray host on a desktop that has none yet.
  void start_tray_host() { watcher_.emplace(); }
  const TempDir& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_.path() / ".local/share/com.nolvhus.mirvo"; }
  std::filesystem::path log_file() const { return data_dir() / "logs/mirvo.log"; }

  // The top-level window titled `title` that is mapped (viewable), if any.
  std::optional<Window> visible_window(const std::string& title) const {
    XClient client(x_.display());
    if (!client) return std::nullopt;
    return find(client.get(), DefaultRootWindow(client.get()), title);
  }

  // Where the window stands and the size limits it gives the window manager
  // (WM_NORMAL_HINTS), as the X server holds them: "660x900+310+62 min 660x900 max
  // 660x900"; a limit the window does not set reads "none".
  std::string geometry(Window w) const {
    XClient client(x_.display());
    if (!client) return "no display";
    Display* d = client.get();
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    XSizeHints hints{};
    long supplied = 0;
    std::string text = "no window";
    if (XGetWindowAttributes(d, w, &attributes) &&
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
      const auto size = [](int width, int height) { return std::to_string(width) + "x" + std::to_string(height); };
      const bool read = XGetWMNormalHints(d, w, &hints, &supplied);
      text = size(attributes.width, attributes.height) + "+" + std::to_string(x) + "+" + std::to_string(y) + " min " +
             (read && (hints.flags & PMinSize) ? size(hints.min_width, hints.min_height) : "none") + " max " +
             (read && (hints.flags & PMaxSize) ? size(hints.max_width, hints.max_height) : "none");
    }
    return text;
  }

  // Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
  void request_close(Window w) const {
    XClient client(x_.display());
    if (!client) return;
    Display* d = client.get();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
  }

 private:
  // Windows of other clients come and go during the walk: a request about one that has
  // gone fails, and the walk goes on.
  static std::optional<Window> find(Display* d, Window w, const std::string& title) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) {
      char* name = nullptr;
      if (XFetchName(d, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
      }
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) found = find(d, children[i], title);
      if (children) XFree(children);
    }
    return found;
  }

  Xvfb x_;
  TempDir home_;
  std::optional<SessionBus> bus_;
  std::optional<TrayWatcher> watcher_;
};

// One run of a program; its standard output and error go to files. It ends (with
// what it started) when destroyed.
class Program {
 public:
  explicit Program(const std::string& path, std::vector<std::string> args = {})
      : out_(dir_ / "stdout"), err_(dir_ / "stderr") {
    const platform::linux::UniqueFd out(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const platform::linux::UniqueFd err(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    args.insert(args.begin(), path);
    process_ = ChildProcess(args, {.out = out.get(), .err = err.get(), .grace = 0ms});
  }

  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  bool running() const { return process_.running(); }

  // The exit code (or 128 + signal), or nullopt when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }

 private:
  TempDir dir_;
  std::filesystem::path out_, err_;
  ChildProcess process_;
};

inline std::string program_path() { return std::string(MIRVO_BINARY_DIR) + "/src/host/mirvo"; }

}  // namespace mirvo::test
