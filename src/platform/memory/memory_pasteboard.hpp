#pragma once
// An in-memory pasteboard for tests: a map of type to bytes that records every
// call made through its handles, in order, and can be told to refuse sets or the
// publication of a handle's writes.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pasteboard.hpp"

namespace mirvo::platform::memory {

class MemoryPasteboard final : public PasteboardProvider {
 public:
  enum class Call { DataForType, ClearContents, SetString, SetData };
  struct Record {
    Call call;
    PasteboardType type = PasteboardType::String;  // unused for ClearContents
    std::string value;                             // what was set; empty otherwise
    bool operator==(const Record&) const = default;
  };

  MemoryPasteboard();
  ~MemoryPasteboard() override;
  MemoryPasteboard(const MemoryPasteboard&) = delete;
  MemoryPasteboard& operator=(const MemoryPasteboard&) = delete;

  std::unique_ptr<Pasteboard> general_pasteboard() override;
  // Direct access to the contents, as another program would change them
  // (not recorded).
  void put(PasteboardType type, std::string bytes);
  std::optional<std::string> get(PasteboardType type) const;
  const std::map<PasteboardType, std::string>& contents() const;

  // When set, set_string and set_data answer false and keep nothing (still recorded).
  void refuse_sets(bool refuse);
  // When set, commit answers false and puts back the contents that the handle found
  // before its first write, as a system that keeps the earlier owner does. The writes
  // of a handle released without a commit stay.
  void refuse_commits(bool refuse);

  const std::vector<Record>& calls() const;
  void forget_calls();
  int handles_fetched() const;  // general_pasteboard() calls so far
  int handles_open() const;     // handles not yet released

 private:
  struct State;
  class Handle;
  std::shared_ptr<State> state_;
};

}  // namespace mirvo::platform::memory
