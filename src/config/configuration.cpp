/*
 * Holds the compiled-in application definition and serves the page's embedded files.
 * build_configuration() fills a Configuration once: it reads the build macros, checks the version,
 * update endpoint and key, builds the grant for the main window and records the stored file and
 * image tables. page_file() maps a request path to a key with request_key(), looks it up in the
 * sorted embedded table with fallbacks, and Brotli-decodes the stored bytes into a fresh copy.
 * url_origin() both validates the update and development URLs and yields the origins the grant
 * admits.
 */
#include "config/configuration.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

#include "config/embedded.hpp"

#ifndef MIRVO_VERSION
#error "MIRVO_VERSION must be defined by the build"
#endif
#ifndef MIRVO_UPDATE_ENDPOINT
#error "MIRVO_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef MIRVO_UPDATE_PUBKEY
#error "MIRVO_UPDATE_PUBKEY must be defined by the build"
#endif
#ifndef MIRVO_DEV_SERVER
// Without a build definition the development-server origin and dev_url are compiled out.
#define MIRVO_DEV_SERVER 0
#endif

namespace mirvo::config {

namespace {

// The document key: the result for an empty path and the last fallback of page_file().
constexpr std::string_view kIndexKey = "/index.html";

// Decodes `size` bytes of brotli data whose decoded length is known.
bool decompress(const unsigned char* data, std::size_t size, std::uint8_t* out, std::size_t expected) {
  // Brotli reads `decoded` as the buffer's capacity and writes back the length produced; anything
  // but an exact match to `expected` counts as damaged data.
  std::size_t decoded = expected;
  return BrotliDecoderDecompress(size, data, &decoded, out) == BROTLI_DECODER_RESULT_SUCCESS && decoded == expected;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters: "%4" at the end, or "%zz", is copied literally rather than
    // decoded.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, the byte '/'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool valid_base64(std::string_view text) {
  // Only the length and the alphabet are checked: a multiple of four, at most two trailing "=",
  // and otherwise letters, digits, "+" and "/". An "=" anywhere else fails the alphabet test.
  if (text.empty() || text.size() % 4 != 0) return false;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  return std::ranges::all_of(text.substr(0, text.size() - padding),
                             [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

}  // namespace

Result<std::string> url_origin(std::string_view url) {
  const std::size_t sep = url.find("://");
  const auto bad = [&] { return fail("invalid URL \"" + std::string(url) + "\""); };
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return bad();
  const std::string_view scheme = url.substr(0, sep);
  if (!std::ranges::all_of(scheme,
                           [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return bad();
  }
  const std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of(" \t\r\n") != std::string_view::npos) return bad();
  std::string origin(scheme);
  std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin + "://" + std::string(authority);
}

std::string request_key(std::string_view request_path) {
  // Query and fragment are dropped before decoding, so an encoded "%3F" survives as a literal "?"
  // in the key.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // One slash only: "/docs/" becomes "/docs", and "/" becomes "", which maps to the document.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return std::string(kIndexKey);
  // Removing one leading slash and prepending one gives every key a leading "/", so "a.css" and
  // "/a.css" resolve alike.
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return "/" + decoded;
}

std::optional<PageFile> Configuration::page_file(std::string_view request_path) const {
  const auto files = embedded::page_files();
  const auto find = [&](std::string_view key) -> const embedded::StoredPageFile* {
    // Binary search, which relies on embedded::page_files() being sorted by key.
    const auto it = std::ranges::lower_bound(files, key, {}, &embedded::StoredPageFile::key);
    return it != files.end() && it->key == key ? &*it : nullptr;
  };
  const std::string key = request_key(request_path);
  const embedded::StoredPageFile* file = find(key);
  // Fallbacks in order, for "/about": "/about", "/about.html", "/about/index.html", then
  // "/index.html", so unknown paths get the document.
  if (!file) file = find(key + ".html");
  if (!file) file = find(key + "/index.html");
  if (!file) file = find(kIndexKey);
  if (!file) return std::nullopt;

  // The buffer is sized to the recorded decoded length and decompressed in place; the caller owns
  // it.
  PageFile out{std::string(file->decoded_size, '\0'), std::string(file->content_type)};
  if (!decompress(embedded::page_blob() + file->offset, file->compressed_size,
                  reinterpret_cast<std::uint8_t*>(out.bytes.data()), out.bytes.size())) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string_view> Configuration::script_hash(std::string_view key) const {
  // Linear search over the copied table; a document without a recorded digest gives nothing, as an
  // unknown key does.
  const auto it = std::ranges::find(page_files_, key, &PageFileInfo::key);
  if (it == page_files_.end() || it->script_hash.empty()) return std::nullopt;
  return it->script_hash;
}

Result<std::unique_ptr<const Configuration>> build_configuration() {
  // The constructor is private; this function is its friend and the only place a Configuration is
  // made.
  std::unique_ptr<Configuration> config(new Configuration());

  auto semver = parse_version(MIRVO_VERSION);
  if (!semver) return fail("invalid version \"" + std::string(MIRVO_VERSION) + "\": " + semver.error());
  config->identity_ = {"Mirvo", MIRVO_VERSION, std::move(*semver), "com.nolvhus.mirvo"};

  WindowConfig& window = config->window_;
  window.label = "main";
  window.url = "index.html";
  window.title = "Mirvo";
  window.size = {660, 900};
  // The minimum equals the initial size, and the window is not resizable by default.
  window.min_size = Size{660, 900};

  // The page origin is always admitted; development builds add the dev server's origin.
  std::vector<std::string> origins{std::string(kPageOrigin)};
  if constexpr (MIRVO_DEV_SERVER) {
    auto dev = url_origin(kDevServerUrl);
    if (!dev) return fail("development server: " + dev.error());
    origins.push_back(std::move(*dev));
    config->build_.dev_url = std::string(kDevServerUrl);
  }
  config->build_.frontend_dist = "../page/dist";
  config->build_.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"};

  const std::string endpoint = MIRVO_UPDATE_ENDPOINT;
  // The endpoint is only validated here; the stored endpoint is the URL exactly as compiled in.
  if (auto origin = url_origin(endpoint); !origin) return fail("update endpoint: " + origin.error());
  config->updater_.endpoints = {endpoint};
  config->updater_.pubkey = update_public_key();
  // 152 characters is 38 groups of four Base64 characters.
  if (config->updater_.pubkey.size() != 152 || !valid_base64(config->updater_.pubkey)) {
    return fail("update public key: expected 152 characters of Base64");
  }

  // The window label serves as the grant's pattern, so only the window labelled "main" is granted.
  auto grant = Grant::build(window.label, std::move(origins));
  if (!grant) return fail(grant.error());
  config->grant_ = std::move(*grant);

  for (const embedded::StoredPageFile& file : embedded::page_files()) {
    config->page_files_.push_back(
        {file.key, file.content_type, file.script_hash, file.compressed_size, file.decoded_size});
  }

  const auto stored = embedded::images();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Widened to size_t before multiplying so large dimensions cannot overflow int; a 32 x 32
    // image needs 4096 bytes.
    const std::size_t size = static_cast<std::size_t>(stored[i].width) * static_cast<std::size_t>(stored[i].height) * 4;
    if (stored[i].size != size) return fail("image " + std::string(stored[i].name) + " cannot be decoded");
    // The spans refer to the embedded pixel data, which the image table keeps; images_ holds as
    // many slots as images() returns.
    config->images_[i] = {stored[i].width, stored[i].height, std::span<const std::uint8_t>(stored[i].rgba, size)};
  }
  return std::unique_ptr<const Configuration>(std::move(config));
}

std::string_view update_public_key() { return MIRVO_UPDATE_PUBKEY; }

}  // namespace mirvo::config
