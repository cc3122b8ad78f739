/*
 * Serves the page's update operations on worker tasks. A check stores each offer it finds under a
 * fresh id and sends the page its JSON view. An install accepts only an id handed out earlier in
 * this run, then installs the stored offer. The offer map and the id counter share one mutex, and
 * installs are serialised by a second one.
 */
#include "host/updater_service.hpp"

#include "platform/linux/process_runner.hpp"
#include "shell/args.hpp"
#include "updater/bundle.hpp"
#include "updater/install.hpp"

namespace mirvo::host {

nlohmann::json offer_json(const updater::UpdateOffer& offer, std::int64_t rid) {
  return {{"rid", rid},
          {"currentVersion", offer.current_version},
          {"version", offer.version},
          {"date", offer.date ? nlohmann::json(*offer.date) : nlohmann::json(nullptr)},
          {"body", offer.notes ? nlohmann::json(*offer.notes) : nlohmann::json(nullptr)},
          {"rawJson", offer.raw_json}};
}

bool UpdaterService::handle(shell::App& app, std::string_view operation, shell::Invocation& call) {
  if (operation == "check") {
    // The invocation is moved out of the caller's reference into shared ownership held by the
    // task, so the caller's call is left moved-from.
    app.spawn_task([this, call = std::make_shared<shell::Invocation>(std::move(call))] { check(std::move(*call)); });
    return true;
  }
  if (operation == "download_and_install") {
    app.spawn_task([this, call = std::make_shared<shell::Invocation>(std::move(call))] { install(std::move(*call)); });
    return true;
  }
  return false;
}

void UpdaterService::check(shell::Invocation call) {
  auto offer = updater::check_for_update(config_);
  if (!offer) {
    call.reject(offer.error());
    return;
  }
  // A successful check that finds no newer version resolves with null.
  if (!*offer) {
    call.resolve(nullptr);
    return;
  }
  std::lock_guard lock(mutex_);
  // Ids start at 1 and rise by one per offer, so the first two offers get 1 and 2. The same lock
  // also covers storing the offer.
  const std::int64_t rid = next_id_++;
  call.resolve(offer_json(**offer, rid));
  offers_.emplace(rid, std::move(**offer));
}

void UpdaterService::install(shell::Invocation call) {
  const auto& payload = call.payload();
  std::optional<updater::UpdateOffer> offer;
  // Only the rid is read from the page's offer. A missing or non-integer rid, or one not stored,
  // is rejected.
  if (payload.is_object() && payload.contains("offer") && payload["offer"].is_object() &&
      payload["offer"].contains("rid") && payload["offer"]["rid"].is_number_integer()) {
    std::lock_guard lock(mutex_);
    if (auto it = offers_.find(payload["offer"]["rid"].get<std::int64_t>()); it != offers_.end()) offer = it->second;
  }
  if (!offer) {
    call.reject(shell::args::invalid_text(call, "offer", "not an offer of this run"));
    return;
  }
  std::lock_guard lock(install_mutex_);
  updater::SystemBundleFiles files;
  platform::linux::SpawnProcessRunner runner;
  const updater::InstallEnvironment environment(executable_, files, runner);
  if (auto installed = updater::install_update(config_, *offer, environment); !installed) {
    call.reject(installed.error());
    return;
  }
  call.resolve(nullptr);
}

Result<updater::Command> restart_target(const std::filesystem::path& executable) {
  return updater::restart_command(executable, shell::own_arguments());
}

}  // namespace mirvo::host
