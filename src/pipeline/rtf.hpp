#pragma once
// Text processing on the clipboard's rich text, done on the RTF as a plain string:
// no parsing, no font or code-page handling, no validation. Nothing here touches
// the pasteboard.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace mirvo::pipeline {

// A presentation bullet: the text contains "\pnlvlblt".
bool has_bullet_marker(std::string_view rtf);

// A word-processor list: the text contains "\listtext" and also "\ls" (which is
// also found at the start of longer control words such as \lsdpriority).
bool has_list_markers(std::string_view rtf);

// The label of the last list item of the RTF, as the word processor shows it ("4.", "•",
// "Del 4."): the text of its last {\listtext …} group without control words, white space
// trimmed. Nothing when the RTF has no such group.
std::optional<std::string> last_list_label(std::string_view rtf);

// The selection ends with a paragraph break: cut the text before the first
// "{\*\themedata", drop trailing white space and NUL bytes, and the rest ends in
// "\par }", or in the form LibreOffice Writer copies a paragraph through its mark in:
// "\par \pard", then only control words and line breaks (the next paragraph's
// properties, none of its text), then "}".
bool ends_with_paragraph_break(std::string_view rtf);

// Escapes UTF-8 text for the body of an RTF document: backslash and braces get a
// backslash, other ASCII (control characters included) is copied, everything else
// becomes \uN? groups of signed 16-bit UTF-16 units. Invalid UTF-8 sequences are
// escaped as U+FFFD.
std::string escape_rtf_text(std::string_view text);

// "{\rtf1\ansi\deff0 " + escaped text + ("\par " when asked) + "}". Each line break
// (LF or CR LF) of the text ends a paragraph: "\par" goes before it, and the break stays
// raw; but a line break that ends the text, when a paragraph break is asked for, is that
// break, and only the final "\par " stands for it.
std::string minimal_rtf_document(std::string_view text, bool paragraph_break);

// Splits after every LF, dropping the LF and a CR directly before it. A last piece
// after the final LF counts only when it is not empty, so "" has no lines and "\n"
// has one empty line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The rewrite's refusal of an RTF that holds U+FFFD.
inline constexpr std::string_view kRtfNotUtf8 = "PowerPoint-RTF'en indeholder bytes, der ikke er UTF-8";

// Puts the corrected text, line by line, into the RTF that the presentation program
// copied: the copied lines are the selected bullets in order, so each trimmed, escaped
// copied line is looked for in the document's text after the place of the line before
// it (the first line from the start) and replaced at its first place there by the
// trimmed, escaped corrected line; text that an earlier line put in is never searched.
// Matching stays byte for byte on the escaped form (a letter spelled \'e6 in the RTF is
// not found as \u230?), but a place counts only when it is whole units of body text:
// literal bytes, \\ \{ \}, and \uN with its one fallback character; never inside a
// control word, its parameter or a control symbol, and never in a destination ({\*...},
// tables, document information, \pntext, \listtext, pictures, field instructions and
// the like). Non-ASCII text is put only where \uN takes one fallback character (\uc1,
// the default), as the escaping writes it.
// A control word that ends without a space right before the place keeps its end: a
// space goes between them when the new text would otherwise run on into it.
// Errors: "PowerPoint-RTF'en indeholder bytes, der ikke er UTF-8" when the RTF holds
// U+FFFD, which stands where the clipboard's bytes were not UTF-8 (picture data after
// \binN, 8-bit text): such an RTF cannot be written back as it was copied, so it is not
// rewritten (one that really holds U+FFFD is refused too); "Antallet af
// PowerPoint-punkter ændrede sig fra N til M." when the line counts differ; "Kunne ikke
// finde PowerPoint-teksten: <line>" when a copied line is not found after the line
// before it. A copied line that is blank after trimming changes nothing when its
// corrected line is blank too, and is reported as not found otherwise (there is no place
// in the RTF to put the new text).
Result<std::string> replace_powerpoint_rtf_text(std::string_view original_rtf, std::string_view original_text,
                                                std::string_view corrected_text);

}  // namespace mirvo::pipeline
