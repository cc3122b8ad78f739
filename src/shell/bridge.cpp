/*
 * Parses the page's bridge messages and plugin command names, and routes each call.
 * parse_bridge_message turns raw text into a name and arguments. dispatch then checks the caller's
 * origin, splits plugin names with parse_plugin_command, asks the grant and finds the plugin by
 * group. It rejects the call with one of the text builders here at the first check that fails, and
 * passes names without the prefix to the application's handler.
 */
#include "shell/bridge.hpp"

#include "shell/args.hpp"

namespace mirvo::shell {

bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

Result<PluginCommand> parse_plugin_command(std::string_view name) {
  const auto bad = [&] {
    return fail("invalid plugin command name " + std::string(name) + ": expected plugin:<group>|<operation>");
  };
  if (!is_plugin_command(name)) return bad();
  const std::string_view rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // Group and operation must both be non-empty: "plugin:|b" and "plugin:a|" fail, while
  // "plugin:a|b|c" splits at the first bar into group "a" and operation "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return bad();
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  using nlohmann::json;
  bool too_deep = false;
  // Containers past the bound, and everything after the first of them, are dropped
  // while parsing instead of being built.
  const json::parser_callback_t keep = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxBridgeMessageDepth)
      too_deep = true;
    return !too_deep;
  };
  // With exceptions off, text that is not JSON gives a discarded value; that is not an object, so
  // it fails the check below like any other malformed message.
  json message = json::parse(text, keep, false);
  const auto is_text = [&](const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string();
  };
  // The is_text checks come first, so message["cmd"] and message["name"] only read keys that
  // exist.
  if (too_deep || !message.is_object() || !is_text("cmd") || message["cmd"] != "invoke" || !is_text("name"))
    return fail(std::string(kInvalidBridgeMessage));
  BridgeMessage out{message["name"].get<std::string>(), json::object()};
  // Args may be any JSON value, null included; only an absent key leaves the empty object.
  if (const auto args = message.find("args"); args != message.end()) out.args = std::move(*args);
  return out;
}

std::string refused_text(const PluginCommand& command, const Caller& caller) {
  return command.group + "." + command.operation + " not allowed: the operation " + command.group + "|" +
         command.operation + " is not granted to window `" + caller.window_label + "` with origin " + caller.origin;
}

std::string unavailable_text(const PluginCommand& command) {
  return "the operation " + command.group + "|" + command.operation + " is not available in this program";
}

std::string foreign_origin_text(std::string_view command, std::string_view origin) {
  return "command " + std::string(command) + " refused: the page's origin " + std::string(origin) +
         " may not call native commands";
}

Bridge::Bridge(std::string origin, GrantCheck grant, CommandHandler handler)
    : origin_(std::move(origin)), grant_(std::move(grant)), handler_(std::move(handler)) {}

void Bridge::add_plugin(Plugin& plugin) { plugins_.push_back(&plugin); }

Plugin* Bridge::plugin(std::string_view group) const {
  for (Plugin* p : plugins_)
    if (p->group() == group) return p;
  return nullptr;
}

void Bridge::dispatch(Invocation call) const {
  // The origin check precedes everything else, so a foreign page gets the same refusal whatever
  // name it calls.
  if (call.caller().origin != origin_) {
    call.reject(foreign_origin_text(call.name(), call.caller().origin));
    return;
  }
  if (is_plugin_command(call.name())) {
    auto command = parse_plugin_command(call.name());
    if (!command) {
      call.reject(command.error());
      return;
    }
    // When no grant check is set, every plugin operation is refused.
    if (!grant_ || !grant_(command->group, command->operation, call.caller().window_label, call.caller().origin)) {
      call.reject(refused_text(*command, call.caller()));
      return;
    }
    Plugin* p = plugin(command->group);
    // The first plugin registered for the group takes the call; a plugin that declines the
    // operation gets the same answer as a group with no plugin.
    if (!p || !p->handle(command->operation, call)) call.reject(unavailable_text(*command));
    return;
  }
  // Without a handler, every name that is not a plugin command is answered not found.
  if (!handler_ || !handler_(call)) call.reject(not_found_text(call.name()));
}

}  // namespace mirvo::shell
