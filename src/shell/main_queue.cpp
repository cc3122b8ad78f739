/*
 * A mutex-guarded deque of work that any thread fills and the draining thread empties. post and
 * post_and_wait push an entry and then call wake_ outside the lock. A waiter shares an int state
 * with its entry: drain sets it to 1 after the work runs, close sets it to 2 for dropped work, and
 * both notify settled_.
 */
#include "shell/main_queue.hpp"

namespace mirvo::shell {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool MainQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back({std::move(work), nullptr});
  }
  // wake_ is called only after the lock is released, so a wake that drains at once cannot block on
  // the non-recursive mutex.
  if (wake_) wake_();
  return true;
}

bool MainQueue::post_and_wait(std::function<void()> work) {
  auto state = std::make_shared<int>(0);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back({std::move(work), state});
  }
  if (wake_) wake_();
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wakeups; the wait ends only when drain or close has settled
  // this entry.
  settled_.wait(lock, [&] { return *state != 0; });
  return *state == 1;
}

void MainQueue::drain() {
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      // Once closed_ is set, drain stops even if close has not yet emptied the deque.
      if (pending_.empty() || closed_) return;
      entry = std::move(pending_.front());
      pending_.pop_front();
    }
    // The work runs without the lock, so it may post more work, which this same loop then picks
    // up.
    entry.work();
    if (entry.state) {
      std::lock_guard lock(mutex_);
      *entry.state = 1;
      settled_.notify_all();
    }
  }
}

void MainQueue::close() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
    for (auto& e : dropped)
      if (e.state) *e.state = 2;
    settled_.notify_all();
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace mirvo::shell
