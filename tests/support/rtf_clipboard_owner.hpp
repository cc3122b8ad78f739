#pragma once
// Another X client that owns the CLIPBOARD with a text (UTF8_STRING) and rich text
// (text/rtf), and hands the rich text over in the way it is told: whole, never (it
// answers the other flavours but lets an RTF request wait for ever), or in increments
// (INCR) that may be many, large, slow or announced falsely. It runs on a thread and a
// connection of its own (XClientThread). Include after GoogleTest: Xlib's macros clash
// with its names.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/selection_reply.hpp"
#include "support/x_client_thread.hpp"

namespace mirvo::test {

class RtfClipboardOwner : XClientThread {
 public:
  struct Rtf {
    enum class Way { Whole, Never, Increments };
    Way way = Way::Whole;
    std::string bytes;   // Whole: the answer; Increments: one piece, sent again and again
    long announced = 0;  // Increments: the size that the first answer gives for the whole
    int pieces = 0;      // Increments: pieces before the empty one that ends the answer
    std::chrono::milliseconds piece_delay{0};
  };

  static Rtf whole(std::string bytes) { return {Rtf::Way::Whole, std::move(bytes), 0, 0, {}}; }
  static Rtf never() { return {Rtf::Way::Never, "", 0, 0, {}}; }
  // 64 KiB every 200 ms for 20 s, sent as an answer of 64 KiB.
  static Rtf trickle() {
    return {Rtf::Way::Increments, std::string(64 << 10, 'x'), 64 << 10, 100, std::chrono::milliseconds(200)};
  }
  // `count` pieces of 1 MiB that begin with `start`, the first answer giving `announced`
  // as the size of the whole.
  static Rtf mebibytes(int count, long announced, std::string start = "{\\rtf1 ") {
    start.resize(1 << 20, ' ');
    return {Rtf::Way::Increments, std::move(start), announced, count, {}};
  }

  RtfClipboardOwner(std::string text, Rtf rtf) : text_(std::move(text)), rtf_(std::move(rtf)) {
    own(clipboard_);
    start([this](XEvent& event) { take(event); }, [this] { turn(); });
  }
  ~RtfClipboardOwner() { stop(); }

  // Takes the clipboard again with new rich text, as the same program does for a new
  // copy: the same window, a later time. Returns once the X server has handled it.
  void copy_again(Rtf rtf) {
    std::unique_lock lock(mutex_);
    next_ = std::move(rtf);
    changed_.wait(lock, [&] { return !next_; });
  }

  // Takes the clipboard again, once, as soon as `cue` holds (looked at every few
  // milliseconds on the client's thread): the copy of a program whose text it stands for.
  void copy_again_when(std::function<bool()> cue) {
    std::lock_guard lock(mutex_);
    cue_ = std::move(cue);
  }

  int rtf_requests() const { return rtf_requests_; }
  int pieces_sent() const { return pieces_sent_; }

 private:
  // A new copy asked for, or the next piece of an answer due.
  void turn() {
    {
      std::lock_guard lock(mutex_);
      if (next_) {
        rtf_ = std::move(*next_);
        next_.reset();
        transfer_.reset();
        own(clipboard_);
        changed_.notify_all();
      }
      if (cue_ && cue_()) {
        cue_ = nullptr;
        own(clipboard_);
      }
    }
    if (transfer_ && transfer_->due && std::chrono::steady_clock::now() >= *transfer_->due) send_piece();
  }

  void take(const XEvent& event) {
    if (event.type == SelectionRequest) answer(event.xselectionrequest);
    if (event.type == PropertyNotify && transfer_ && event.xproperty.window == transfer_->requestor &&
        event.xproperty.atom == transfer_->property && event.xproperty.state == PropertyDelete)
      transfer_->due = std::chrono::steady_clock::now() + rtf_.piece_delay;  // the requestor asks for more
  }

  void answer(const XSelectionRequestEvent& request) {
    bool answered = true;
    if (request.target == targets_) {
      const Atom offered[] = {targets_, utf8_, rtf_atom_};
      put_atoms(display_, request, offered, 3);
    } else if (request.target == utf8_) {
      put_bytes(display_, request, utf8_, text_);
    } else if (request.target == rtf_atom_) {
      ++rtf_requests_;
      if (rtf_.way == Rtf::Way::Never) return;
      if (rtf_.way == Rtf::Way::Whole) {
        put_bytes(display_, request, rtf_atom_, rtf_.bytes);
      } else {
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        XChangeProperty(display_, request.requestor, reply_property(request), incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&rtf_.announced), 1);
        transfer_ = Transfer{request.requestor, reply_property(request), rtf_.pieces, std::nullopt};
      }
    } else {
      answered = false;
    }
    send_selection_reply(display_, request, answered);
  }

  void send_piece() {
    Transfer& t = *transfer_;
    t.due.reset();
    if (t.pieces_left > 0) {
      --t.pieces_left;
      ++pieces_sent_;
      put(t.requestor, t.property, rtf_.bytes);
    } else {
      put(t.requestor, t.property, "");  // the end
      XSelectInput(display_, t.requestor, NoEventMask);
      transfer_.reset();
    }
    XFlush(display_);
  }

  void put(Window window, Atom property, const std::string& bytes) {
    XChangeProperty(display_, window, property, rtf_atom_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }

  struct Transfer {
    Window requestor;
    Atom property;
    int pieces_left;
    std::optional<std::chrono::steady_clock::time_point> due;  // of the next piece
  };

  std::string text_;
  Rtf rtf_;
  std::optional<Transfer> transfer_;
  Atom clipboard_ = atom("CLIPBOARD"), targets_ = atom("TARGETS"), utf8_ = atom("UTF8_STRING"),
       rtf_atom_ = atom("text/rtf"), incr_ = atom("INCR");
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Rtf> next_;
  std::function<bool()> cue_;
  std::atomic<int> rtf_requests_{0};
  std::atomic<int> pieces_sent_{0};
};

}  // namespace mirvo::test
