/*
 * Implements each plugin's handle. Every handler matches the operation name, returns false for
 * names it does not know, and otherwise answers the call now or keeps it. Arguments are read
 * through the args helpers, and a failed read rejects the call with the helper's error text. The
 * frequent `return call.reject(...), true` form answers the call and still reports it as handled.
 */
#include "shell/plugins.hpp"

#include <map>

#include "platform/clipboard_text.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"

namespace mirvo::shell {
namespace {

using nlohmann::json;

}  // namespace

// --- process

bool ProcessPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "exit") {
    auto code = args::optional_integer(call, "code");
    // The comma operator runs reject and then yields true, so a bad argument still counts as
    // handled.
    if (!code) return call.reject(code.error()), true;
    // The call is resolved before exit so the page receives its answer before the application
    // ends.
    call.resolve(nullptr);
    // A missing code exits with 0.
    app_->exit(static_cast<int>(code->value_or(0)));
    return true;
  }
  if (operation == "restart") {
    Result<void> started;
    if (resolver_) {
      auto target = resolver_();
      // A resolver failure rejects the restart with the resolver's own error text, and no restart
      // is attempted.
      started = target ? app_->restart(target->program, target->arguments) : fail(target.error());
    } else {
      started = app_->restart();
    }
    if (!started)
      call.reject(started.error());
    else
      ending_.push_back(std::move(call));  // the program ends instead of answering
    return true;
  }
  return false;
}

// --- updater

bool UpdaterPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation != "check" && operation != "download" && operation != "download_and_install" && operation != "install")
    return false;
  // If the service returns false, or no service or app is present, the call falls through to the
  // unavailable rejection.
  if (service_ && app_ && service_(*app_, operation, call)) return true;
  call.reject(std::string(kUpdaterUnavailable));
  return true;
}

// --- autostart

bool AutostartPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "is_enabled") {
    call.resolve(autostart_->is_enabled());
    return true;
  }
  if (operation == "enable") {
    // The answer template resolves a successful void result with null and passes an error's text
    // through unchanged.
    answer(call, autostart_->enable());
    return true;
  }
  if (operation == "disable") {
    answer(call, autostart_->disable());
    return true;
  }
  return false;
}

// --- global shortcut

bool GlobalShortcutPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "register") {
    auto shortcuts = args::strings(call, "shortcuts");
    if (!shortcuts) return call.reject(shortcuts.error()), true;
    App* app = app_;
    for (const auto& accelerator : *shortcuts) {
      // The lambda captures a copy of the App pointer, so each shortcut event is emitted through
      // the application.
      auto id = shortcuts_->register_shortcut(accelerator, [app](const platform::ShortcutEvent& event) {
        const json payload = {{"shortcut", event.shortcut},
                              {"id", event.id},
                              {"state", event.state == platform::ShortcutState::Pressed ? "Pressed" : "Released"}};
        (void)app->emit(kGlobalShortcutEvent, payload);
      });
      // Registration stops at the first accelerator that fails, and that accelerator's error
      // rejects the call.
      if (!id) return call.reject(id.error()), true;
    }
    call.resolve(nullptr);
    return true;
  }
  if (operation == "unregister_all") {
    answer(call, shortcuts_->unregister_all());
    return true;
  }
  return false;
}

// --- clipboard

bool ClipboardPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "read_text") {
    if (!provider_) return call.reject(std::string(kClipboardErrorPrefix) + "the clipboard is not available"), true;
    answer(call, platform::read_clipboard_text(*provider_));
    return true;
  }
  if (operation == "write_text") {
    auto text = args::string(call, "text");
    if (!text) return call.reject(text.error()), true;
    // The text argument is checked before the provider, so a missing text is reported even where
    // no clipboard exists.
    if (!provider_) return call.reject(std::string(kClipboardErrorPrefix) + "the clipboard is not available"), true;
    answer(call, platform::write_clipboard_text(*provider_, *text));
    return true;
  }
  return false;
}

// --- opener

Result<void> OpenerPlugin::init(App& app) {
  // The base init runs first so app_ is set. If it fails, the opener is never installed on the
  // application.
  if (auto r = AppPlugin::init(app); !r) return r;
  app.set_url_opener(opener_);
  return {};
}

bool OpenerPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation != "open_url") return false;
  auto address = args::string(call, "url");
  if (!address) return call.reject(address.error()), true;
  const auto& scope = app_->context().opener_scope;
  // With no scope configured, every URL is refused.
  if (!scope || !scope(*address)) return call.reject("Not allowed to open url " + *address), true;
  answer(call, opener_->open_url(*address));
  return true;
}

// --- app

