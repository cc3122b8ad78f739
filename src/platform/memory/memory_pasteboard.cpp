/*
 * Keeps the pasteboard contents and its call log in one shared State, which the provider and every
 * handle it hands out point to. Each handle records its calls, snapshots the contents before its
 * first write since the last commit, and puts that snapshot back on a refused commit; the
 * provider's own accessors read or change State without recording.
 */
#include "platform/memory/memory_pasteboard.hpp"

#include <utility>

namespace mirvo::platform::memory {

struct MemoryPasteboard::State {
  std::map<PasteboardType, std::string> contents;
  std::vector<Record> calls;
  bool refuse_sets = false;
  bool refuse_commits = false;
  // handles_fetched only grows; handles_open drops again in each handle's destructor.
  int handles_fetched = 0;
  int handles_open = 0;
};

// Holds the state shared, so a handle that outlives its provider stays safe.
class MemoryPasteboard::Handle final : public Pasteboard {
 public:
  explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {
    ++state_->handles_fetched;
    ++state_->handles_open;
  }
  ~Handle() override { --state_->handles_open; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  std::optional<std::string> data_for_type(PasteboardType type) override {
    state_->calls.push_back({Call::DataForType, type, {}});
    const auto it = state_->contents.find(type);
    if (it == state_->contents.end()) return std::nullopt;
    return it->second;
  }

  void clear_contents() override {
    state_->calls.push_back({Call::ClearContents, PasteboardType::String, {}});
    remember_before_write();
    state_->contents.clear();
  }

  bool set_string(std::string_view text, PasteboardType type) override { return set(Call::SetString, text, type); }
  bool set_data(std::string_view bytes, PasteboardType type) override { return set(Call::SetData, bytes, type); }

  bool commit() override {
    // The snapshot is dropped whether or not the commit is refused, so the next write starts a
    // fresh one. Example: contents {String: a}, set String b, refused commit: contents go back to
    // {String: a}.
    auto before = std::exchange(before_write_, std::nullopt);
    if (!state_->refuse_commits) return true;
    // With no write since the last commit there is no snapshot, and a refused commit leaves the
    // contents as they are.
    if (before) state_->contents = std::move(*before);
    return false;
  }

 private:
  void remember_before_write() {
    // Only the first write since the last commit takes a snapshot, so a clear followed by sets
    // rolls back to the contents before the clear.
    if (!before_write_) before_write_ = state_->contents;
  }

  bool set(Call call, std::string_view value, PasteboardType type) {
    state_->calls.push_back({call, type, std::string(value)});
    remember_before_write();
    // The call is logged and the snapshot taken before the refusal check, so a refused set still
    // shows in calls().
    if (state_->refuse_sets) return false;
    state_->contents[type] = std::string(value);
    return true;
  }

  std::shared_ptr<State> state_;
  std::optional<std::map<PasteboardType, std::string>> before_write_;  // since the last commit
};

MemoryPasteboard::MemoryPasteboard() : state_(std::make_shared<State>()) {}
MemoryPasteboard::~MemoryPasteboard() = default;

std::unique_ptr<Pasteboard> MemoryPasteboard::general_pasteboard() { return std::make_unique<Handle>(state_); }

void MemoryPasteboard::put(PasteboardType type, std::string bytes) { state_->contents[type] = std::move(bytes); }

std::optional<std::string> MemoryPasteboard::get(PasteboardType type) const {
  const auto it = state_->contents.find(type);
  if (it == state_->contents.end()) return std::nullopt;
  return it->second;
}

const std::map<PasteboardType, std::string>& MemoryPasteboard::contents() const { return state_->contents; }
void MemoryPasteboard::refuse_sets(bool refuse) { state_->refuse_sets = refuse; }
void MemoryPasteboard::refuse_commits(bool refuse) { state_->refuse_commits = refuse; }
const std::vector<MemoryPasteboard::Record>& MemoryPasteboard::calls() const { return state_->calls; }
void MemoryPasteboard::forget_calls() { state_->calls.clear(); }
int MemoryPasteboard::handles_fetched() const { return state_->handles_fetched; }
int MemoryPasteboard::handles_open() const { return state_->handles_open; }

}  // namespace mirvo::platform::memory
