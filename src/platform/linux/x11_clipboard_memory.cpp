#include "platform/linux/x11_clipboard_memory.hpp"

#include <utility>

namespace mirvo::platform::linux {

ClipboardMemory::ClipboardMemory(std::shared_ptr<ClipboardWatch> watch) : watch_(std::move(watch)) {}

std::optional<std::string> ClipboardMemory::recall_or(const Read& read) {
  const auto now = watch_->changes_of_hands();
  if (now && kept_ && kept_->hands == *now) return kept_->bytes;
  kept_.reset();  // a large earlier read is not held beside the new one
  auto bytes = read();
  if (now) kept_ = Kept{*now, bytes};
  return bytes;
}

}  // namespace mirvo::platform::linux
