#pragma once
// Start-up: the program's entry builds the shell application with its plugins and
// the compiled-in configuration, and runs the event loop.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "config/configuration.hpp"
#include "host/shell_adapter.hpp"
#include "pipeline/correction_client.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace mirvo::host {

// What differs between builds of the program beyond the configuration.
struct ProgramSettings {
  pipeline::CorrectionOptions correction;  // the correction service (and, in test builds, its CA)
  std::string product_url;                 // opened by the tray's about item
  // Test builds only: another update endpoint, key and CA than the configuration's.
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_public_key;
  std::optional<std::string> update_ca_file;
};

// Builds the configuration on a thread of its own with an 8 MiB stack. Failures end
// the process with status 101 after a report on standard error.
std::unique_ptr<const config::Configuration> build_configuration_on_thread();

// The shell's view of the configuration.
shell::Context shell_context(const config::Configuration& configuration);

// The tray's images, from the configuration.
TrayImages tray_images(const config::Configuration& configuration);

// Builds the tray (menu, icon) and registers the TrayStatus record, whose cancel item
// raises `correction_stop`.
Result<void> build_tray(ShellAdapter& host, const TrayImages& images, const std::string& product_url,
                        std::shared_ptr<pipeline::CorrectionStop> correction_stop);

// The setup step: the Accessibility line on `out`, the window on a first start,
// then the tray (`build_tray`). The first failure ends it.
Result<void> setup_app(HostShell& host, bool trusted, const std::function<Result<void>()>& build_tray,
                       std::ostream& out);

// Ignores SIGXFSZ for the whole process, so that a write past the file-size limit
// (`ulimit -f`) fails with its error text, as a full disk does, instead of ending the
// program. `run` does it first.
void ignore_file_size_limit_signal();

// The whole program: never returns while it runs; answers the exit code.
int run(const ProgramSettings& settings);

}  // namespace mirvo::host
