#pragma once
// The application definition compiled into the program: identity, the one
// window, security and updater settings, the shell operations granted to the
// page, the page's files and the tray and window images. Built once at start by
// build_configuration() and read-only afterwards, so any thread may read it
// without a lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/grant.hpp"
#include "util/result.hpp"
#include "util/semver.hpp"

namespace mirvo::config {

// The custom scheme the shell serves the page files from, and the origin of
// pages loaded that way.
inline constexpr std::string_view kPageScheme = "mirvo";
inline constexpr std::string_view kPageOrigin = "mirvo://localhost";
// Where a development build loads the page from instead (MIRVO_DEV_SERVER).
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420";

struct Identity {
  std::string product_name;  // "Mirvo"
  std::string version;       // "0.1.17"
  Version semver;
  std::string identifier;  // "com.nolvhus.mirvo"
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The one window, created hidden at start. Fields not listed keep the shell's
// defaults (no user agent override, no proxy, no background colour, ...).
struct WindowConfig {
  std::string label;  // "main"
  bool create = true;
  std::string url;  // a page file of the table: "index.html"
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool center = true;
  bool resizable = false;
  bool visible = false;
  bool background_throttling = false;
  bool decorations = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool shadow = true;
  bool devtools = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  bool inject_shell_script = false;    // the page brings its own wrappers
  bool isolation = false;
  bool asset_protocol = false;  // no local-file serving
  bool freeze_prototype = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // absolute URLs; one
  std::string pubkey;                  // Base64 of a minisign public-key file, 152 characters
};

// Development and packaging values; the running program does not use them
// apart from dev_url.
struct BuildConfig {
  std::optional<std::string> dev_url;  // set in development builds
  std::string frontend_dist;           // relative to config/
  std::vector<std::string> bundle_icons;
};

// Raw pixels: 8-bit RGBA, straight alpha, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct PageFile {
  std::string bytes;  // decoded; the caller owns this copy
  std::string content_type;
};

struct PageFileInfo {
  std::string_view key;
  std::string_view content_type;
  std::string_view script_hash;  // documents: "'sha256-<Base64>'"; others empty
  std::size_t compressed_size;
  std::size_t decoded_size;
};

inline constexpr std::size_t kBusyFrameCount = 8;

class Configuration {
 public:
  const Identity& identity() const { return identity_; }
  const WindowConfig& window() const { return window_; }
  const SecurityConfig& security() const { return security_; }
  const UpdaterConfig& updater() const { return updater_; }
  const BuildConfig& build() const { return build_; }
  const Grant& grant() const { return grant_; }

  // Whether the page in window `label`, loaded from `origin` (scheme://host[:port]),
  // may call the shell operation `group`/`operation`.
  bool grant_allows(std::string_view group, std::string_view operation, std::string_view label,
                    std::string_view origin) const {
    return grant_.allows(group, operation, label, origin);
  }
  // Whether the URL opener's scope admits `url`.
  bool opener_allows(std::string_view url) const { return grant_.opener_allows(url); }

  // Serves a request of the page: the decoded file and its media type. Paths
  // that no file has are answered with the document; nothing only if the
  // stored data is damaged.
  std::optional<PageFile> page_file(std::string_view request_path) const;
  // The stored files, sorted by key.
  std::span<const PageFileInfo> page_files() const { return page_files_; }
  // The recorded script digest of the document `key` ("/index.html").
  std::optional<std::string_view> script_hash(std::string_view key) const;

  const Image& window_icon() const { return images_[0]; }
  const Image& ready_icon() const { return images_[1]; }
  const Image& error_icon() const { return images_[2]; }
  // Busy frame `k` (0 to 7): the arc at the upper right in frame 0, one eighth
  // of a turn further clockwise in each next frame. Taken modulo 8.
  const Image& busy_frame(std::size_t k) const { return images_[3 + k % kBusyFrameCount]; }

 private:
  friend Result<std::unique_ptr<const Configuration>> build_configuration();
  Configuration() = default;

  Identity identity_;
  WindowConfig window_;
  SecurityConfig security_;
  UpdaterConfig updater_;
  BuildConfig build_;
  Grant grant_;
  std::vector<PageFileInfo> page_files_;
  std::array<Image, 3 + kBusyFrameCount> images_{};
};

// Builds the configuration: reads the compiled-in values and checks the images.
// Fails only if a compiled-in value is malformed.
Result<std::unique_ptr<const Configuration>> build_configuration();

// The compiled-in update public key (UpdaterConfig::pubkey), without building the rest.
std::string_view update_public_key();

// "scheme://authority" of an absolute URL, or an error text.
Result<std::string> url_origin(std::string_view url);

// The page-file key a request path resolves to before fallbacks: one trailing
// "/" removed, percent escapes decoded, "" meaning the document.
std::string request_key(std::string_view request_path);

}  // namespace mirvo::config
