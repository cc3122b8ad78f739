#pragma once
// Plain-text reading and writing of the general pasteboard, as the page's
// clipboard calls see it.
#include <string>
#include <string_view>

#include "platform/pasteboard.hpp"
#include "util/result.hpp"

namespace mirvo::platform {

inline constexpr std::string_view kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kClipboardErrorPrefix = "Unknown error while interacting with the clipboard: ";
// The reason given after the prefix when the system does not take the text.
inline constexpr std::string_view kClipboardWriteRefused = "the clipboard did not take the text";

// The pasteboard's plain text (invalid UTF-8 replaced by U+FFFD); an empty string
// on the pasteboard gives the empty text. Fails with kClipboardEmpty when no plain
// text is offered.
Result<std::string> read_clipboard_text(PasteboardProvider& provider);

// Clears the pasteboard and puts `text` on it as its one flavour, plain text (an RTF
// flavour left behind by a copy is gone). When the system refuses the text, fails
// with kClipboardErrorPrefix + kClipboardWriteRefused.
Result<void> write_clipboard_text(PasteboardProvider& provider, std::string_view text);

}  // namespace mirvo::platform
