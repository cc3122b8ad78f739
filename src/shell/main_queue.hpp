#pragma once
// Work handed to the main thread from any thread. The backend's `wake` asks the main
// loop to call drain() soon; once closed (the loop has ended) nothing more runs and
// every waiter is let go.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mirvo::shell {

class MainQueue {
 public:
  explicit MainQueue(std::function<void()> wake);

  // False when the queue is closed (the work is dropped).
  bool post(std::function<void()> work);
  // Posts and waits until the work has run; false when the queue closed before that.
  // Must not be called on the thread that drains.
  bool post_and_wait(std::function<void()> work);

  void drain();
  void close();
  bool closed() const;

 private:
  struct Entry {
    std::function<void()> work;
    std::shared_ptr<int> state;  // 0 pending, 1 done, 2 dropped; null for plain posts
  };
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::deque<Entry> pending_;
  bool closed_ = false;
};

}  // namespace mirvo::shell
