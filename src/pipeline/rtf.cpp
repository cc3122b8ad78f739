#include "pipeline/rtf.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::pipeline {

namespace {

constexpr std::string_view kBulletMarker = "\\pnlvlblt";
constexpr std::string_view kListTextMarker = "\\listtext";
constexpr std::string_view kListStyleMarker = "\\ls";
constexpr std::string_view kThemeData = "{\\*\\themedata";
constexpr std::string_view kParagraphEnd = "\\par }";
constexpr std::string_view kParagraphThenNext = "\\par \\pard";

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

// Control words that open a destination whose text is not the document's body text:
// tables, document information, list and numbering texts for older readers, pictures,
// objects, shapes, headers, notes, bookmarks, field instructions. Sorted.
constexpr std::string_view kDestinations[] = {"aftncn",
                                              "aftnsep",
                                              "aftnsepc",
                                              "annotation",
                                              "atnauthor",
                                              "atndate",
                                              "atnicn",
                                              "atnid",
                                              "atnparent",
                                              "atnref",
                                              "atntime",
                                              "atrfend",
                                              "atrfstart",
                                              "author",
                                              "background",
                                              "bkmkend",
                                              "bkmkstart",
                                              "blipuid",
                                              "buptim",
                                              "category",
                                              "colorschememapping",
                                              "colortbl",
                                              "comment",
                                              "company",
                                              "creatim",
                                              "datafield",
                                              "datastore",
                                              "defchp",
                                              "defpap",
                                              "do",
                                              "doccomm",
                                              "docvar",
                                              "dptxbxtext",
                                              "ebcend",
                                              "ebcstart",
                                              "factoidname",
                                              "falt",
                                              "fchars",
                                              "ffdeftext",
                                              "ffentrymcr",
                                              "ffexitmcr",
                                              "ffformat",
                                              "ffhelptext",
                                              "ffl",
                                              "ffname",
                                              "ffstattext",
                                              "file",
                                              "filetbl",
                                              "fldinst",
                                              "fldtype",
                                              "fname",
                                              "fontemb",
                                              "fontfile",
                                              "fonttbl",
                                              "footer",
                                              "footerf",
                                              "footerl",
                                              "footerr",
                                              "footnote",
                                              "formfield",
                                              "ftncn",
                                              "ftnsep",
                                              "ftnsepc",
                                              "g",
                                              "generator",
                                              "gridtbl",
                                              "header",
                                              "headerf",
                                              "headerl",
                                              "headerr",
                                              "hl",
                                              "hlfr",
                                              "hlinkbase",
                                              "hlloc",
                                              "hlsrc",
                                              "hsv",
                                              "htmltag",
                                              "info",
                                              "keycode",
                                              "keywords",
                                              "latentstyles",
                                              "lchars",
                                              "levelnumbers",
                                              "leveltext",
                                              "lfolevel",
                                              "linkval",
                                              "list",
                                              "listlevel",
                                              "listname",
                                              "listoverride",
                                              "listoverridetable",
                                              "listpicture",
                                              "liststylename",
                                              "listtable",
                                              "listtext",
                                              "lsdlockedexcept",
                                              "manager",
                                              "nesttableprops",
                                              "nextfile",
                                              "nonesttables",
                                              "nonshppict",
                                              "objalias",
                                              "objclass",
                                              "objdata",
                                              "object",
                                              "objname",
                                              "objsect",
                                              "objtime",
                                              "oldcprops",
                                              "oldpprops",
                                              "oldsprops",
                                              "oldtprops",
                                              "oleclsid",
                                              "operator",
                                              "panose",
                                              "password",
                                              "passwordhash",
                                              "pgp",
                                              "pgptbl",
                                              "picprop",
                                              "pict",
                                              "pn",
                                              "pnseclvl",
                                              "pntext",
                                              "pntxta",
                                              "pntxtb",
                                              "printim",
                                              "private",
                                              "propname",
                                              "protend",
                                              "protstart",
                                              "protusertbl",
                                              "pxe",
                                              "result",
                                              "revtbl",
                                              "revtim",
                                              "rsidtbl",
                                              "rxe",
                                              "shp",
                                              "shpgrp",
                                              "shpinst",
                                              "shppict",
                                              "shprslt",
                                              "shptxt",
                                              "sn",
                                              "sp",
                                              "staticval",
                                              "stylesheet",
                                              "subject",
                                              "sv",
                                              "svb",
                                              "tc",
                                              "template",
                                              "themedata",
                                              "title",
                                              "txe",
                                              "ud",
                                              "upr",
                                              "userprops",
                                              "wgrffmtfilter",
                                              "windowcaption",
                                              "writereservation",
                                              "writereservhash",
                                              "xe",
                                              "xform",
                                              "xmlattrname",
                                              "xmlattrvalue",
                                              "xmlclose",
                                              "xmlname",
                                              "xmlnstbl",
                                              "xmlopen"};
static_assert(std::ranges::is_sorted(kDestinations));

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One control word or control symbol that starts with the backslash at `at`.
struct Control {
  std::string_view word;               // the letters of a control word; empty for a symbol
  std::optional<long long> parameter;  // of a control word
  std::size_t end = 0;                 // after its delimiting space, if any
  bool delimited = false;              // a control word ended by a space (or the end of the text)
};

Control read_control(std::string_view rtf, std::size_t at) {
  Control c;
  std::size_t i = at + 1;
  if (i >= rtf.size()) return {{}, std::nullopt, i, true};
  if (!is_letter(rtf[i])) {
    // \'hh takes two hex digits; any other symbol is the one byte after the backslash.
    std::size_t end = i + 1;
    if (rtf[i] == '\'')
      while (end < rtf.size() && end < i + 3 && std::isxdigit(static_cast<unsigned char>(rtf[end]))) ++end;
    return {{}, std::nullopt, end, true};
  }
  const std::size_t word_start = i;
  while (i < rtf.size() && is_letter(rtf[i])) ++i;
  c.word = rtf.substr(word_start, i - word_start);
  const bool negative = i + 1 < rtf.size() && rtf[i] == '-' && is_digit(rtf[i + 1]);
  if (negative || (i < rtf.size() && is_digit(rtf[i]))) {
    if (negative) ++i;
    long long value = 0;
    for (; i < rtf.size() && is_digit(rtf[i]); ++i) value = std::min(value * 10 + (rtf[i] - '0'), 1LL << 40);
    c.parameter = negative ? -value : value;
  }
  c.delimited = i >= rtf.size() || rtf[i] == ' ';
  c.end = i < rtf.size() && rtf[i] == ' ' ? i + 1 : i;
  return c;
}

// Each byte position of an RTF text marked with what it holds (one more for the end).
enum : std::uint8_t {
  kUnitStart = 1,       // a unit starts here: a byte of text, a control word or symbol with all
                        // it takes, a brace; the end of the text counts as one
  kBodyText = 2,        // the byte is the document's text: a literal byte, \\ \{ \}, or \uN with
                        // its fallback character, outside every destination
  kBareWordBefore = 4,  // a control word without a delimiting space ends here
  kOneFallback = 8,     // \uN here takes one fallback character (\uc1, the default)
};

struct Group {
  bool destination = false;
  long long fallback = 1;  // \ucN
};

// The end of the `count` fallback characters after a \uN that ends at `at`: a byte (a whole
// UTF-8 sequence), or a control word or symbol, each counts as one; a brace ends them.
std::size_t skip_fallback(std::string_view rtf, std::size_t at, long long count) {
  while (count > 0 && at < rtf.size() && rtf[at] != '{' && rtf[at] != '}') {
    if (rtf[at] == '\r' || rtf[at] == '\n') {
      ++at;
      continue;
    }
    at = rtf[at] == '\\' ? read_control(rtf, at).end : at + utf8::decode_one(rtf.substr(at)).length;
    --count;
  }
  return at;
}

std::vector<std::uint8_t> map_body_text(std::string_view rtf) {
  std::vector<std::uint8_t> marks(rtf.size() + 1, 0);
  std::vector<Group> groups(1);
  const auto unit = [&marks](std::size_t begin, std::size_t end, bool text, const Group& group) {
    marks[begin] |= kUnitStart | (group.fallback == 1 ? kOneFallback : 0);
    if (text)
      for (std::size_t k = begin; k < end; ++k) marks[k] |= kBodyText;
  };
  std::size_t i = 0;
  while (i < rtf.size()) {
    Group& group = groups.back();
    const char c = rtf[i];
    if (c == '{' || c == '}') {
      unit(i, i + 1, false, group);
      if (c == '{')
        groups.push_back(Group(group));
      else if (groups.size() > 1)
        groups.pop_back();
      ++i;
      continue;
    }
    if (c != '\\') {
      unit(i, i + 1, !group.destination, group);
      ++i;
      continue;
    }
    const Control control = read_control(rtf, i);
    std::size_t end = control.end;
    bool text = false;
    if (control.word.empty()) {
      const char symbol = end > i + 1 ? rtf[i + 1] : '\0';
      if (symbol == '*') group.destination = true;
      text = !group.destination && (symbol == '\\' || symbol == '{' || symbol == '}');
    } else if (control.word == "u" && control.parameter) {
      end = skip_fallback(rtf, end, group.fallback);
      text = !group.destination && group.fallback == 1;
    } else if (control.word == "uc" && control.parameter) {
      group.fallback = std::clamp(*control.parameter, 0LL, 255LL);
    } else if (control.word == "bin" && control.parameter && *control.parameter > 0) {
      end +=
          static_cast<std::size_t>(std::min<long long>(*control.parameter, static_cast<long long>(rtf.size() - end)));
    } else if (std::ranges::binary_search(kDestinations, control.word)) {
      group.destination = true;
    }
    unit(i, end, text, group);
    if (!control.word.empty() && !control.delimited && end == control.end) marks[end] |= kBareWordBefore;
    i = end;
  }
  marks[rtf.size()] |= kUnitStart;
  return marks;
}

// The first place of `search` from `from` on that is whole units of the document's text.
// A \uN in the replacement needs a place where \uN takes one fallback character, as the
// escaping writes.
std::size_t find_in_body_text(std::string_view rtf, const std::vector<std::uint8_t>& marks, std::string_view search,
                              std::size_t from, bool needs_one_fallback) {
  const auto whole_text = [&](std::size_t at) {
    if (!(marks[at] & kUnitStart) || !(marks[at + search.size()] & kUnitStart)) return false;
    if (needs_one_fallback && !(marks[at] & kOneFallback)) return false;
    for (std::size_t k = at; k < at + search.size(); ++k)
      if (!(marks[k] & kBodyText)) return false;
    return true;
  };
  std::size_t at = rtf.find(search, from);
  while (at != std::string_view::npos && !whole_text(at)) at = rtf.find(search, at + 1);
  return at;
}

// The replacement, with a space in front when it would otherwise run on into a control
// word that ends right before it (\tab.x becoming \tabx).
std::string placed_replacement(std::string_view rtf, const std::vector<std::uint8_t>& marks, std::size_t at,
                               std::size_t length, std::string replacement) {
  if (!(marks[at] & kBareWordBefore)) return replacement;
  const std::size_t after = at + length;
  const char next = !replacement.empty() ? replacement.front() : after < rtf.size() ? rtf[after] : ' ';
  if (is_letter(next) || is_digit(next) || next == '-' || next == ' ') replacement.insert(0, 1, ' ');
  return replacement;
}

bool has_non_ascii(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Trailing white space and NUL bytes off (a copy may carry the C string's terminator).
std::string_view trim_end_and_nul(std::string_view text) {
  std::string_view trimmed = text::trim_end(text);
  while (trimmed.ends_with('\0')) trimmed = text::trim_end(trimmed.substr(0, trimmed.size() - 1));
  return trimmed;
}

// The form LibreOffice Writer copies a paragraph through its mark in: the mark, then the
// properties of the next paragraph, opened by \pard, without any of its text, and the
// document's brace: "\par \pard\plain \s0\ltrpar\loch\n\n}". Only control words (a
// parameter and one delimiting space included) and line breaks may stand between the
// \pard and the brace.
bool ends_with_empty_next_paragraph(std::string_view body) {
  const std::size_t mark = body.rfind(kParagraphThenNext);
  if (mark == std::string_view::npos || !body.ends_with('}')) return false;
  std::size_t pos = mark + kParagraphThenNext.size();
  if (pos < body.size() && is_letter(body[pos])) return false;  // a longer word, not \pard
  const std::size_t end = body.size() - 1;
  while (pos < end) {
    if (body[pos] == '\r' || body[pos] == '\n') {
      ++pos;
      continue;
    }
    if (body[pos] != '\\' || pos + 1 >= end || !is_letter(body[pos + 1])) return false;
    ++pos;
    while (pos < end && is_letter(body[pos])) ++pos;
    if (pos < end && body[pos] == '-') ++pos;
    while (pos < end && is_digit(body[pos])) ++pos;
    if (pos < end && body[pos] == ' ') ++pos;
  }
  return true;
}

// The text of the group whose opening control word ends at `at`, up to its closing brace:
// literal bytes, \\ \{ \}, \uN (its one fallback character skipped) and \'hh (read as
// Latin-1); control words, other symbols and line breaks are left out.
std::string group_text(std::string_view rtf, std::size_t at) {
  std::string text;
  int depth = 1;
  while (at < rtf.size() && depth > 0) {
    const char c = rtf[at];
    if (c == '{' || c == '}') {
      depth += c == '{' ? 1 : -1;
      ++at;
    } else if (c == '\\') {
      const Control control = read_control(rtf, at);
      const char symbol = at + 1 < rtf.size() ? rtf[at + 1] : '\0';
      if (control.word == "u" && control.parameter) {
        const long long unit = *control.parameter < 0 ? *control.parameter + 65536 : *control.parameter;
        utf8::append(text, static_cast<char32_t>(unit));
        at = skip_fallback(rtf, control.end, 1);
        continue;
      }
      if (control.word.empty() && (symbol == '\\' || symbol == '{' || symbol == '}')) text += symbol;
      unsigned byte = 0;
      if (control.word.empty() && symbol == '\'' && control.end == at + 4)
        if (std::from_chars(rtf.data() + at + 2, rtf.data() + at + 4, byte, 16).ec == std::errc{})
          utf8::append(text, static_cast<char32_t>(byte));
      at = control.end;
    } else {
      if (c != '\r' && c != '\n') text += c;
      ++at;
    }
  }
  return text;
}

}  // namespace

bool has_bullet_marker(std::string_view rtf) { return contains(rtf, kBulletMarker); }

std::optional<std::string> last_list_label(std::string_view rtf) {
  constexpr std::string_view kGroup = "{\\listtext";
  const std::size_t at = rtf.rfind(kGroup);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t after = at + kGroup.size();
  if (after < rtf.size() && is_letter(rtf[after])) return std::nullopt;  // a longer word
  return std::string(text::trim(group_text(rtf, after)));
}

bool has_list_markers(std::string_view rtf) {
  return contains(rtf, kListTextMarker) && contains(rtf, kListStyleMarker);
}

bool ends_with_paragraph_break(std::string_view rtf) {
  const std::string_view body = trim_end_and_nul(rtf.substr(0, rtf.find(kThemeData)));
  return body.ends_with(kParagraphEnd) || ends_with_empty_next_paragraph(body);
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
  // With a paragraph break asked for, a line break (LF or CR LF) that ends the text is that
  // break: it stays raw before the \par, and readers skip it.
  std::string_view final_break;
  if (paragraph_break && text.ends_with('\n')) {
    final_break = text.substr(text.size() - (text.ends_with("\r\n") ? 2 : 1));
    text.remove_suffix(final_break.size());
  }
  std::string doc(kDocumentStart);
  // Every other line break ends a paragraph: \par, then the break itself. A CR that is
  // not followed by LF is text, as in split_lines.
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n')) {
    const std::size_t end = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
    doc += escape_rtf_text(text.substr(0, end));
    doc += "\\par";
    doc += text.substr(end, lf + 1 - end);
    text.remove_prefix(lf + 1);
  }
  doc += escape_rtf_text(text);
  doc += final_break;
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
  // The clipboard's RTF reaches here decoded as UTF-8, each byte that was not UTF-8 (picture
  // data after \binN, 8-bit text) turned into U+FFFD: written back, such a document would
  // no longer be the one copied, nor even well-formed. It is not rewritten at all.
  if (original_rtf.find(utf8::kReplacement) != std::string_view::npos) return fail(std::string(kRtfNotUtf8));
  const auto original_lines = split_lines(original_text);
  const auto corrected_lines = split_lines(corrected_text);
  if (original_lines.size() != corrected_lines.size())
    return fail("Antallet af PowerPoint-punkter ændrede sig fra " + std::to_string(original_lines.size()) + " til " +
                std::to_string(corrected_lines.size()) + ".");

  std::string result(original_rtf);
  // The copied lines are the selected bullets in order: each is looked for after the place
  // of the line before it, never in text already rewritten.
  std::size_t from = 0;
  for (std::size_t i = 0; i < original_lines.size(); ++i) {
    const std::string search = escape_rtf_text(text::trim(original_lines[i]));
    const std::string replacement = escape_rtf_text(text::trim(corrected_lines[i]));
    // An empty search text has no place of its own in the RTF: a blank line that stays
    // blank is left alone, one that gains text cannot be placed.
    if (search.empty() && replacement.empty()) continue;
    const auto marks = map_body_text(result);
    const std::size_t at =
        search.empty() ? std::string::npos
                       : find_in_body_text(result, marks, search, from, has_non_ascii(text::trim(corrected_lines[i])));
    if (at == std::string::npos) return fail("Kunne ikke finde PowerPoint-teksten: " + std::string(original_lines[i]));
    const std::string placed = placed_replacement(result, marks, at, search.size(), replacement);
    result.replace(at, search.size(), placed);
    from = at + placed.size();
  }
  return result;
}

}  // namespace mirvo::pipeline
