#pragma once
// Whether the system lets this process post synthetic input.
namespace mirvo::platform {

struct TrustOptions {
  // Ask the system to show its own permission prompt when the process is not trusted.
  bool prompt = false;
};

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // The current trust state; shows nothing.
  virtual bool is_process_trusted() = 0;
  // The current trust state; with `prompt` set and the process untrusted, the
  // system may show its prompt (where it has one).
  virtual bool is_process_trusted_with_options(const TrustOptions& options) = 0;
};

}  // namespace mirvo::platform
