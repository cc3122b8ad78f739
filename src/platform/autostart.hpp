#pragma once
// Start at login.
#include "util/result.hpp"

namespace mirvo::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool is_enabled() const = 0;  // never fails
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

}  // namespace mirvo::platform
