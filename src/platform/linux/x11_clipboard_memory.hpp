#pragma once
// Remembers what one read of another program's clipboard gave, for as long as the
// CLIPBOARD stays in the same hands: no program took it since (the same program taking it
// again for a new copy counts), and its owner's window and connection are still there, as
// the clipboard watch reports them. The probes and the read of one correction then cost
// one read of the owner, also when it answers late or not at all. Every call on one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard_watch.hpp"

namespace mirvo::platform::linux {

class ClipboardMemory {
 public:
  using Read = std::function<std::optional<std::string>()>;

  explicit ClipboardMemory(std::shared_ptr<ClipboardWatch> watch);

  // What the last `read` gave (the bytes, or nothing for a missing or unreadable flavour)
  // when the clipboard has not changed hands since it began; otherwise `read` is called
  // and its outcome remembered. When the watch cannot tell, every recall reads.
  std::optional<std::string> recall_or(const Read& read);

 private:
  struct Kept {
    std::uint64_t hands;
    std::optional<std::string> bytes;
  };

  std::shared_ptr<ClipboardWatch> watch_;
  std::optional<Kept> kept_;
};

}  // namespace mirvo::platform::linux
