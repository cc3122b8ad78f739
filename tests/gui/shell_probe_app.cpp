// A small program on the shell for tests that need a process of its own:
//   mirvo-shell-probe exit CODE            the page ends the program with CODE
//   mirvo-shell-probe restart MARKER ...   first start: the page restarts the program;
//                                          second start: it ends with 0. Each start
//                                          appends its arguments to MARKER.
//   mirvo-shell-probe setup-fail           the setup callback fails
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/plugins.hpp"

namespace {

using mirvo::shell::Invocation;

// The page reads the stored value of 'kept' before overwriting it with its own origin, so a
// restarted program sees what the previous start wrote. It then asks the host for 'plan', invokes
// the command named there with its args, and sends any rejection to 'failed'; invoke turns a reply
// into its value when ok and into a rejection with its error otherwise.
constexpr const char* kPage =
    "<!doctype html><html><head><script type=\"module\">\n"
    "const invoke = (name, args) => window.webkit.messageHandlers.mirvo\n"
    "  .postMessage(JSON.stringify({cmd: 'invoke', name, args: args || {}}))\n"
    "  .then((r) => r.ok ? r.value : Promise.reject(r.error));\n"
    "const stored = localStorage.getItem('kept');\n"
    "localStorage.setItem('kept', 'from ' + location.origin);\n"
    "const plan = await invoke('plan', {stored});\n"
    "try { await invoke(plan.name, plan.args); } catch (e) { await invoke('failed', {error: e}); }\n"
    "</script></head><body></body></html>";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];

  mirvo::shell::Context context;
  context.product_name = "Probe";
  context.version = "1.0.0";
  context.identifier = "org.example.shellprobe";
  context.window.title = "Probe";
  context.window.visible = false;
  // Only /index.html is served; every other key has no asset.
  context.assets = [](std::string_view key) -> std::optional<mirvo::shell::Asset> {
    if (key == "/index.html") return mirvo::shell::Asset{kPage, "text/html"};
    return std::nullopt;
  };
  // Only commands whose group is "process" are allowed, whatever the other three arguments hold.
  context.grant = [](std::string_view group, std::string_view, std::string_view, std::string_view) {
    return group == "process";
  };

  mirvo::shell::Builder builder;
  builder.plugin(std::make_unique<mirvo::shell::ProcessPlugin>());
  builder.invoke_handler([&](Invocation& call) {
    if (call.name() == "plan") {
      // Default plan: with no mode, or a mode without its argument, the page ends the program with
      // 3.
      nlohmann::json plan = {{"name", "plugin:process|exit"}, {"args", {{"code", 3}}}};
      if (mode == "exit" && args.size() > 1) plan["args"]["code"] = std::stoi(args[1]);
      if (mode == "restart" && args.size() > 1) {
        // The marker file's absence marks the first start. It is created right below, so the next
        // start finds it and counts as the second.
        const bool first = !std::ifstream(args[1]).good();
        std::ofstream marker(args[1], std::ios::app);
        // Example line: first stored=null restart /tmp/m --autostart two words. The stored value
        // is written as JSON, so a missing key shows as null.
        marker << (first ? "first" : "second") << " stored=" << call.payload().value("stored", nlohmann::json()).dump();
        // The arguments include the mode and the marker path, so each line repeats the whole
        // argument list.
        for (const auto& a : args) marker << ' ' << a;
        marker << '\n';
        plan = first ? nlohmann::json{{"name", "plugin:process|restart"}, {"args", nlohmann::json::object()}}
                     : nlohmann::json{{"name", "plugin:process|exit"}, {"args", {{"code", 0}}}};
      }
      call.resolve(plan);
      return true;
    }
    // The call is resolved first so the page's promise settles, then the program ends with 2.
    if (call.name() == "failed") {
      std::cerr << "page call failed: " << call.payload().dump() << std::endl;
      call.resolve();
      call.app()->exit(2);
      return true;
    }
    // Returning false leaves any other name unhandled here.
    return false;
  });
  // This hook always fails, so the build reports the error instead of returning an app.
  if (mode == "setup-fail")
    builder.setup([](mirvo::shell::App&) -> mirvo::Result<void> { return mirvo::fail("tray icon missing"); });

  auto app = mirvo::shell::gtk::build(std::move(builder), std::move(context));
  // Any build failure, such as a failed setup or no display, is printed and ends the program with
  // 101.
  if (!app) {
    std::cerr << "error while running application: " << app.error() << std::endl;
    return 101;
  }
  mirvo::shell::run_and_exit(std::move(*app));
}
