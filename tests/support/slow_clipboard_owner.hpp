#pragma once
// Another X client that owns the CLIPBOARD with one UTF8_STRING text and answers
// every request only after a delay, as a busy program does. It runs on a thread
// and a connection of its own. Include after GoogleTest: Xlib's macros clash with
// its names.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/selection_reply.hpp"
#include "support/x_client_thread.hpp"

namespace mirvo::test {

class SlowClipboardOwner : XClientThread {
 public:
  // `on_request` runs on the owner's thread when a request arrives, before the delay.
  // With `bogus_target`, its TARGETS also name an atom that does not exist.
  SlowClipboardOwner(std::string text, std::chrono::milliseconds delay, std::function<void()> on_request = {},
                     bool bogus_target = false)
      : text_(std::move(text)), delay_(delay), on_request_(std::move(on_request)), bogus_target_(bogus_target) {
    own(atom("CLIPBOARD"));
    start([this](XEvent& event) {
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
    });
  }
  ~SlowClipboardOwner() { stop(); }

  int requests() const { return requests_; }

 private:
  void answer(const XSelectionRequestEvent& request) {
    ++requests_;
    if (on_request_) on_request_();
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!stopping() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool answered = true;
    if (request.target == targets_) {
      const Atom offered[] = {targets_, utf8_, 0x1FFFFFF0};
      put_atoms(display_, request, offered, bogus_target_ ? 3 : 2);
    } else if (request.target == utf8_) {
      put_bytes(display_, request, utf8_, text_);
    } else {
      answered = false;
    }
    send_selection_reply(display_, request, answered);
  }

  std::string text_;
  std::chrono::milliseconds delay_;
  std::function<void()> on_request_;
  bool bogus_target_;
  Atom targets_ = atom("TARGETS"), utf8_ = atom("UTF8_STRING");
  std::atomic<int> requests_{0};
};

}  // namespace mirvo::test
