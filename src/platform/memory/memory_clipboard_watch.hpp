#pragma once
// A clipboard watch for tests: the test says when the clipboard changes hands, which
// program asks for what, and which program has the focus.
#include <cstdint>
#include <map>
#include <optional>

#include "platform/clipboard_watch.hpp"

namespace mirvo::platform::memory {

class MemoryClipboardWatch final : public ClipboardWatch {
 public:
  std::optional<std::uint64_t> changes_of_hands() override;
  ClipboardRequests requests_from(ProgramId program) override;
  std::optional<ProgramId> focused_program() override;

  // A program takes the clipboard (or takes it again).
  void change_hands() { ++changes_; }
  // When false, changes_of_hands() answers nothing, as without XFixes.
  void tell_changes(bool tell) { tells_ = tell; }
  // `program` asks for the clipboard's content (as a paste does) or only for its flavours.
  void program_asks(ProgramId program, bool for_content);
  void focus(std::optional<ProgramId> program) { focused_ = program; }

 private:
  std::uint64_t changes_ = 0;
  bool tells_ = true;
  std::map<ProgramId, ClipboardRequests> requests_;
  std::optional<ProgramId> focused_;
};

}  // namespace mirvo::platform::memory
