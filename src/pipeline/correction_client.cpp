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
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

// What one call has seen of the answer so far; shared with libcurl's callbacks, which
// never let an exception through.
struct Exchange {
  CURL* handle = nullptr;
  const LogSink* log = nullptr;
  Clock::time_point request_instant;
  std::optional<Clock::time_point> parse_instant;
  const CorrectionStop* stop = nullptr;
  std::uint64_t stop_seen = 0;
  CorrectionStop::Clock::duration stop_grace{};

  int head_status = 0;  // status line of the head being received
  bool head_has_location = false;
  bool head_complete = false;   // the blank line that ends it has come
  int redirect_heads = 0;       // heads that libcurl goes on to follow
  std::string redirected_from;  // the address of the last of them
  bool redirect_refused = false;
  bool final_head = false;      // the answer's own head is complete
  std::optional<int> rejected;  // its status, when outside 200-299
  std::string body;

  // The answer's head is complete: log it and test its status. False stops the transfer.
  bool accept_final_head() {
    final_head = true;
    const std::string status = http::status_text(head_status);
    if (*log)
      (*log)(native_line("backend response received after " + std::to_string(elapsed_ms(request_instant)) +
                         " ms, status=" + status));
    if (head_status < 200 || head_status > 299) {
      rejected = head_status;
      return false;
    }
    parse_instant = Clock::now();
    return true;
  }

  std::string current_url() const {
    char* url = nullptr;
    return curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url ? url : "";
  }
};

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme of `location` resolved against `base`; empty when it does not resolve.
std::string redirect_scheme(const std::string& base, std::string_view location) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  char* scheme = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return "";
  std::string out(scheme);
  curl_free(scheme);
  return out;
}

// The end of a head: an interim head, a redirect to follow, or the answer's own head.
// False stops the transfer.
bool end_of_head(Exchange& ex) {
  ex.head_complete = true;
  if (ex.head_status >= 100 && ex.head_status <= 199) return true;
  if (is_redirect(ex.head_status) && ex.head_has_location) {
    ex.redirected_from = ex.current_url();
    ++ex.redirect_heads;  // followed (or refused as one too many)
    return true;
  }
  return ex.accept_final_head();
}

// libcurl hands over each header line of every head, the blank line that ends it included:
// interim (1xx) heads, heads of redirects it follows, then the answer's own head.
bool on_header_line(Exchange& ex, std::string_view line) {
  if (ex.final_head) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    ex.head_status = 0;
    ex.head_has_location = false;
    ex.head_complete = false;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        ex.head_status = ex.head_status * 10 + (line[i] - '0');
      }
    }
    return true;
  }
  if (line == "\r\n" || line == "\n") return end_of_head(ex);
  if (!iequals_prefix(line, "location:") || !is_redirect(ex.head_status)) return true;
  const std::string_view location = trim_header_value(line.substr(9));
  if (location.empty()) return true;
  ex.head_has_location = true;
  // The text never leaves over anything but HTTPS: another scheme ends the call here,
  // before libcurl would follow.
  if (redirect_scheme(ex.current_url(), location) == "https") return true;
  ex.redirected_from = ex.current_url();
  ex.redirect_refused = true;
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  try {
    return on_header_line(ex, std::string_view(data, size * count)) ? size * count : 0;
  } catch (...) {
    return 0;  // (a log line that could not be built) ends the transfer
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!ex.final_head) return n;
  if (n > kMaxAnswerBody - ex.body.size()) return CURL_WRITEFUNC_ERROR;
  try {
    ex.body.append(data, n);
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// A stopped run's request does not read on: once its answer's body has been coming for
// the grace time after the Stop, it ends. The wait for the head is not cut short, so an
// answer still comes and is logged as before.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& ex = *static_cast<const Exchange*>(user);
  if (!ex.stop || !ex.parse_instant || Clock::now() - *ex.parse_instant < ex.stop_grace) return 0;
  return ex.stop->ends(ex.stop_seen, ex.stop_grace) ? 1 : 0;
}

// Reads the one JSON value of a body without building it: keeps only the top-level
// object's member "correctedText" when it is a string (the last one, as a parser that
// builds the value would), so that deep nesting costs no memory.
class CorrectedTextReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> text;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (in_member()) text = std::move(value);
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    at_member_ = depth_ == 1 && top_is_object_ && name == "correctedText";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool in_member() {
    const bool member = at_member_;
    at_member_ = false;
    return member;
  }
  bool scalar() {
    if (in_member()) text.reset();
    return true;
  }
  bool open() {
    if (in_member()) text.reset();
    if (depth_ == 0) top_is_object_ = true;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool at_member_ = false;
};

