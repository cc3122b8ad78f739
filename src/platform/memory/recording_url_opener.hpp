#pragma once
// Records the addresses it is asked to open.
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace mirvo::platform::memory {

class RecordingUrlOpener final : public UrlOpener {
 public:
  Result<void> open_url(const std::string& url) override {
    opened_.push_back(url);
    if (error_) return fail(*error_);
    return {};
  }

  // Makes every later call fail with the text (std::nullopt: succeed again);
  // failed calls are recorded too.
  void fail_with(std::optional<std::string> text) { error_ = std::move(text); }
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::vector<std::string> opened_;
  std::optional<std::string> error_;
};

}  // namespace mirvo::platform::memory
