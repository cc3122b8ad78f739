#pragma once
// Routes the page's calls: "plugin:<group>|<operation>" to the shell's plugins after
// the grant check, every other name to the application's command handler. Every
// call is answered exactly once; calls from pages of another origin are refused.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/invocation.hpp"
#include "shell/plugin.hpp"

namespace mirvo::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginCommand {
  std::string group;
  std::string operation;
};

// "plugin:<group>|<operation>" split at the first "|"; an error text when the name
// has the prefix but not that form.
Result<PluginCommand> parse_plugin_command(std::string_view name);
bool is_plugin_command(std::string_view name);

// The application's command handler: returns false to decline a name (it must then
// leave the invocation untouched); otherwise it answers the call, now or later.
using CommandHandler = std::function<bool(Invocation&)>;

// One message of the page's bridge: {"cmd": "invoke", "name": <text>, "args": <value>}.
struct BridgeMessage {
  std::string name;
  nlohmann::json args;  // an empty object when the message has none
};

// The answer to a message that is not of that form.
inline constexpr std::string_view kInvalidBridgeMessage =
    "invalid bridge message: expected {\"cmd\": \"invoke\", \"name\": <text>, \"args\": <value>}";
// The deepest nesting of arrays and objects that a message may have; the message
// object itself is the first level.
inline constexpr int kMaxBridgeMessageDepth = 64;

// Reads a message from its JSON text. Fails with kInvalidBridgeMessage for text that
// is not such a message, and for a message nested deeper than kMaxBridgeMessageDepth:
// its deep parts are never built, so any depth costs no more stack than a shallow one.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

std::string refused_text(const PluginCommand& command, const Caller& caller);
std::string unavailable_text(const PluginCommand& command);
std::string foreign_origin_text(std::string_view command, std::string_view origin);

class Bridge {
 public:
  Bridge(std::string origin, GrantCheck grant, CommandHandler handler);

  // Plugins are not owned; they must outlive the bridge.
  void add_plugin(Plugin& plugin);
  Plugin* plugin(std::string_view group) const;

  void dispatch(Invocation call) const;

  const std::string& origin() const { return origin_; }

 private:
  std::string origin_;
  GrantCheck grant_;
  CommandHandler handler_;
  std::vector<Plugin*> plugins_;
};

}  // namespace mirvo::shell