using Easy = platform::CurlEasy;
using HeaderList = platform::CurlHeaderList;

// The client's description of a failure before the answer's head: kind, then the URL.
std::string client_error_text(CURLcode code, const Exchange& ex, const std::string& url) {
  if (code == CURLE_TOO_MANY_REDIRECTS || ex.redirect_refused)
    return "error following redirect for url (" + ex.redirected_from + ")";
  const std::string at = ex.redirect_heads > 0 ? ex.current_url() : url;
  return "error sending request for url (" + (at.empty() ? url : at) + ")";
}

}  // namespace

void CorrectionStop::raise() {
  last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_release);
}

bool CorrectionStop::ends(std::uint64_t seen, Clock::duration grace) const {
  if (count_.load(std::memory_order_acquire) == seen) return false;
  const Clock::time_point last{Clock::duration(last_.load(std::memory_order_relaxed))};
  return Clock::now() - last >= grace;
}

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
  // A client that cannot even be set up cannot send the request either.
  const std::string unsent = std::string(kConnectPrefix) + "error sending request for url (" + options.url + ")";
  if (!handle) return fail(unsent);

  Exchange ex;
  ex.handle = handle.get();
  ex.log = &log;
  ex.stop = options.stop.get();
  if (ex.stop) ex.stop_seen = ex.stop->seen();
  ex.stop_grace = options.stop_grace;
  ex.request_instant = Clock::now();

  const std::string body = correction_request_body(text, language);
  HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // "Expect:" drops libcurl's "Expect: 100-continue" round trip before larger bodies.
  if (!headers || !curl_slist_append(headers.get(), "Expect:")) return fail(unsent);

  CURL* h = handle.get();
  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption opt, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, opt, value);
  };
  option(CURLOPT_URL, options.url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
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
  option(CURLOPT_NOPROGRESS, 0L);
  option(CURLOPT_XFERINFOFUNCTION, &on_progress);
  option(CURLOPT_XFERINFODATA, static_cast<void*>(&ex));
  if (!options.ca_file.empty()) option(CURLOPT_CAINFO, options.ca_file.c_str());
  if (set != CURLE_OK) return fail(unsent);

  const CURLcode done = curl_easy_perform(h);
  if (ex.rejected) return fail(std::string(kStatusPrefix) + http::status_text(*ex.rejected));
  if (done != CURLE_OK) {
    if (ex.final_head) return fail(std::string(kBodyError));
    return fail(std::string(kConnectPrefix) + client_error_text(done, ex, options.url));
  }
  if (!ex.final_head) {
    // A connection that ended inside a head brought no answer.
    if (!ex.head_complete)
      return fail(std::string(kConnectPrefix) + client_error_text(CURLE_RECV_ERROR, ex, options.url));
    // A redirect head that libcurl did not follow after all is the answer.
    if (!ex.accept_final_head()) return fail(std::string(kStatusPrefix) + http::status_text(*ex.rejected));
  }
  handle.reset();  // the connection is not kept

  // JSON text has no NUL (a parser could take one for the end of its input) and no
  // byte order mark.
  if (ex.body.starts_with("\xEF\xBB\xBF") || ex.body.find('\0') != std::string::npos)
    return fail(std::string(kBodyError));
  CorrectedTextReader reader;
  try {
    if (!nlohmann::json::sax_parse(ex.body, &reader)) return fail(std::string(kBodyError));
  } catch (const std::exception&) {
    return fail(std::string(kBodyError));
  }
  const long long json_ms = elapsed_ms(*ex.parse_instant);

  if (!reader.text) return fail(std::string(kNoCorrection));
  // A NUL written as \u0000 is refused as a raw one is: no text with a NUL goes on to be
  // pasted (the programs it goes to end their text there).
  if (reader.text->find('\0') != std::string::npos) return fail(std::string(kBodyError));
  std::string corrected = std::move(*reader.text);
  note(native_line("correct_text done: total=" + std::to_string(elapsed_ms(start_instant)) +
                   " ms, json=" + std::to_string(json_ms) + " ms"));
  return corrected;
}

}  // namespace mirvo::pipeline
