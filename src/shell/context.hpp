#pragma once
// What the shell needs to know about the application it runs: identity, the one
// window, the page's files, the grant and the opener's scope. The host fills it in
// from its compiled-in configuration; the shell owns it once built.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirvo::shell {

// The custom scheme the page is served from, and the origin of every page of ours.
inline constexpr std::string_view kScheme = "mirvo";
inline constexpr std::string_view kOrigin = "mirvo://localhost";

// One page file: its decoded bytes and its media type ("text/html", ...). An empty
// content type is filled in from the request's file name extension.
struct Asset {
  std::string bytes;
  std::string content_type;
};

// Raw pixels: 8 bits per channel in the order red, green, blue, alpha, straight alpha,
// rows top to bottom without padding. The pixels are not owned; they must stay alive
// for the duration of the call that receives the image.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool visible = true;  // visible when created
  bool centered = false;
  std::string start_path = "/index.html";  // request path of the first page
};

using AssetResolver = std::function<std::optional<Asset>(std::string_view request_path)>;
// May the page of `origin` in the window `window_label` call the shell operation `op`
// of the group `group`?
using GrantCheck = std::function<bool(std::string_view group, std::string_view op, std::string_view window_label,
                                      std::string_view origin)>;
// Does the URL opener's scope admit `url`?
using UrlScopeCheck = std::function<bool(std::string_view url)>;

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowOptions window;
  AssetResolver assets;
  GrantCheck grant;
  UrlScopeCheck opener_scope;
  std::optional<RgbaImage> window_icon;       // pixels must live as long as the application
  std::optional<std::string> dev_server_url;  // load the page from here instead of the assets
};

}  // namespace mirvo::shell
