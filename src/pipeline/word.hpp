#pragma once
// Replacing the current selection in Microsoft Word through osascript. The
// corrected text travels as the script's argument, never as part of its source.
#include <array>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace mirvo::pipeline
