#pragma once
// One end-to-end scene: the program built to use a local correction service on a fixed
// port, a stand-in program holding marked text, the shortcut pressed through XTest, and
// readers for the tray, the log and what was pasted. Include it after GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.hpp"
#include "support/log_lines.hpp"
#include "support/program.hpp"

namespace mirvo::test::e2e {

using namespace std::chrono_literals;

inline const std::string kReady = "✓ Mirvo er klar";
inline const std::string kWorking = "◌ Mirvo retter tekst...";

// The correction service of the program under test, on the port compiled into it.
inline std::unique_ptr<HttpsServer> start_service(const nlohmann::json& script) {
  return std::make_unique<HttpsServer>(
      script, FixedAddress{MIRVO_E2E_SERVICE_CERT, MIRVO_E2E_SERVICE_KEY, MIRVO_E2E_SERVICE_PORT});
}

// The service's answer for a corrected text, after `delay` seconds.
inline nlohmann::json corrected(const std::string& text, double delay = 0) {
  return {{"body", nlohmann::json{{"correctedText", text}}.dump()},
          {"headers", {{"Content-Type", "application/json"}}},
          {"delay", delay}};
}

// The tray menu's rows as the tray host sees them: {"label", "enabled", ...}.
inline nlohmann::json tray_menu() {
  const auto probe = tray_probe({"menu", "--wait", "10"});
  if (probe.status != 0) return nlohmann::json::array();
  return nlohmann::json::parse(probe.output);
}

// The tray's status line (the menu's first item), or "" without a tray.
inline std::string tray_status() {
  const auto menu = tray_menu();
  return menu.empty() ? "" : menu[0]["label"].get<std::string>();
}

// The tray icon's image name (each distinct image gets a name of its own), or "".
inline std::string tray_icon() {
  const auto probe = tray_probe({"props"});
  if (probe.status != 0) return "";
  const auto props = nlohmann::json::parse(probe.output);
  return props.value("IconName", "");
}

inline bool tray_shows(const std::string& status) {
  return eventually([&] { return tray_status() == status; }, 15s);
}

// How the stand-in program behaves beyond copying and pasting.
struct TargetBehaviour {
  bool cursor_at_end = false;                            // the selection was made forwards (Shift+Down, Shift+End)
  std::optional<std::chrono::milliseconds> slow_recopy;  // copies after the first come this late
};

// The stand-in program: a text field whose whole text is marked and focused.
class Target {
 public:
  // With `copies` false, a copy leaves the clipboard to whoever holds it (a terminal, or
  // an editor with nothing marked).
  explicit Target(const std::string& text, const std::optional<std::string>& rtf = std::nullopt, bool copies = true,
                  const TargetBehaviour& behaviour = {}) {
    std::vector<std::string> args = {"--text",   text,
                                     "--state",  (dir_ / "state").string(),
                                     "--record", (dir_ / "pastes.jsonl").string(),
                                     "--copies", (dir_ / "copies").string()};
    if (rtf) args.insert(args.end(), {"--copy-rtf", dir_.write("copy.rtf", *rtf).string()});
    if (!copies) args.push_back("--keep-clipboard");
    if (behaviour.cursor_at_end) args.push_back("--cursor-at-end");
    if (behaviour.slow_recopy)
      args.insert(args.end(), {"--slow-recopy", std::to_string(behaviour.slow_recopy->count())});
    program_ = std::make_unique<Program>(MIRVO_E2E_TARGET, args);
    if (!eventually([&] { return program_->out().find("ready") != std::string::npos; }, 20s))
      throw std::runtime_error("the target program did not start: " + program_->err());
  }

  // The field's whole text now.
  std::string text() const { return read_file(dir_ / "state"); }

  // The copies asked of it so far (Control+C), whether it copied or not.
  int copies() const {
    std::ifstream in(dir_ / "copies");
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  // One record per paste: {"text", "rtf" (or null), "targets"}.
  std::vector<nlohmann::json> pastes() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir_ / "pastes.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Program> program_;
};

// Presses Ctrl+Shift+R through XTest, as the user's keyboard would.
inline void press_shortcut() {
  XClient client;
  if (!client) throw std::runtime_error("no display");
  Display* d = client.get();
  const KeySym keys[] = {XK_Control_L, XK_Shift_L, XK_r};
  for (KeySym key : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(d, XKeysymToKeycode(d, keys[i]), False, CurrentTime);
}

// The program under test with a finished welcome (unless told otherwise), hidden behind
// its tray, in the scene's desktop.
class Scene {
 public:
  explicit Scene(Desktop& desktop, bool welcome_done = true) : desktop_(desktop) {
    if (welcome_done) desktop_.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
    mirvo_ = std::make_unique<Program>(MIRVO_E2E_PROGRAM);
  }

  Program& program() { return *mirvo_; }

  // True once the tray shows its menu in the ready look.
  bool started() { return tray_shows(kReady); }

  // The log's messages so far.
  std::vector<std::string> log() const {
    if (!std::filesystem::exists(desktop_.log_file())) return {};
    return log_messages(desktop_.log_file());
  }

  std::size_t log_count(const std::string& message) const {
    const auto lines = log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
  }

  bool log_has(const std::string& message, std::chrono::milliseconds timeout = 15s) const {
    return eventually([&] { return log_count(message) > 0; }, timeout);
  }

  bool log_has_prefix(const std::string& start, std::chrono::milliseconds timeout = 15s) const {
    return eventually(
        [&] {
          const auto lines = log();
          return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
        },
        timeout);
  }

  // Presses the shortcut until a run starts. The page registers the shortcut some time
  // after the tray appears, and a press before that goes to the focused window; a press
  // while a run is under way is ignored, so pressing again is safe.
  bool start_run() {
    const std::size_t before = log_count("Shortcut triggered");
    for (int attempt = 0; attempt < 15; ++attempt) {
      press_shortcut();
      if (eventually([&] { return log_count("Shortcut triggered") > before; }, 2s)) return true;
    }
    return false;
  }

 private:
  Desktop& desktop_;
  std::unique_ptr<Program> mirvo_;
};

}  // namespace mirvo::test::e2e
