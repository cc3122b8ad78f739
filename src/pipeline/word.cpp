#include "pipeline/word.hpp"

#include <memory>
#include <optional>

#include "pipeline/clipboard_rtf.hpp"
#include "pipeline/rtf.hpp"
#include "platform/clipboard_text.hpp"
#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::pipeline {

std::vector<std::string> word_replacement_arguments(std::string_view text) {
  std::vector<std::string> arguments;
  arguments.reserve(2 * kWordReplacementScript.size() + 1);
  for (const std::string_view line : kWordReplacementScript) {
    arguments.emplace_back("-e");
    arguments.emplace_back(line);
  }
  arguments.emplace_back(text);
  return arguments;
}

Result<void> read_word_replacement_outcome(const Result<platform::ProcessOutcome>& outcome) {
  if (!outcome) return fail(std::string(kWordStartFailed) + outcome.error());
  if (outcome->wait_status == 0) return {};
  const std::string standard_error = utf8::decode_lossy(outcome->standard_error);
  const std::string_view message = text::trim(standard_error);
  if (message.empty()) return fail(std::string(kWordFailed));
  return fail("Word kunne ikke erstatte den markerede tekst: " + std::string(message));
}

Result<void> replace_word_selection(platform::ProcessRunner& runner, std::string_view text) {
  return read_word_replacement_outcome(runner.run(std::string(kOsascript), word_replacement_arguments(text)));
}

namespace {

bool ends_with_line_break(std::string_view text) { return text.ends_with('\n') || text.ends_with('\r'); }

// One line break off the end: CR LF, LF or CR.
std::string_view without_final_line_break(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (ends_with_line_break(text)) return text.substr(0, text.size() - 1);
  return text;
}

// The line that LibreOffice Writer copies for the next list item when a marking ends at
// its start: the item's indent (four spaces per level), its label and one space ("    4. "),
// none of it marked text. The label is the last one of the copy's RTF (`label`) where
// the RTF names one, so a label holding a space ("Del 4.") is known too; without one, a
// label is a word without spaces.
bool is_unmarked_item(std::string_view line, const std::optional<std::string>& label) {
  const std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || indent == 0 || indent % 4 != 0) return false;
  const std::string_view rest = line.substr(indent);
  if (label && !label->empty() && rest.size() == label->size() + 1 && rest.starts_with(*label) && rest.ends_with(' '))
    return true;
  return rest.size() >= 2 && rest.find(' ') == rest.size() - 1;
}

// The copy without the paragraph mark of its last marked paragraph, when it ends with one:
// a final line break, or the last line break followed by the next item's unmarked label.
// Otherwise nothing.
std::optional<std::string_view> without_paragraph_mark(std::string_view copy, const std::optional<std::string>& label) {
  if (ends_with_line_break(copy)) return without_final_line_break(copy);
  const std::size_t lf = copy.rfind('\n');
  if (lf == std::string_view::npos || !is_unmarked_item(copy.substr(lf + 1), label)) return std::nullopt;
  return without_final_line_break(copy.substr(0, lf + 1));
}

Result<void> start_failed(std::string_view reason) { return fail(std::string(kWordStartFailed) + std::string(reason)); }

// One replacement, kept alive by the steps waiting on the main loop.
class PasteReplacement : public std::enable_shared_from_this<PasteReplacement> {
 public:
  PasteReplacement(platform::PasteboardProvider& pasteboards, platform::ClipboardWatch& watch,
                   platform::KeyboardEvents& events, std::string text, Later later, WordDone done, Pause pause,
                   WordStopped stopped)
      : pasteboards_(pasteboards),
        watch_(watch),
        events_(events),
        text_(std::move(text)),
        later_(std::move(later)),
        done_(std::move(done)),
        pause_(std::move(pause)),
        stopped_(std::move(stopped)) {}

  void start() {
    if (text_.find('\0') != std::string::npos) return finish(start_failed(kNulInText));
    if (stopped()) return finish(fail(std::string(kWordStopped)));
    const auto copied = platform::read_clipboard_text(pasteboards_);
    if (!copied) return write();
    const auto rtf = read_clipboard_rtf(pasteboards_);
    const auto narrowed = without_paragraph_mark(*copied, rtf ? last_list_label(*rtf) : std::nullopt);
    if (!narrowed) return write();
    copied_ = *copied;
    narrowed_ = *narrowed;
    if (auto left = send_key(events_, kLeftArrowKey, platform::kFlagShift, pause_); !left)
      return finish(start_failed(left.error()));
    if (auto recopied = send_macos_command_key(events_, kCopyKey, pause_); !recopied)
      return finish(start_failed(recopied.error()));
    after(kRecopyPoll, &PasteReplacement::look_for_new_copy);
  }