bool AppInfoPlugin::handle(std::string_view operation, Invocation& call) {
  const Context& c = app_->context();
  if (operation == "version") return call.resolve(c.version), true;
  if (operation == "name") return call.resolve(c.product_name), true;
  if (operation == "identifier") return call.resolve(c.identifier), true;
  return false;
}

// --- window

bool WindowPlugin::handle(std::string_view operation, Invocation& call) {
  using Query = std::function<void(Window&, Invocation&)>;
  // The static map is built once, on first use, and shared by all WindowPlugin instances.
  // std::less<> lets find take the string_view operation without building a string.
  static const std::map<std::string, Query, std::less<>> queries = {
      {"is_visible", [](Window& w, Invocation& c) { answer(c, w.is_visible()); }},
      {"is_minimized", [](Window& w, Invocation& c) { answer(c, w.is_minimized()); }},
      {"is_maximized", [](Window& w, Invocation& c) { answer(c, w.is_maximized()); }},
      {"is_focused", [](Window& w, Invocation& c) { answer(c, w.is_focused()); }},
      {"is_resizable", [](Window& w, Invocation& c) { answer(c, w.is_resizable()); }},
      {"is_decorated", [](Window& w, Invocation& c) { answer(c, w.is_decorated()); }},
      {"is_closable", [](Window&, Invocation& c) { c.resolve(true); }},
      {"is_minimizable", [](Window&, Invocation& c) { c.resolve(true); }},
      {"is_maximizable", [](Window& w, Invocation& c) { answer(c, w.is_resizable()); }},
      {"is_fullscreen", [](Window&, Invocation& c) { c.resolve(false); }},
      {"is_always_on_top", [](Window&, Invocation& c) { c.resolve(false); }},
      {"is_enabled", [](Window&, Invocation& c) { c.resolve(true); }},
      {"title", [](Window& w, Invocation& c) { answer(c, w.title()); }},
      {"scale_factor", [](Window& w, Invocation& c) { answer(c, w.scale_factor()); }},
      {"inner_size",
       [](Window& w, Invocation& c) {
         auto s = w.inner_size();
         s ? (void)c.resolve(json{{"width", s->width}, {"height", s->height}}) : (void)c.reject(s.error());
       }},
      {"outer_size",
       [](Window& w, Invocation& c) {
         auto s = w.outer_size();
         s ? (void)c.resolve(json{{"width", s->width}, {"height", s->height}}) : (void)c.reject(s.error());
       }},
      {"outer_position",
       [](Window& w, Invocation& c) {
         auto p = w.outer_position();
         p ? (void)c.resolve(json{{"x", p->x}, {"y", p->y}}) : (void)c.reject(p.error());
       }},
      {"inner_position",
       [](Window& w, Invocation& c) {
         auto p = w.outer_position();
         p ? (void)c.resolve(json{{"x", p->x}, {"y", p->y}}) : (void)c.reject(p.error());
       }},
  };
  const auto it = queries.find(operation);
  if (it == queries.end()) return false;
  auto label = args::optional_string(call, "label");
  if (!label) return call.reject(label.error()), true;
  // Without a label, the query targets the caller's own window; for example, a call from window
  // "main" queries "main".
  const std::string name = label->value_or(call.caller().window_label);
  Window* w = app_->window(name);
  if (!w) return call.reject("window not found: " + name), true;
  it->second(*w, call);
  return true;
}

// --- event

bool EventPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "listen") {
    auto event = args::string(call, "event");
    if (!event) return call.reject(event.error()), true;
    {
      std::lock_guard lock(mutex_);
      listened_.insert(*event);
    }
    // fetch_add returns the earlier value, so the first listen gets 1 and the next gets 2,
    // whatever the event. The id is not stored anywhere.
    call.resolve(next_id_.fetch_add(1));
    return true;
  }
  if (operation == "unlisten") {
    auto event = args::string(call, "event");
    if (!event) return call.reject(event.error()), true;
    {
      std::lock_guard lock(mutex_);
      // Erasing by iterator removes one registration from the multiset. An event listened twice is
      // still listened after one unlisten.
      if (const auto it = listened_.find(*event); it != listened_.end()) listened_.erase(it);
    }
    call.resolve(nullptr);
    return true;
  }
  if (operation == "emit" || operation == "emit_to") {
    auto event = args::string(call, "event");
    if (!event) return call.reject(event.error()), true;
    json payload = nullptr;
    // When the payload has no "payload" key, or is not an object, the event is emitted with null.
    if (call.payload().is_object() && call.payload().contains("payload")) payload = call.payload()["payload"];
    answer(call, app_->emit(*event, payload));
    return true;
  }
  return false;
}

bool EventPlugin::is_listened(std::string_view event) const {
  std::lock_guard lock(mutex_);
  // The transparent comparator finds the string_view without converting it.
  return listened_.find(event) != listened_.end();
}

}  // namespace mirvo::shell
