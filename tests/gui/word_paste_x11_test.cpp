// The paste form of the word-list replacement on a real X server, against a word
// processor that, like Writer's GTK 3 interface, learns that it lost the clipboard only
// from the new owner's answer: it must get that answer before the paste reaches it. A
// clipboard manager beside it asks for the text too, which is no paste.
// GoogleTest before GTK/Xlib, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/word.hpp"
#include "platform/clipboard_text.hpp"
#include "platform/linux/gtk_pasteboard.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/linux/x11_clipboard_watch.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/child_process.hpp"
#include "support/expect_result.hpp"
#include "support/gtk_desktop.hpp"
#include "support/main_loop.hpp"
#include "support/selection_reply.hpp"
#include "support/x_client_thread.hpp"

namespace mirvo::platform::linux {
namespace {

using namespace std::chrono_literals;

enum class Learns {
  FromTheNewOwnersAnswer,  // asks the new owner for its TARGETS, and believes the answer
  Never,                   // keeps taking the clipboard for its own
};

// A word processor with the keyboard focus and the selection's copy on the clipboard,
// on a connection and a thread of its own. When another program takes the clipboard
// it hears of it (XFixes) and, with Learns::FromTheNewOwnersAnswer, asks the new owner
// for its TARGETS; until that answer has come it takes itself for the owner. Control+V
// pastes its own copy while it does, and else asks the owner for UTF8_STRING and
// pastes that. Control+C takes the clipboard again with `recopied`.
class LaggingWordProcessor : test::XClientThread {
 public:
  LaggingWordProcessor(std::string copied, Learns learns, std::optional<std::string> recopied = std::nullopt)
      : own_(std::move(copied)), learns_(learns), recopied_(std::move(recopied)) {
    Display* d = display_;
    int error_base = 0;
    if (!XFixesQueryExtension(d, &fixes_event_base_, &error_base)) throw std::runtime_error("no XFixes");
    XSelectInput(d, window_, KeyPressMask | StructureNotifyMask);
    XFixesSelectSelectionInput(d, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    XMapWindow(d, window_);
    XEvent event;
    do XWindowEvent(d, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    own(clipboard_);
    start([this](XEvent& e) { take(e); });
  }
  ~LaggingWordProcessor() { stop(); }

  // What its pastes put into the document, in order.
  std::vector<std::string> pasted() const {
    std::lock_guard lock(mutex_);
    return pasted_;
  }

 private:
  void take(XEvent& event) {
    if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
      const auto& news = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (news.owner != window_ && learns_ == Learns::FromTheNewOwnersAnswer)
        XConvertSelection(display_, clipboard_, targets_, property_, window_, news.selection_timestamp);
    } else if (event.type == SelectionNotify) {
      take_answer(event.xselection);
    } else if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == KeyPress && (event.xkey.state & ControlMask)) {
      take_key(XLookupKeysym(&event.xkey, 0), event.xkey.time);
    }
  }

  void take_answer(const XSelectionEvent& reply) {
    if (reply.target == targets_) {
      owns_ = false;
      XDeleteProperty(display_, window_, property_);
      return;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (reply.property != 0 && XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType,
                                                  &type, &format, &count, &after, &data) == Success) {
      if (data) text.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    paste(text);
  }

  void take_key(KeySym key, Time time) {
    if (key == XK_c && recopied_) {
      own_ = *recopied_;
      XSetSelectionOwner(display_, clipboard_, window_, time);
      owns_ = true;
    } else if (key == XK_v) {
      if (owns_)
        paste(own_);
      else
        XConvertSelection(display_, clipboard_, utf8_, property_, window_, time);
    }
    XFlush(display_);
  }

  void answer(const XSelectionRequestEvent& request) {
    bool answered = true;
    if (request.target == targets_) {
      const Atom offered[] = {targets_, utf8_};
      test::put_atoms(display_, request, offered, 2);
    } else if (request.target == utf8_) {
      test::put_bytes(display_, request, utf8_, own_);
    } else {
      answered = false;
    }
    test::send_selection_reply(display_, request, answered);
  }

  void paste(const std::string& text) {
    std::lock_guard lock(mutex_);
    pasted_.push_back(text);
  }

  std::string own_;
  Learns learns_;
  std::optional<std::string> recopied_;
  bool owns_ = true;
  int fixes_event_base_ = 0;
  Atom clipboard_ = atom("CLIPBOARD"), targets_ = atom("TARGETS"), utf8_ = atom("UTF8_STRING"),
       property_ = atom("LAGGING_PASTE");
  mutable std::mutex mutex_;
  std::vector<std::string> pasted_;
};

// A clipboard manager in a process of its own (mirvo-clipboard-asker), as parcellite
// is: it asks every new owner of the clipboard for its text at once, and again every
// 500 ms. Returns once it watches.
class ClipboardManager {
 public:
  ClipboardManager() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const UniqueFd read_end(fds[0]), write_end(fds[1]);
    process_ = test::ChildProcess({MIRVO_CLIPBOARD_ASKER}, {.out = write_end.get(), .grace = 0ms});
    std::string said;
    char buffer[64];
    pollfd fd{read_end.get(), POLLIN, 0};
    while (said.find("ready") == std::string::npos && ::poll(&fd, 1, 20000) > 0) {
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    if (said.find("ready") == std::string::npos) throw std::runtime_error("the clipboard manager did not start");
  }

