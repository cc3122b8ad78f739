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
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return bad();
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string refused_text(const PluginCommand& command, const Caller& caller) {
  return command.group + "." + command.operation + " not allowed: the operation " + command.group + "|" +
         command.operation + " is not granted to window `" + caller.window_label + "` with origin " +
         caller.origin;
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
    if (!grant_ || !grant_(command->group, command->operation, call.caller().window_label, call.caller().origin)) {
      call.reject(refused_text(*command, call.caller()));
      return;
    }
    Plugin* p = plugin(command->group);
    if (!p || !p->handle(command->operation, call)) call.reject(unavailable_text(*command));
    return;
  }
  if (!handler_ || !handler_(call)) call.reject(not_found_text(call.name()));
}

}  // namespace mirvo::shell
