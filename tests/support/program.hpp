#pragma once
// The real program under a private X server and session bus, with a temporary home.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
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

// The desktop a program runs in: X server, session bus with a tray host, a home.
class Desktop {
 public:
  // `screen` is the X screen's WIDTHxHEIGHTxDEPTH.
  explicit Desktop(const std::string& screen = "1280x1024x24") : x_({}, screen) {
    x_.export_display();
    setenv("HOME", home_.path().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) unsetenv(name);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    bus_.emplace();
    watcher_.emplace();
  }
  const TempDir& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_.path() / ".local/share/com.nolvhus.mirvo"; }
  std::filesystem::path log_file() const { return data_dir() / "logs/mirvo.log"; }

  // The top-level window titled `title` that is mapped (viewable), if any.
  std::optional<Window> visible_window(const std::string& title) const {
    Display* d = XOpenDisplay(x_.display().c_str());
    if (!d) return std::nullopt;
    std::optional<Window> found = find(d, DefaultRootWindow(d), title);
    XCloseDisplay(d);
    return found;
  }

  // Where the window stands and the size limits it gives the window manager
  // (WM_NORMAL_HINTS), as the X server holds them: "660x900+310+62 min 660x900 max
  // 660x900"; a limit the window does not set reads "none".
  std::string geometry(Window w) const {
    Display* d = XOpenDisplay(x_.display().c_str());
    if (!d) return "no display";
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
    XCloseDisplay(d);
    return text;
  }

  // Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
  void request_close(Window w) const {
    Display* d = XOpenDisplay(x_.display().c_str());
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
  }

 private:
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

// One run of a program; its standard output and error go to files.
class Program {
 public:
  explicit Program(const std::string& path, std::vector<std::string> args = {})
      : out_(dir_ / "stdout"), err_(dir_ / "stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The exit code (or 128 + signal), or nullopt when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    std::optional<int> code;
    eventually(
        [&] {
          int status = 0;
          if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return code;
  }

 private:
  TempDir dir_;
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
};

inline std::string program_path() { return std::string(MIRVO_BINARY_DIR) + "/src/host/mirvo"; }

}  // namespace mirvo::test
