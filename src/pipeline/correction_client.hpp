#pragma once
// The client of the remote correction service: one HTTPS POST of the text and the
// language to the service's /correct address; the answer's "correctedText" is the result.
#include <functional>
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

struct CorrectionOptions {
  // The service's absolute HTTPS address.
  std::string url = std::string(kCorrectionServiceUrl);
  // A PEM file of trusted certificates to use instead of the system's (tests only).
  std::string ca_file;
};

// Sends `text` and `language` to the service and waits for the corrected text; blocks
// without any time-out. Error texts (the page reads them):
//   "Kunne ikke kontakte backend: " + client error   no answer (connection, TLS, redirects)
//   "Backend returnerede fejl: " + status text       status outside 200-299 (body not read)
//   "Kunne ikke læse backend-svar: error decoding response body"
//   "Backend returnerede ikke nogen rettet tekst"    no string member "correctedText"
// Thread-safe: each call makes and drops its own connection.
Result<std::string> correct_text(std::string_view text, std::string_view language, const LogSink& log,
                                 const CorrectionOptions& options = {});

// The request body: {"language":...,"text":...}, compact, UTF-8 unescaped.
std::string correction_request_body(std::string_view text, std::string_view language);


}  // namespace mirvo::pipeline
