/*
 * Runs one HTTPS GET with libcurl and streams the body through on_data into either the request's
 * sink or the response body. A Transfer, passed to the callback by pointer, carries the byte
 * count, the start flag and any failure reason; http_get reads those after curl_easy_perform, so a
 * size or sink failure is reported instead of libcurl's generic write error.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <memory>

#include "platform/curl_handles.hpp"

namespace mirvo::updater {
namespace {

using Easy = platform::CurlEasy;
using HeaderList = platform::CurlHeaderList;

struct Transfer {
  const HttpRequest* request;
  CURL* handle;
  HttpResponse response;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  // The sink's own message, kept because libcurl only sees a write error.
  std::optional<std::string> sink_error;
};

// Reports the start once, with the announced length when the server gave one.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (!t.request->on_start) return;
  curl_off_t length = -1;
  std::optional<std::uint64_t> announced;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    announced = static_cast<std::uint64_t>(length);
  t.request->on_start(announced);
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  start(*t);
  // Compared as a subtraction so that received plus n cannot overflow; received never passes
  // max_body, so the difference cannot wrap. With max_body 100, received 90 and n 20: 20 > 10, so
  // the chunk is refused.
  if (n > t->request->max_body - t->received) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (t->request->sink) {
    if (auto ok = t->request->sink(std::string_view(data, n)); !ok) {
      t->sink_error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, n);
  }
  if (t->request->on_chunk) t->request->on_chunk(n);
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  Easy easy(curl_easy_init());
  if (!easy) return fail("failed to initialise the HTTP client");
  CURL* h = easy.get();

  const HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers) return fail("failed to initialise the HTTP client");
  Transfer transfer{&request, h, {}, 0, false, false, std::nullopt};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // HTTPS only, for the first request and for each of up to ten redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // SIZE_MAX means no limit; otherwise libcurl may stop early on an announced length, which shows
  // up as CURLE_FILESIZE_EXCEEDED.
  if (request.max_body != SIZE_MAX)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  std::string ca;
  if (request.ca_file) {
    ca = request.ca_file->string();
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    // The directory of roots is cleared so that only this bundle is trusted.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (transfer.sink_error) return fail(*transfer.sink_error);
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail("the response body is larger than the limit of " + std::to_string(request.max_body) + " bytes");
  if (rc != CURLE_OK) return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc)));
  // Read only once the transfer succeeded, so any HTTP status becomes a response.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  start(transfer);  // an empty body still has a start
  return std::move(transfer.response);
}

}  // namespace mirvo::updater
