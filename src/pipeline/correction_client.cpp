#include "pipeline/correction_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/curl_handles.hpp"
#include "util/http_status.hpp"

namespace mirvo::pipeline {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kConnectPrefix = "Kunne ikke kontakte backend: ";
constexpr std::string_view kStatusPrefix = "Backend returnerede fejl: ";
constexpr std::string_view kBodyError = "Kunne ikke læse backend-svar: error decoding response body";
constexpr std::string_view kNoCorrection = "Backend returnerede ikke nogen rettet tekst";

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::string native_line(std::string_view text) {
  std::string line(kNativeLogMarker);
  line += ' ';
  line += text;
  return line;
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return v;
}

// What one call has seen of the answer so far; shared with libcurl's callbacks.
struct Exchange {
  const LogSink* log = nullptr;
  Clock::time_point request_instant;
  std::optional<Clock::time_point> parse_instant;

  int head_status = 0;          // status line of the head being received
  bool head_has_location = false;
  int redirect_heads = 0;       // heads that libcurl goes on to follow
  bool final_head = false;      // the answer's own head is complete
  std::optional<int> rejected;  // its status, when outside 200-299
  std::string body;

  // The answer's head is complete: log it and test its status. False stops the transfer.
  bool accept_final_head() {
    final_head = true;
    const std::string status = http::status_text(head_status);
    if (*log) (*log)(native_line("backend response received after " + std::to_string(elapsed_ms(request_instant)) +
                       " ms, status=" + status));
    if (head_status < 200 || head_status > 299) {
      rejected = head_status;
      return false;
    }
    parse_instant = Clock::now();
    return true;
  }
};

// libcurl hands over each header line of every head, the blank line that ends it included:
// interim (1xx) heads, heads of redirects it follows, then the answer's own head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (ex.final_head) return line.size();  // trailers
  if (line.starts_with("HTTP/")) {
    ex.head_status = 0;
    ex.head_has_location = false;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        ex.head_status = ex.head_status * 10 + (line[i] - '0');
      }
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (ex.head_status >= 100 && ex.head_status <= 199) return line.size();  // interim head
    if (ex.head_status >= 300 && ex.head_status <= 399 && ex.head_has_location) {
      ++ex.redirect_heads;  // followed (or refused as one too many)
      return line.size();
    }
    return ex.accept_final_head() ? line.size() : 0;  // 0 aborts before the body
  }
  if (iequals_prefix(line, "location:") && !trim_header_value(line.substr(9)).empty()) ex.head_has_location = true;
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ex.final_head) ex.body.append(data, size * count);
  return size * count;
}

using Easy = platform::CurlEasy;
using HeaderList = platform::CurlHeaderList;

// The client's description of a failure before the answer's head: kind, then the URL.
std::string client_error_text(CURL* handle, CURLcode code, const Exchange& ex, const std::string& url) {
  const bool redirect_failed =
      code == CURLE_TOO_MANY_REDIRECTS ||
      (ex.redirect_heads > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT));
  std::string kind = "error sending request";
  if (redirect_failed)
    kind = "error following redirect";
  else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
    kind = "builder error";
  long redirects = 0;
  char* effective = nullptr;
  std::string at = url;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    at = effective;
  return kind + " for url (" + at + ")";
}

}  // namespace

std::string correction_request_body(std::string_view text, std::string_view language) {
  // An object keeps its members sorted by name: "language" comes before "text".
  nlohmann::json body = nlohmann::json::object();
  body["language"] = std::string(language);
  body["text"] = std::string(text);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> correct_text(std::string_view text, std::string_view language, const LogSink& log,
                                 const CorrectionOptions& options) {
  const auto start_instant = Clock::now();
  const auto note = [&log](const std::string& line) {
    if (log) log(line);
  };
  note(native_line("correct_text start: length=" + std::to_string(text.size())));

  Easy handle(curl_easy_init());
  if (!handle) return fail(std::string(kConnectPrefix) + "error building HTTP client");

  Exchange ex;
  ex.log = &log;
  ex.request_instant = Clock::now();

  const std::string body = correction_request_body(text, language);
  HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // "Expect:" drops libcurl's "Expect: 100-continue" round trip before larger bodies.
  if (!headers || !curl_slist_append(headers.get(), "Expect:"))
    return fail(std::string(kConnectPrefix) + "builder error for url (" + options.url + ")");

  CURL* h = handle.get();
  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption opt, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, opt, value);
  };
  option(CURLOPT_URL, options.url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_POST, 1L);
  option(CURLOPT_POSTFIELDS, body.data());
  option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  option(CURLOPT_HTTPHEADER, headers.get());
  option(CURLOPT_FOLLOWLOCATION, 1L);
  option(CURLOPT_MAXREDIRS, 10L);
  // libcurl's default connect phase limit is 300 s; lift it so that only the system ends
  // a connection attempt. Every other stage has no limit by default.
  option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  option(CURLOPT_HEADERFUNCTION, &on_header);
  option(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  option(CURLOPT_WRITEFUNCTION, &on_body);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  if (!options.ca_file.empty()) option(CURLOPT_CAINFO, options.ca_file.c_str());
  if (set != CURLE_OK) return fail(std::string(kConnectPrefix) + "builder error for url (" + options.url + ")");

  const CURLcode done = curl_easy_perform(h);
  if (ex.rejected) return fail(std::string(kStatusPrefix) + http::status_text(*ex.rejected));
  if (done != CURLE_OK) {
    if (ex.final_head) return fail(std::string(kBodyError));
    return fail(std::string(kConnectPrefix) + client_error_text(h, done, ex, options.url));
  }
  if (!ex.final_head) {
    // A redirect head that libcurl did not follow after all is the answer.
    if (!ex.accept_final_head()) return fail(std::string(kStatusPrefix) + http::status_text(*ex.rejected));
  }
  handle.reset();  // the connection is not kept

  // A byte order mark is no part of a JSON text.
  if (ex.body.starts_with("\xEF\xBB\xBF")) return fail(std::string(kBodyError));
  const auto value = nlohmann::json::parse(ex.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(std::string(kBodyError));
  const long long json_ms = elapsed_ms(*ex.parse_instant);

  if (!value.is_object()) return fail(std::string(kNoCorrection));
  const auto member = value.find("correctedText");
  if (member == value.end() || !member->is_string()) return fail(std::string(kNoCorrection));
  std::string corrected = member->get<std::string>();
  note(native_line("correct_text done: total=" + std::to_string(elapsed_ms(start_instant)) +
                   " ms, json=" + std::to_string(json_ms) + " ms"));
  return corrected;
}

}  // namespace mirvo::pipeline
