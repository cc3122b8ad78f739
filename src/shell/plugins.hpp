#pragma once
// The shell's plugins. The host adds process, updater, autostart, global-shortcut,
// clipboard-manager and opener in its own order; app, window and event are part of
// every application.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/clipboard_text.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/pasteboard.hpp"
#include "platform/url_opener.hpp"
#include "shell/plugin.hpp"

namespace mirvo::shell {

// The clipboard plugin's texts: those of the plain-text clipboard operations.
using platform::kClipboardEmpty;
using platform::kClipboardErrorPrefix;
using platform::kClipboardWriteRefused;

// Base for plugins that keep the application they were initialised with.
class AppPlugin : public Plugin {
 public:
  Result<void> init(App& app) override {
    app_ = &app;
    return {};
  }

 protected:
  App* app_ = nullptr;
};

// "process": restart, exit {code}. A successful restart is never answered: the
// program ends instead.
class ProcessPlugin : public AppPlugin {
 public:
  // What a restart starts: a program and its arguments (without the program name).
  struct Target {
    std::filesystem::path program;
    std::vector<std::string> arguments;
  };
  // Without a resolver a restart starts this program again with its arguments.
  using Resolver = std::function<Result<Target>()>;
  explicit ProcessPlugin(Resolver resolver = {}) : resolver_(std::move(resolver)) {}
  std::string_view group() const override { return "process"; }
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  Resolver resolver_;
  std::vector<Invocation> ending_;  // restart calls, kept unanswered until the end
};

// "updater": check, download, download_and_install, install. Until an updater is
// attached every operation answers that updates are not available.
class UpdaterPlugin : public AppPlugin {
 public:
  // Answers the operation (it may move the call to a task) or returns false.
  using Service = std::function<bool(App&, std::string_view operation, Invocation& call)>;
  explicit UpdaterPlugin(Service service = {}) : service_(std::move(service)) {}
  std::string_view group() const override { return "updater"; }
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  Service service_;
};
inline constexpr std::string_view kUpdaterUnavailable = "the updater is not available in this build";

// "autostart": is_enabled, enable, disable.
class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::shared_ptr<platform::Autostart> autostart) : autostart_(std::move(autostart)) {}
  std::string_view group() const override { return "autostart"; }
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<platform::Autostart> autostart_;
};

// "global-shortcut": register {shortcuts: [...]}, unregister_all. Each press and
// release goes to the page as the host event "mirvo://global-shortcut" with the
// payload {shortcut, id, state: "Pressed" | "Released"}.
class GlobalShortcutPlugin : public AppPlugin {
 public:
  explicit GlobalShortcutPlugin(std::shared_ptr<platform::GlobalShortcuts> shortcuts)
      : shortcuts_(std::move(shortcuts)) {}
  std::string_view group() const override { return "global-shortcut"; }
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<platform::GlobalShortcuts> shortcuts_;
};

// "clipboard-manager": read_text, write_text {text}, through the plain-text clipboard
// operations; a write that the system does not take fails.
class ClipboardPlugin : public Plugin {
 public:
  explicit ClipboardPlugin(std::shared_ptr<platform::PasteboardProvider> provider) : provider_(std::move(provider)) {}
  std::string_view group() const override { return "clipboard-manager"; }
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<platform::PasteboardProvider> provider_;
};

// "opener": open_url {url} within the opener's scope. Also installs the opener as
// the application's, for links meant for a new window and for native use.
class OpenerPlugin : public AppPlugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<platform::UrlOpener> opener) : opener_(std::move(opener)) {}
  std::string_view group() const override { return "opener"; }
  Result<void> init(App& app) override;
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<platform::UrlOpener> opener_;
};

// "app": version, name, identifier.
class AppInfoPlugin : public AppPlugin {
 public:
  std::string_view group() const override { return "app"; }
  bool handle(std::string_view operation, Invocation& call) override;
};

// "window": the queries (is_visible, title, inner_size, ...) on the calling window,
// or on the window named by the argument `label`.
class WindowPlugin : public AppPlugin {
 public:
  std::string_view group() const override { return "window"; }
  bool handle(std::string_view operation, Invocation& call) override;
};

// "event": listen {event} → an id, unlisten {event, eventId}, emit {event, payload},
// emit_to {target, event, payload}. The page keeps its listeners itself; every host
// event goes to window.__mirvo_dispatch(name, payload).
class EventPlugin : public AppPlugin {
 public:
  std::string_view group() const override { return "event"; }
  bool handle(std::string_view operation, Invocation& call) override;
  bool is_listened(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::multiset<std::string, std::less<>> listened_;
  std::atomic<std::int64_t> next_id_{1};
};

}  // namespace mirvo::shell