 private:
  test::ChildProcess process_;
};

struct PeerCase {
  std::string name;
  std::string copied;
  std::optional<std::string> recopied;
  Learns learns;
  std::string corrected;
  std::optional<std::string> error;
  std::string pasted;     // what the word processor put into the document
  std::string clipboard;  // what the clipboard holds afterwards
  bool manager = false;   // a clipboard manager runs
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class WordPasteOnX11 : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(test::gtk_on_private_display()); }
};

TEST_P(WordPasteOnX11, TheWordProcessorHasHeardOfTheNewOwnerBeforeThePaste) {
  const PeerCase& c = GetParam();
  LaggingWordProcessor writer(c.copied, c.learns, c.recopied);
  std::optional<ClipboardManager> manager;
  if (c.manager) manager.emplace();
  auto watch = std::make_shared<X11ClipboardWatch>();
  GtkPasteboardProvider pasteboards(watch);
  X11KeyboardEvents keyboard;

  std::optional<Result<void>> outcome;
  pipeline::replace_word_selection_by_paste(pasteboards, *watch, keyboard, c.corrected, shell::gtk::run_after,
                                            [&](Result<void> r) { outcome = std::move(r); });
  ASSERT_TRUE(test::pump_until([&] { return outcome.has_value(); }, 30s));
  EXPECT_TRUE(test::has_outcome(*outcome, c.error));
  EXPECT_EQ(writer.pasted(), std::vector<std::string>{c.pasted});
  EXPECT_EQ(read_clipboard_text(pasteboards), c.clipboard);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, WordPasteOnX11,
    ::testing::Values(PeerCase{"ListItems", "    1. hunn\n    2. gåt", std::nullopt, Learns::FromTheNewOwnersAnswer,
                               "hund\ngås", std::nullopt, "hund\ngås", "hund\ngås"},
                      PeerCase{"ListItemsWithTheirParagraphMark", "    1. hunn\n    2. gåt\n",
                               "    1. hunn\n    2. gåt", Learns::FromTheNewOwnersAnswer, "hund\ngås\n", std::nullopt,
                               "hund\ngås", "hund\ngås"},
                      // It pastes its own copy: the selection stays as it was, which is no success, and the
                      // corrected text waits on the clipboard.
                      PeerCase{"AWordProcessorThatNeverLearns", "    1. hunn\n    2. gåt", std::nullopt, Learns::Never,
                               "hund\ngås", std::string(pipeline::kWordFailed), "    1. hunn\n    2. gåt", "hund\ngås"},
                      // The manager's requests are no paste, and do not hold the paste up.
                      PeerCase{"ListItemsBesideAClipboardManager", "    1. hunn\n    2. gåt", std::nullopt,
                               Learns::FromTheNewOwnersAnswer, "hund\ngås", std::nullopt, "hund\ngås", "hund\ngås",
                               true},
                      PeerCase{"AWordProcessorThatNeverLearnsBesideAClipboardManager", "    1. hunn\n    2. gåt",
                               std::nullopt, Learns::Never, "hund\ngås", std::string(pipeline::kWordFailed),
                               "    1. hunn\n    2. gåt", "hund\ngås", true}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mirvo::platform::linux
