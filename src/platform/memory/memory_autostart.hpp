#pragma once
// Start at login as a flag in memory.
#include <optional>
#include <string>

#include "platform/autostart.hpp"

namespace mirvo::platform::memory {

class MemoryAutostart final : public Autostart {
 public:
  explicit MemoryAutostart(bool enabled = false) : enabled_(enabled) {}

  bool is_enabled() const override { return enabled_; }
  Result<void> enable() override {
    if (enable_error_) return fail(*enable_error_);
    enabled_ = true;
    return {};
  }
  Result<void> disable() override {
    if (disable_error_) return fail(*disable_error_);
    enabled_ = false;
    return {};
  }

  // Makes enable or disable fail with the text (std::nullopt: succeed again).
  void fail_enable(std::optional<std::string> text) { enable_error_ = std::move(text); }
  void fail_disable(std::optional<std::string> text) { disable_error_ = std::move(text); }

 private:
  bool enabled_;
  std::optional<std::string> enable_error_;
  std::optional<std::string> disable_error_;
};

}  // namespace mirvo::platform::memory
