#pragma once
// What the system tells about the clipboard beyond its content: how often it changed
// hands, which program asked this program for what it put there, and which program
// holds the keyboard focus. The pasteboard (pasteboard.hpp) reads and writes the
// content; this only watches.
#include <cstdint>
#include <optional>

namespace mirvo::platform {

// Another program, as the system names it for as long as it runs (on X11 a client of
// the server).
using ProgramId = std::uint64_t;

// The requests that a program made of what this program put on the clipboard. A
// program that pastes asks for the content; one that only hears of the new owner, or
// watches the clipboard, may ask which flavours it offers (TARGETS). Both counts only grow.
struct ClipboardRequests {
  std::uint64_t any = 0;      // every request
  std::uint64_t content = 0;  // requests for a flavour's bytes
  bool operator==(const ClipboardRequests&) const = default;
};

class ClipboardWatch {
 public:
  virtual ~ClipboardWatch() = default;
  // The changes of hands that the system made so far, counted from some earlier moment
  // (a program taking the clipboard again for a new copy counts); nothing when the
  // system does not tell.
  virtual std::optional<std::uint64_t> changes_of_hands() = 0;
  // The requests that `program` made while this program owned the clipboard, counted
  // from some earlier moment, at the latest the first call.
  virtual ClipboardRequests requests_from(ProgramId program) = 0;
  // The program whose window has the keyboard focus; nothing when none has it or the
  // system does not tell.
  virtual std::optional<ProgramId> focused_program() = 0;
};

}  // namespace mirvo::platform
