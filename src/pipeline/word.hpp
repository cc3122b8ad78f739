#pragma once
// Replacing the current selection of a word-processor list with the corrected
// text, keeping each item's numbering or bullet and the paragraph after the
// selection. macOS asks Microsoft Word through osascript (the corrected text
// travels as the script's argument, never as part of its source); elsewhere the
// text is pasted over the selection, leaving its closing paragraph mark out.
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/keys.hpp"
#include "platform/clipboard_watch.hpp"
#include "platform/keyboard_events.hpp"
#include "platform/pasteboard.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace mirvo::pipeline {

inline constexpr std::string_view kOsascript = "osascript";

// The replacement script, one line per "-e" option.
inline constexpr std::array<std::string_view, 11> kWordReplacementScript = {
    "on run argv",
    "set correctedText to item 1 of argv",
    "tell application \"Microsoft Word\"",
    "set s to selection start of selection",
    "set e to selection end of selection",
    "tell active document",
    "set targetRange to create range start s end (e - 1)",
    "set content of targetRange to correctedText",
    "end tell",
    "end tell",
    "end run",
};

// The arguments after the program name: "-e" and a script line, eleven times,
// then the text, byte for byte (23 in all).
std::vector<std::string> word_replacement_arguments(std::string_view text);

// Turns the runner's answer into the operation's result (standard output is never
// used): a runner error -> "Kunne ikke starte Word-erstatning: <error>"; exit code 0
// -> success; anything else -> "Word kunne ikke erstatte den markerede tekst: <trimmed
// standard error>", or "Word kunne ikke erstatte den markerede tekst." when that is blank.
Result<void> read_word_replacement_outcome(const Result<platform::ProcessOutcome>& outcome);

// Runs osascript with the replacement script and `text`, and waits for its end.
Result<void> replace_word_selection(platform::ProcessRunner& runner, std::string_view text);

inline constexpr std::string_view kWordStartFailed = "Kunne ikke starte Word-erstatning: ";
inline constexpr std::string_view kWordFailed = "Word kunne ikke erstatte den markerede tekst.";
inline constexpr std::string_view kNulInText = "nul byte found in provided data";
// The new copy is looked for every 50 ms, for at most 5 s.
inline constexpr std::chrono::milliseconds kRecopyPoll{50};
inline constexpr int kRecopyPolls = 100;
// What the word processor asks of the clipboard is looked at every 25 ms. Before the
// paste it has up to 1 s to hear of the new owner (Writer's GTK 3 and KDE interfaces ask
// at once, its plain X11 one within about a second, and needs no answer); after it, 5 s to
// ask for the text. The limits are generous for a loaded machine: only a word processor
// that never asks waits them out.
inline constexpr std::chrono::milliseconds kPeerPoll{25};
inline constexpr std::chrono::milliseconds kOwnerNewsLimit{1000};
inline constexpr std::chrono::milliseconds kPasteLimit{5000};

// Receives the outcome of a replacement, once, on the main thread.
using WordDone = std::function<void(Result<void>)>;
// Whether the user has stopped the run (the tray's "Stop rettelse"); asked on the main thread.
using WordStopped = std::function<bool()>;

// The outcome of a replacement that the user stopped.
inline constexpr std::string_view kWordStopped = "Rettelsen blev stoppet.";

// The paste form, for word processors that keep a paragraph's list formatting
// when its text is replaced by pasted lines (LibreOffice Writer). The clipboard
// must still hold the selection's copy. When that copy ends in a line break, the
// selection ends with a paragraph mark, and pasting over it would join the next
// paragraph to the list: Shift+Left leaves the mark out, a new copy shows that
// it did (a selection made backwards grows at its start instead: Shift+Right
// gives it back and the replacement fails with "Word kunne ikke erstatte den
// markerede tekst."), and one line break comes off the end of `text`. Then
// `text` goes on the clipboard as plain text and Control+V pastes it.
//
// Each step that waits for the word processor returns to the main loop (`later`),
// so this program answers the clipboard requests meanwhile: a word processor may
// learn that it lost the clipboard only once the new owner has answered it (Writer's
// GTK interface asks for the flavours first), and until then it pastes its own
// copy. So the paste follows the write only after the requests that the new owner
// drew have been answered, and the replacement succeeds only when the paste asked
// for the text: a request for the content from the program that had the keyboard
// focus when Control+V went out (`watch`; what other programs ask, a clipboard manager
// say, is no paste, nor is anything when no program has the focus); otherwise it fails
// with "Word kunne ikke erstatte den markerede tekst." and the clipboard keeps the
// corrected text. Other failures read "Kunne ikke starte Word-erstatning: <reason>"; a
// text holding NUL is refused before anything is done. `done` is called exactly once,
// never before this returns.
//
// `stopped` is asked at the start and at every step: once it says yes, no key goes
// out and nothing more is written to the clipboard, and the replacement ends with
// kWordStopped (also when Control+V went out already: the run was stopped).
void replace_word_selection_by_paste(platform::PasteboardProvider& pasteboards, platform::ClipboardWatch& watch,
                                     platform::KeyboardEvents& events, std::string text, const Later& later,
                                     WordDone done, const Pause& pause = sleep_pause, WordStopped stopped = {});

}  // namespace mirvo::pipeline
