#include "pipeline/word.hpp"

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

Result<void> start_failed(std::string_view reason) { return fail(std::string(kWordStartFailed) + std::string(reason)); }

}  // namespace

Result<void> replace_word_selection_by_paste(platform::PasteboardProvider& pasteboards,
                                             platform::KeyboardEvents& events, std::string_view text,
                                             const Pause& pause) {
  if (text.find('\0') != std::string_view::npos) return start_failed(kNulInText);
  const auto copied = platform::read_clipboard_text(pasteboards);
  if (copied && ends_with_line_break(*copied)) {
    if (auto left = send_key(events, kLeftArrowKey, platform::kFlagShift, pause); !left)
      return start_failed(left.error());
    if (auto recopied = send_macos_command_key(events, kCopyKey, pause); !recopied)
      return start_failed(recopied.error());
    // The same items without their last paragraph mark, or the selection moved otherwise.
    Result<std::string> narrowed = copied;
    for (int poll = 0; poll < kRecopyPolls && narrowed && *narrowed == *copied; ++poll) {
      pause(kRecopyPoll);
      narrowed = platform::read_clipboard_text(pasteboards);
    }
    if (!narrowed || *narrowed != without_final_line_break(*copied)) {
      (void)send_key(events, kRightArrowKey, platform::kFlagShift, pause);
      return fail(std::string(kWordFailed));
    }
    text = without_final_line_break(text);
  }
  if (auto written = platform::write_clipboard_text(pasteboards, text); !written) return start_failed(written.error());
  if (auto pasted = paste_text(events, pause); !pasted) return start_failed(pasted.error());
  return {};
}

}  // namespace mirvo::pipeline
