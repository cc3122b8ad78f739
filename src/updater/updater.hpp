#pragma once
// Self-update: ask the update endpoint for a newer signed release, then download,
// verify and install it. The shell's updater plugin drives these for the page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "util/result.hpp"

namespace mirvo::updater {

inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;  // 512 MiB

struct UpdaterConfig {
  std::string endpoint;         // may hold {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}
  std::string public_key;       // Base64 of a minisign public-key file
  std::string current_version;  // the running version, e.g. "0.1.17"
  PlatformTarget target = PlatformTarget::for_build();
  std::optional<std::filesystem::path> ca_file;  // trust only this CA (tests)

  // "mirvo-updater/<current_version>"
  std::string user_agent() const;
};

struct UpdateOffer {
  std::string current_version;
  std::string version;  // the announced version, without a leading "v"
  std::optional<std::string> date;
  std::optional<std::string> notes;
  nlohmann::json raw_json;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

struct InstallProgress {
  std::function<void(std::optional<std::uint64_t>)> on_start;  // Content-Length, when announced
  std::function<void(std::size_t)> on_chunk;
  std::function<void()> on_end;
};

// The endpoint with each placeholder (also percent-encoded) replaced.
std::string endpoint_url(const UpdaterConfig& config);

// Decides on a manifest: the platform entry is chosen first (its absence fails even
// when nothing newer is announced), then an offer only for a newer version.
Result<std::optional<UpdateOffer>> evaluate_manifest(const nlohmann::json& json, const UpdaterConfig& config);

// GET of the endpoint; 204 means no update.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

// GET of the offer's package, streamed into `file` (a new file; at most kMaxPackageBytes).
Result<void> download_package(const UpdaterConfig& config, const UpdateOffer& offer, const std::filesystem::path& file,
                              const InstallProgress& progress = {});

// The package file's signature against the configured key, and the signed version
// against the announced one. Answers the digest of the bytes verified.
Result<PackageDigest> verify_package(const std::filesystem::path& package, const UpdateOffer& offer,
                                     std::string_view public_key);

// Download (into a private folder in the temporary folder, removed at the end), verify,
// replace the bundle. Nothing of the installed program changes before verification.
Result<void> install_update(const UpdaterConfig& config, const UpdateOffer& offer, const InstallEnvironment& env,
                            const InstallProgress& progress = {});

}  // namespace mirvo::updater
