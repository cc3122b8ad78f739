#pragma once
// The updater plugin's operations for the page: check for a newer signed version,
// then download, verify and install it in place of the running bundle.
#include <filesystem>
#include <map>
#include <mutex>

#include "shell/app.hpp"
#include "shell/invocation.hpp"
#include "updater/updater.hpp"

namespace mirvo::host {

class UpdaterService {
 public:
  // `executable` is the running program's path, taken at start (before any update
  // replaces it on disk).
  UpdaterService(updater::UpdaterConfig config, std::filesystem::path executable)
      : config_(std::move(config)), executable_(std::move(executable)) {}

  // Answers "check" and "download_and_install" from worker tasks; false for others.
  bool handle(shell::App& app, std::string_view operation, shell::Invocation& call);

  const updater::UpdaterConfig& config() const { return config_; }

 private:
  void check(shell::Invocation call);
  void install(shell::Invocation call);

  updater::UpdaterConfig config_;
  std::filesystem::path executable_;
  std::mutex mutex_;
  std::map<std::int64_t, updater::UpdateOffer> offers_;  // handed to the page, by id
  std::int64_t next_id_ = 1;
  std::mutex install_mutex_;  // one installation at a time
};

// The page's view of an offer; `rid` names the offer kept natively.
nlohmann::json offer_json(const updater::UpdateOffer& offer, std::int64_t rid);

// The program to start after an update, and its arguments: the new bundle's
// executable when the program runs from a bundle, else the program itself.
Result<updater::Command> restart_target(const std::filesystem::path& executable);

}  // namespace mirvo::host
