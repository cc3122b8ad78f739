#pragma once
// Opens addresses with the desktop's default handler for their scheme (GIO).
#include "platform/url_opener.hpp"

namespace mirvo::platform::linux {

class GioUrlOpener final : public UrlOpener {
 public:
  // Fails with GIO's message, e.g. "Operation not supported".
  Result<void> open_url(const std::string& url) override;
};

}  // namespace mirvo::platform::linux
