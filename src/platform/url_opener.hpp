#pragma once
// Opening an address with the system's default handler.
#include <string>

#include "util/result.hpp"

namespace mirvo::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace mirvo::platform