 private:
  // The same items without their last paragraph mark, or the selection moved otherwise.
  void look_for_new_copy() {
    const auto narrowed = platform::read_clipboard_text(pasteboards_);
    if (narrowed && *narrowed == copied_ && ++polls_ < kRecopyPolls)
      return after(kRecopyPoll, &PasteReplacement::look_for_new_copy);
    if (!narrowed || *narrowed != narrowed_) {
      (void)send_key(events_, kRightArrowKey, platform::kFlagShift, pause_);
      return finish(fail(std::string(kWordFailed)));
    }
    text_ = std::string(without_final_line_break(text_));
    write();
  }

  void write() {
    program_ = watch_.focused_program();
    seen_ = requests();
    if (auto written = platform::write_clipboard_text(pasteboards_, text_); !written)
      return finish(start_failed(written.error()));
    waited_ = {};
    after(kPeerPoll, &PasteReplacement::wait_for_owner_news);
  }

  // The word processor, once it heard of the new owner and asked it something, has had
  // the answer when a look finds no new request of its own; one that asks nothing has the
  // time limit. What other programs ask (a clipboard manager) tells nothing of it.
  void wait_for_owner_news() {
    waited_ += kPeerPoll;
    const auto now = requests();
    const bool asked = now.any != seen_.any;
    const bool heard_before = heard_;
    heard_ = heard_ || asked;
    seen_ = now;
    if ((heard_before && !asked) || waited_ >= kOwnerNewsLimit) return paste();
    after(kPeerPoll, &PasteReplacement::wait_for_owner_news);
  }

  void paste() {
    program_ = watch_.focused_program();
    seen_ = requests();
    if (auto pasted = paste_text(events_, pause_); !pasted) return finish(start_failed(pasted.error()));
    waited_ = {};
    after(kPeerPoll, &PasteReplacement::wait_for_paste);
  }

  // A paste that took the text asked for it: the program with the focus, which got
  // Control+V. A word processor that pastes what it still takes for its own copy, or
  // refuses to paste, asks nothing; a clipboard manager's requests are no paste.
  void wait_for_paste() {
    waited_ += kPeerPoll;
    if (requests().content != seen_.content) return finish({});
    if (waited_ >= kPasteLimit) return finish(fail(std::string(kWordFailed)));
    after(kPeerPoll, &PasteReplacement::wait_for_paste);
  }

  // What the focused program asked so far; nothing counts when no program has the focus.
  platform::ClipboardRequests requests() {
    return program_ ? watch_.requests_from(*program_) : platform::ClipboardRequests{};
  }

  // Each step begins with a look at the Stop; a stopped run sends no key after it.
  void after(std::chrono::milliseconds delay, void (PasteReplacement::*step)()) {
    later_(delay, [self = shared_from_this(), step] {
      if (self->stopped()) return self->finish(fail(std::string(kWordStopped)));
      ((*self).*step)();
    });
  }

  bool stopped() const { return stopped_ && stopped_(); }

  void finish(Result<void> outcome) {
    later_(std::chrono::milliseconds(0),
           [done = std::move(done_), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  }

  platform::PasteboardProvider& pasteboards_;
  platform::ClipboardWatch& watch_;
  platform::KeyboardEvents& events_;
  std::string text_;
  Later later_;
  WordDone done_;
  Pause pause_;
  WordStopped stopped_;
  std::string copied_;
  std::string narrowed_;  // what the copy reads once the mark is left out
  int polls_ = 0;
  std::optional<platform::ProgramId> program_;  // the one with the focus
  platform::ClipboardRequests seen_;
  bool heard_ = false;
  std::chrono::milliseconds waited_{};
};

}  // namespace

void replace_word_selection_by_paste(platform::PasteboardProvider& pasteboards, platform::ClipboardWatch& watch,
                                     platform::KeyboardEvents& events, std::string text, const Later& later,
                                     WordDone done, const Pause& pause, WordStopped stopped) {
  std::make_shared<PasteReplacement>(pasteboards, watch, events, std::move(text), later, std::move(done), pause,
                                     std::move(stopped))
      ->start();
}

}  // namespace mirvo::pipeline
