#pragma once
// A real clipboard manager of Debian's in the test's X session: parcellite (it asks the
// clipboard's owner for its text about every 500 ms for as long as anyone owns it) or
// copyq (it asks several times within about 700 ms of each change of hands). It has a
// home, a configuration and a runtime folder of its own in a temporary folder, no session
// bus, and ends, with all it started, with its owner. Include after GoogleTest: Xlib's macros clash with
// its names.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/selection_reply.hpp"
#include "support/temp_dir.hpp"
#include "support/x_client_thread.hpp"

namespace mirvo::test {

// The clipboard managers that the tests run beside the program.
inline const std::vector<std::string> kClipboardManagers = {"parcellite", "copyq"};

class ClipboardManagerProcess {
 public:
  // Starts `name` ("parcellite" or "copyq") and returns once it watches the clipboard.
  explicit ClipboardManagerProcess(const std::string& name) {
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    const std::string home = dir_.path().string();
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", home + "/run"},
        {"QT_QPA_PLATFORM", "xcb"},
        // Off the session bus, whose tray host the tests read: the manager's own tray icon
        // would stand beside the program's.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"},
    };
    std::vector<std::string> command = {name};
    if (name == "parcellite") command.push_back("-n");  // no status icon: there is no tray for it
    process_ = ChildProcess(command, {.env = env, .grace = 0ms});
    if (!watches()) throw std::runtime_error(name + " did not ask for the clipboard's content");
  }

 private:
  // Another client owns the clipboard, taking it again every 200 ms, until someone asks
  // it for its text; that can only be the manager. At most 30 s.
  class Bait : XClientThread {
   public:
    Bait() {
      own(clipboard_);
      start([this](XEvent& e) { take(e); }, [this] { turn(); });
    }
    ~Bait() { stop(); }
    bool asked() const { return asked_; }

   private:
    void take(const XEvent& event) {
      if (event.type != SelectionRequest) return;
      const auto& request = event.xselectionrequest;
      bool answered = true;
      if (request.target == targets_) {
        const Atom offered[] = {targets_, utf8_};
        test::put_atoms(display_, request, offered, 2);
      } else if (request.target == utf8_) {
        test::put_bytes(display_, request, utf8_, "Mirvo-test");
        asked_ = true;
      } else {
        answered = false;
      }
      test::send_selection_reply(display_, request, answered);
    }
    void turn() {
      if (asked_ || std::chrono::steady_clock::now() < next_) return;
      own(clipboard_);
      next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }

    Atom clipboard_ = atom("CLIPBOARD"), targets_ = atom("TARGETS"), utf8_ = atom("UTF8_STRING");
    std::atomic<bool> asked_{false};
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
  };

  bool watches() {
    Bait bait;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bait.asked()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir dir_;
  ChildProcess process_;
};

}  // namespace mirvo::test
