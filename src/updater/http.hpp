#pragma once
// HTTPS GET through libcurl for the update check and the package download.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace mirvo::updater {

struct HttpRequest {
  std::string url;
  std::string accept;  // the Accept header
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;  // trust only this CA bundle (tests); else the system's roots
  std::size_t max_body = SIZE_MAX;               // a longer body fails the request
  // Called with the announced length (Content-Length, when given) before the first chunk.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<void(std::size_t)> on_chunk;  // bytes received in one chunk
  // When set, the body goes here chunk by chunk instead of into the response; an
  // error ends the transfer with that error.
  std::function<Result<void>(std::string_view)> sink;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Sends the request and reads the whole body (or hands it to the sink), without a time-out. A transport
// failure is an error with libcurl's message; any HTTP status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace mirvo::updater
