#pragma once
// A main loop's timers on a clock of the test's own: work handed to later() waits in
// order of its time until the test runs it. Each piece of work that runs is one turn
// of the loop; `between_turns` runs before each, as the rest of a program would.
#include <chrono>
#include <functional>
#include <map>
#include <utility>

namespace mirvo::test {

class ManualTimers {
 public:
  using Work = std::function<void()>;

  // What code under test calls instead of a real loop's timer.
  std::function<void(std::chrono::milliseconds, Work)> later() {
    return [this](std::chrono::milliseconds delay, Work work) { queue_.emplace(now_ + delay, std::move(work)); };
  }

  // Runs the waiting work in time order (the same time in order of handing over)
  // until none is left or `limit` turns have run; answers whether none is left.
  bool run(int limit = 100000) {
    while (!queue_.empty() && limit-- > 0) {
      auto next = queue_.begin();
      now_ = next->first;
      Work work = std::move(next->second);
      queue_.erase(next);
      ++turn_;
      if (between_turns) between_turns();
      work();
    }
    return queue_.empty();
  }

  std::chrono::milliseconds now() const { return now_; }
  // 0 before the first turn.
  int turn() const { return turn_; }

  Work between_turns;

 private:
  std::chrono::milliseconds now_{0};
  int turn_ = 0;
  std::multimap<std::chrono::milliseconds, Work> queue_;
};

}  // namespace mirvo::test
