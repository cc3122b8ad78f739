#include "pipeline/rtf.hpp"

#include <cstdint>

#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::pipeline {

namespace {

constexpr std::string_view kBulletMarker = "\\pnlvlblt";
constexpr std::string_view kListTextMarker = "\\listtext";
constexpr std::string_view kListStyleMarker = "\\ls";
constexpr std::string_view kThemeData = "{\\*\\themedata";
constexpr std::string_view kParagraphEnd = "\\par }";

constexpr std::string_view kDocumentStart = "{\\rtf1\\ansi\\deff0 ";
constexpr std::string_view kParagraph = "\\par ";
constexpr std::string_view kDocumentEnd = "}";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

void append_unicode_unit(std::string& out, std::uint16_t unit) {
  out += "\\u";
  out += std::to_string(static_cast<std::int16_t>(unit));
  out += '?';
}

}  // namespace

bool has_bullet_marker(std::string_view rtf) { return contains(rtf, kBulletMarker); }

bool has_list_markers(std::string_view rtf) {
  return contains(rtf, kListTextMarker) && contains(rtf, kListStyleMarker);
}

bool ends_with_paragraph_break(std::string_view rtf) {
  const std::string_view before_theme = rtf.substr(0, rtf.find(kThemeData));
  return text::trim_end(before_theme).ends_with(kParagraphEnd);
}

std::string escape_rtf_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode_one(text.substr(pos));
    pos += d.length;
    const char32_t c = d.valid ? d.code_point : U'\uFFFD';
    if (c == U'\\' || c == U'{' || c == U'}') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c <= 0xFFFF) {
      append_unicode_unit(out, static_cast<std::uint16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      append_unicode_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      append_unicode_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string minimal_rtf_document(std::string_view text, bool paragraph_break) {
  std::string doc(kDocumentStart);
  doc += escape_rtf_text(text);
  if (paragraph_break) doc += kParagraph;
  doc += kDocumentEnd;
  return doc;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

Result<std::string> replace_powerpoint_rtf_text(std::string_view original_rtf, std::string_view original_text,
                                                std::string_view corrected_text) {
  const auto original_lines = split_lines(original_text);
  const auto corrected_lines = split_lines(corrected_text);
  if (original_lines.size() != corrected_lines.size())
    return fail("Antallet af PowerPoint-punkter ændrede sig fra " + std::to_string(original_lines.size()) + " til " +
                std::to_string(corrected_lines.size()) + ".");

  std::string result(original_rtf);
  for (std::size_t i = 0; i < original_lines.size(); ++i) {
    const std::string search = escape_rtf_text(text::trim(original_lines[i]));
    const std::string replacement = escape_rtf_text(text::trim(corrected_lines[i]));
    // An empty search text has no place of its own in the RTF: a blank line that stays
    // blank is left alone, one that gains text cannot be placed.
    if (search.empty() && replacement.empty()) continue;
    const std::size_t at = search.empty() ? std::string::npos : result.find(search);
    if (at == std::string::npos)
      return fail("Kunne ikke finde PowerPoint-teksten: " + std::string(original_lines[i]));
    result.replace(at, search.size(), replacement);
  }
  return result;
}

}  // namespace mirvo::pipeline
