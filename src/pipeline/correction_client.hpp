#pragma once
// The client of the remote correction service: one HTTPS POST of the text and the
// language to the service's /correct address; the answer's "correctedText" is the result.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/service_url.hpp"
#include "util/result.hpp"

namespace mirvo::pipeline {

// Receives the timing lines of a call (the host passes the diagnostic log; its failures
// are ignored). Called on the calling thread.
using LogSink = std::function<void(std::string_view message)>;

// The word that begins every log line written by the native side.
inline constexpr std::string_view kNativeLogMarker = "[native]";

// The tray's "Stop rettelse", as the requests under way hear of it: a request that began
// before a Stop does not read on. Its wait for the answer's head goes on (the answer is
// still logged), but a body still coming once both the Stop and the head are `grace` old
// ends the request ("error decoding response body"). The grace leaves the page (which
// polls its own cancel flag every 50 ms) time to drop the request as cancelled before the
// failure reaches it, and lets an ordinary answer finish. Raised on the main thread, read
// by the requests' worker threads.
class CorrectionStop {
 public:
  using Clock = std::chrono::steady_clock;

  void raise();
  // Taken when a request begins.
  std::uint64_t seen() const { return count_.load(std::memory_order_acquire); }
  // A Stop came after `seen`, `grace` or longer ago.
  bool ends(std::uint64_t seen, Clock::duration grace) const;

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<Clock::rep> last_{0};
};

struct CorrectionOptions {
  // The service's absolute HTTPS address.
  std::string url = std::string(kCorrectionServiceUrl);
  // A PEM file of trusted certificates to use instead of the system's (tests only).
  std::string ca_file;
  // The Stop that ends this call when it is raised after the call began; none: never.
  std::shared_ptr<const CorrectionStop> stop;
  std::chrono::milliseconds stop_grace{500};
};

// The largest answer body that is read. The text sent is at most 3000 UTF-16 units, so
// an answer far beyond that is no correction: "error decoding response body".
inline constexpr std::size_t kMaxAnswerBody = 4 * 1024 * 1024;

// Sends `text` and `language` to the service and waits for the corrected text; blocks
// without any time-out (a Stop ends only a body that keeps coming). Only HTTPS is spoken, redirects
// included; only 301, 302, 303, 307 and 308 with a Location are followed (at most 10),
// any other head is the answer. Error texts (the page reads them):
//   "Kunne ikke kontakte backend: " + client error   no complete answer head (connection,
//       TLS, a reply that is not HTTP, a redirect that is not followed: "error sending
//       request for url (U)" or "error following redirect for url (U)")
//   "Backend returnerede fejl: " + status text       status outside 200-299 (body not read)
//   "Kunne ikke læse backend-svar: error decoding response body"   the body is not read in
//       full, is larger than kMaxAnswerBody, is not exactly one JSON value (a byte order
//       mark or a NUL byte included), or its "correctedText" holds a NUL (\u0000)
//   "Backend returnerede ikke nogen rettet tekst"    no string member "correctedText"
// Thread-safe: each call makes and drops its own connection.
Result<std::string> correct_text(std::string_view text, std::string_view language, const LogSink& log,
                                 const CorrectionOptions& options = {});

// The request body: {"language":...,"text":...}, compact, UTF-8 unescaped.
std::string correction_request_body(std::string_view text, std::string_view language);

}  // namespace mirvo::pipeline
