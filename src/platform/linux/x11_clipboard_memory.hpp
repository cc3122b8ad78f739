#pragma once
// Remembers what one read of another program's clipboard gave, for as long as the
// CLIPBOARD stays in the same hands: no program took it since (the same program taking it
// again for a new copy counts), and its owner's window and connection are still there, as
// the X server reports them through the XFixes extension. The probes and the read of one
// correction then cost one read of the owner, also when it answers late or not at all.
// No GTK here; every call on one thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/x11_display.hpp"

namespace mirvo::platform::linux {

class ClipboardMemory {
 public:
  using Read = std::function<std::optional<std::string>()>;

  // `display_name` is the server's; the connection of our own that hears of the changes
  // is opened at the first recall and kept while the memory lives.
  explicit ClipboardMemory(std::string display_name);
  ~ClipboardMemory();
  ClipboardMemory(const ClipboardMemory&) = delete;
  ClipboardMemory& operator=(const ClipboardMemory&) = delete;

  // What the last `read` gave (the bytes, or nothing for a missing or unreadable flavour)
  // when the clipboard has not changed hands since it began; otherwise `read` is called
  // and its outcome remembered. Without a server or without XFixes every recall reads.
  std::optional<std::string> recall_or(const Read& read);

 private:
  // Counts the changes of hands that the server made before this call (one round trip).
  std::optional<std::uint64_t> hands();

  struct Kept {
    std::uint64_t hands;
    std::optional<std::string> bytes;
  };

  std::string display_name_;
  bool opened_ = false;
  DisplayPtr display_;  // null without a server or XFixes
  int event_base_ = 0;
  std::uint64_t changes_ = 0;
  std::optional<Kept> kept_;
};

}  // namespace mirvo::platform::linux
