/*
 * Answers clipboard questions from state the test drives: change counts, per-program request
 * tallies and the focused program.
 */
#include "platform/memory/memory_clipboard_watch.hpp"

namespace mirvo::platform::memory {

std::optional<std::uint64_t> MemoryClipboardWatch::changes_of_hands() {
  if (!tells_) return std::nullopt;
  return changes_;
}

ClipboardRequests MemoryClipboardWatch::requests_from(ProgramId program) {
  const auto it = requests_.find(program);
  return it == requests_.end() ? ClipboardRequests{} : it->second;
}

std::optional<ProgramId> MemoryClipboardWatch::focused_program() { return focused_; }

void MemoryClipboardWatch::program_asks(ProgramId program, bool for_content) {
  auto& counts = requests_[program];
  ++counts.any;
  // Every request counts in any; only content requests also count in content.
  if (for_content) ++counts.content;
}

}  // namespace mirvo::platform::memory
