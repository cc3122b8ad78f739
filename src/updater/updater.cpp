/*
 * Checks the update endpoint for a newer release and, on request, downloads, verifies and installs
 * it. check_for_update fetches and parses the manifest, and evaluate_manifest turns it into an
 * optional UpdateOffer. install_update runs download_package, verify_package and replace_bundle in
 * that order inside a fresh temporary folder. It passes on the verified digest, so the
 * installation can tell whether the package still holds the checked bytes.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/unique_fd.hpp"
#include "updater/http.hpp"
#include "updater/minisign.hpp"
#include "updater/temp_folder.hpp"
#include "util/http_status.hpp"
#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string UpdaterConfig::user_agent() const { return "mirvo-updater/" + current_version; }

std::string endpoint_url(const UpdaterConfig& config) {
  std::string url = config.endpoint;
  const std::pair<std::string_view, const std::string*> values[] = {
      {"current_version", &config.current_version},
      {"target", &config.target.target},
      {"arch", &config.target.arch},
      {"bundle_type", &config.target.bundle_type},
  };
  // Each placeholder is replaced in its literal and percent-encoded spellings. With target
  // "linux", both "{{target}}" and "%7B%7Btarget%7D%7D" become "linux".
  for (const auto& [name, value] : values) {
    const std::string n(name);
    replace_all(url, "{{" + n + "}}", *value);
    replace_all(url, "%7B%7B" + n + "%7D%7D", *value);
    replace_all(url, "%7b%7b" + n + "%7d%7d", *value);
  }
  return url;
}

Result<std::optional<UpdateOffer>> evaluate_manifest(const nlohmann::json& json, const UpdaterConfig& config) {
  auto manifest = parse_manifest(json);
  if (!manifest) return fail(manifest.error());
  // The platform entry is chosen before the versions are compared, so a manifest without this
  // build's entry fails even when it offers nothing newer.
  auto entry = select_platform(*manifest, config.target);
  if (!entry) return fail(entry.error());
  auto current = parse_version(config.current_version);
  if (!current) return fail("invalid running version: " + current.error());
  // An equal or older release means no offer, not an error.
  if (manifest->version <= *current) return std::optional<UpdateOffer>{};
  return std::optional<UpdateOffer>{UpdateOffer{
      .current_version = config.current_version,
      .version = manifest->version.to_string(),
      .date = manifest->pub_date,
      .notes = manifest->notes,
      .raw_json = json,
      .url = std::move(entry->url),
      .signature = std::move(entry->signature),
  }};
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
  HttpRequest request;
  request.url = endpoint_url(config);
  request.accept = "application/json";
  request.user_agent = config.user_agent();
  request.ca_file = config.ca_file;
  request.max_body = kMaxManifestBytes;
  auto response = http_get(request);
  if (!response) return fail(response.error());
  // 204 No Content means no update is available.
  if (response->status == 204) return std::optional<UpdateOffer>{};
  if (response->status < 200 || response->status > 299)
    return fail("Could not fetch a valid release JSON from the remote");
  auto json = parse_manifest_json(response->body);
  if (!json) return fail(json.error());
  return evaluate_manifest(*json, config);
}

Result<void> download_package(const UpdaterConfig& config, const UpdateOffer& offer, const std::filesystem::path& file,
                              const InstallProgress& progress) {
  // With O_EXCL and O_NOFOLLOW, the open fails if anything, including a symbolic link, already has
  // this name. Only the owner can read the file.
  platform::linux::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(os_error_text(errno));
  const int fd = out.get();
  HttpRequest request;
  request.url = offer.url;
  request.accept = "application/octet-stream";
  request.user_agent = config.user_agent();
  request.ca_file = config.ca_file;
  request.max_body = kMaxPackageBytes;
  request.on_start = progress.on_start;
  request.on_chunk = progress.on_chunk;
  // Writes each chunk in full, looping over short writes and retrying interrupted ones. A write
  // error ends the download.
  request.sink = [fd](std::string_view chunk) -> Result<void> {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  auto response = http_get(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    std::string text = "Download request failed with status: " + std::to_string(response->status);
    if (const auto reason = http::reason_phrase(response->status); !reason.empty()) text += " " + std::string(reason);
    return fail(text);
  }
  // The file is closed here so that a close error is reported before on_end announces success.
  if (::close(out.release()) != 0) return fail(os_error_text(errno));
  if (progress.on_end) progress.on_end();
  return {};
}

Result<PackageDigest> verify_package(const std::filesystem::path& package, const UpdateOffer& offer,
                                     std::string_view public_key) {
  auto key = decode_public_key(public_key);
  if (!key) return fail(key.error());
  auto signature = decode_signature(offer.signature);
  if (!signature) return fail(signature.error());
  auto digest = verify_file(*key, *signature, package);
  if (!digest) return digest;

  const auto signed_text = signed_version(*signature);
  // A trusted comment without a version field skips the comparison; the signature itself has
  // already been verified.
  if (!signed_text) return digest;
  const std::string_view a = strip_leading_v(*signed_text);
  const std::string_view b = strip_leading_v(offer.version);
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  // Versions compare by value when both parse, and otherwise as text after a leading "v" is
  // dropped, so "v1.2.0" and "1.2.0" match.
  const bool same = va && vb ? *va == *vb : a == b;
  if (!same)
    return fail("The update was signed for version " + *signed_text + " but the update endpoint announced version " +
                offer.version +
                ". The endpoint response may have been tampered with to force installing a different release.");
  return digest;
}

Result<void> install_update(const UpdaterConfig& config, const UpdateOffer& offer, const InstallEnvironment& env,
                            const InstallProgress& progress) {
  std::error_code ec;
  // An empty temp_root falls back to the system's temporary folder.
  const std::filesystem::path root = env.temp_root.empty() ? std::filesystem::temp_directory_path(ec) : env.temp_root;
  if (ec) return fail(os_error_text(ec.value()));
  auto folder = TempFolder::create(root, kDownloadFolderPrefix);
  if (!folder) return fail(folder.error());
  const std::filesystem::path package = folder->path() / "package.tar.gz";
  // `folder` holds the package, and its destructor removes both on every return, including after
  // replace_bundle.
  if (auto ok = download_package(config, offer, package, progress); !ok) return ok;
  const auto verified = verify_package(package, offer, config.public_key);
  if (!verified) return fail(verified.error());
  return replace_bundle(package, *verified, offer.signature, env);
}

}  // namespace mirvo::updater
