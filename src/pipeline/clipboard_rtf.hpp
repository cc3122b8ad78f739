#pragma once
// The clipboard's rich text as the correction run uses it: probes that look at
// the RTF the synthetic copy left behind, and writers that put the corrected text
// back as RTF together with plain text. Each operation fetches the general
// pasteboard once and releases it before it returns; none of them keeps anything.
#include <string>
#include <string_view>

#include "platform/pasteboard.hpp"
#include "util/result.hpp"

namespace mirvo::pipeline {

inline constexpr std::string_view kNoClipboardRtf = "Clipboard indeholder ikke RTF";

// The RTF flavour decoded as UTF-8 (invalid sequences become U+FFFD).
// Fails with "Clipboard indeholder ikke RTF" when the flavour is absent; data of
// zero bytes gives the empty text.
Result<std::string> read_clipboard_rtf(platform::PasteboardProvider& pasteboards);

// The probes answer false when the clipboard holds no RTF.
bool selection_is_bullet(platform::PasteboardProvider& pasteboards);
bool selection_is_word_list(platform::PasteboardProvider& pasteboards);
bool selection_ends_with_paragraph_break(platform::PasteboardProvider& pasteboards);

// Clear the pasteboard, then set the plain text, then the RTF bytes unchanged. When the
// system does not take them (no pasteboard, a refused flavour or a refused ownership),
// fails with the clipboard's write error, so that nothing stale is pasted as the correction.
Result<void> write_clipboard_rtf(platform::PasteboardProvider& pasteboards, std::string_view rtf,
                                 std::string_view plain_text);

// Writes the minimal RTF document of `text` (with a final paragraph when asked)
// and `text` itself as the plain text, in the same order as write_clipboard_rtf.
Result<void> write_corrected_rtf(platform::PasteboardProvider& pasteboards, std::string_view text,
                                 bool paragraph_break);

}  // namespace mirvo::pipeline
