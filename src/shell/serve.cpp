/*
 * Maps a page request path to an asset by trying a fixed list of keys in order. The media type is
 * filled in from the matched key's extension when the resolver gives none.
 */
#include "shell/serve.hpp"

#include "shell/url.hpp"

namespace mirvo::shell {

std::string content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot counts only after the last slash; for example, "/v1.2/readme" has no extension and gets
  // octet-stream.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // The extension keeps its dot and is compared case-sensitively, so ".HTML" is unknown.
  const std::string_view ext = path.substr(dot);
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

std::optional<Asset> serve(const AssetResolver& resolver, std::string_view request_path) {
  // An empty resolver serves nothing, not even the fallback.
  if (!resolver) return std::nullopt;
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = url::percent_decode(raw);
  // The leading slash is stripped after decoding, and the key below adds exactly one back.
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  // For example, "/docs/" becomes "docs", so the keys "/docs", "/docs.html", "/docs/index.html"
  // and finally "/index.html" are tried.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto asset = resolver(candidate)) {
      // The type comes from the key that matched, so "/about" served from "/about.html" is sent as
      // text/html.
      if (asset->content_type.empty()) asset->content_type = content_type_for(candidate);
      return asset;
    }
  }
  return std::nullopt;
}

}  // namespace mirvo::shell
