/*
 * Reads and writes plain text on a general pasteboard fetched anew per call, giving the header's
 * fixed texts when no text flavour is offered or a write is refused.
 */
#include "platform/clipboard_text.hpp"

#include "util/utf8.hpp"

namespace mirvo::platform {

Result<std::string> read_clipboard_text(PasteboardProvider& provider) {
  const auto pasteboard = provider.general_pasteboard();
  auto bytes = pasteboard->data_for_type(PasteboardType::String);
  if (!bytes) return fail(std::string(kClipboardEmpty));
  return utf8::decode_lossy(*bytes);
}

Result<void> write_clipboard_text(PasteboardProvider& provider, std::string_view text) {
  const auto pasteboard = provider.general_pasteboard();
  pasteboard->clear_contents();
  // commit is tried only after set_string succeeds; a failure of either gives the same refusal
  // text.
  if (!pasteboard->set_string(text, PasteboardType::String) || !pasteboard->commit())
    return fail(std::string(kClipboardErrorPrefix) + std::string(kClipboardWriteRefused));
  return {};
}

}  // namespace mirvo::platform
