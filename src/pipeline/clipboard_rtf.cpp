/*
 * Reads the general pasteboard's RTF flavour for the probes and the plain reader, and writes
 * corrected text back as both plain text and RTF. Every read goes through one lossy-decoding
 * fetch, so a missing pasteboard or flavour comes out as false or as the no-RTF failure.
 */
#include "pipeline/clipboard_rtf.hpp"

#include <optional>

#include "pipeline/rtf.hpp"
#include "platform/clipboard_text.hpp"
#include "util/utf8.hpp"

namespace mirvo::pipeline {

using platform::PasteboardType;

namespace {

std::optional<std::string> clipboard_rtf(platform::PasteboardProvider& pasteboards) {
  const auto pasteboard = pasteboards.general_pasteboard();
  // Having no general pasteboard counts the same as having no RTF.
  if (!pasteboard) return std::nullopt;
  const auto bytes = pasteboard->data_for_type(PasteboardType::Rtf);
  if (!bytes) return std::nullopt;
  return utf8::decode_lossy(*bytes);
}

bool probe(platform::PasteboardProvider& pasteboards, bool (*test)(std::string_view)) {
  const auto rtf = clipboard_rtf(pasteboards);
  // The test runs only when RTF is present; a flavour of zero bytes still reaches it, as empty
  // text.
  return rtf && test(*rtf);
}

}  // namespace

Result<std::string> read_clipboard_rtf(platform::PasteboardProvider& pasteboards) {
  auto rtf = clipboard_rtf(pasteboards);
  if (!rtf) return fail(std::string(kNoClipboardRtf));
  return std::move(*rtf);
}

bool selection_is_bullet(platform::PasteboardProvider& pasteboards) { return probe(pasteboards, has_bullet_marker); }

bool selection_is_word_list(platform::PasteboardProvider& pasteboards) { return probe(pasteboards, has_list_markers); }

bool selection_ends_with_paragraph_break(platform::PasteboardProvider& pasteboards) {
  return probe(pasteboards, ends_with_paragraph_break);
}

Result<void> write_clipboard_rtf(platform::PasteboardProvider& pasteboards, std::string_view rtf,
                                 std::string_view plain_text) {
  const auto refused = [] {
    return fail(std::string(platform::kClipboardErrorPrefix) + std::string(platform::kClipboardWriteRefused));
  };
  const auto pasteboard = pasteboards.general_pasteboard();
  if (!pasteboard) return refused();
  // Clearing first drops the old flavours, so none of them stays beside the new ones.
  pasteboard->clear_contents();
  // Both flavours are offered even when the first is refused, in the same order as ever;
  // the write stands only when the system took all of it.
  const bool text_taken = pasteboard->set_string(plain_text, PasteboardType::String);
  const bool rtf_taken = pasteboard->set_data(rtf, PasteboardType::Rtf);
  // The commit is tried only when both flavours were taken, since the || stops at the first false.
  if (!text_taken || !rtf_taken || !pasteboard->commit()) return refused();
  return {};
}

Result<void> write_corrected_rtf(platform::PasteboardProvider& pasteboards, std::string_view text,
                                 bool paragraph_break) {
  // The same text feeds both flavours; only the RTF form carries the optional final paragraph.
  return write_clipboard_rtf(pasteboards, minimal_rtf_document(text, paragraph_break), text);
}

}  // namespace mirvo::pipeline
