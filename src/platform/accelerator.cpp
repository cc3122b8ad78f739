/*
 * Turns a typed keyboard shortcut such as "Ctrl+Shift+K" into a modifier bitmask and one key name,
 * and gives it a stable text form and numeric id. Parsing decodes the text, splits it on '+',
 * trims and upper-cases each part, then requires every part but the last to be a modifier and the
 * last to be a key. canonical_text writes the result back in a fixed order, and shortcut_id hashes
 * that text, so different spellings of one shortcut get one id.
 */
#include "platform/accelerator.hpp"

#include <array>
#include <optional>
#include <vector>

#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::platform {

namespace {

// Spellings are compared after upper-casing, so each entry is uppercase or punctuation. Several
// spellings share one name, e.g. "DEL" and "DELETE" both give "Delete".
constexpr std::array<NamedKey, 44> kNamedKeys{{
    {"SPACE", "Space"},
    {"ENTER", "Enter"},
    {"RETURN", "Enter"},
    {"TAB", "Tab"},
    {"ESC", "Escape"},
    {"ESCAPE", "Escape"},
    {"BACKSPACE", "Backspace"},
    {"DELETE", "Delete"},
    {"DEL", "Delete"},
    {"INSERT", "Insert"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PAGEUP", "PageUp"},
    {"PAGEDOWN", "PageDown"},
    {"UP", "ArrowUp"},
    {"ARROWUP", "ArrowUp"},
    {"DOWN", "ArrowDown"},
    {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},
    {"ARROWLEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},
    {"ARROWRIGHT", "ArrowRight"},
    {"-", "Minus"},
    {"MINUS", "Minus"},
    {"=", "Equal"},
    {"EQUAL", "Equal"},
    {",", "Comma"},
    {"COMMA", "Comma"},
    {".", "Period"},
    {"PERIOD", "Period"},
    {"/", "Slash"},
    {"SLASH", "Slash"},
    {";", "Semicolon"},
    {"SEMICOLON", "Semicolon"},
    {"'", "Quote"},
    {"QUOTE", "Quote"},
    {"[", "BracketLeft"},
    {"BRACKETLEFT", "BracketLeft"},
    {"]", "BracketRight"},
    {"BRACKETRIGHT", "BracketRight"},
    {"\\", "Backslash"},
    {"BACKSLASH", "Backslash"},
    {"`", "Backquote"},
    {"BACKQUOTE", "Backquote"},
}};

// Only a to z change, so a non-ASCII letter stays as it is and then matches no modifier or key.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The combined CommandOrControl spellings resolve by platform: Command (super) on macOS, Control
// elsewhere.
std::optional<std::uint8_t> modifier_for(std::string_view word, AcceleratorOs os) {
  if (word == "SHIFT") return kShift;
  if (word == "CONTROL" || word == "CTRL") return kControl;
  if (word == "ALT" || word == "OPTION") return kAlt;
  if (word == "SUPER" || word == "COMMAND" || word == "CMD") return kSuper;
  if (word == "COMMANDORCONTROL" || word == "COMMANDORCTRL" || word == "CMDORCONTROL" || word == "CMDORCTRL")
    return os == AcceleratorOs::MacOs ? kSuper : kControl;
  return std::nullopt;
}

// "A" and "KEYA" both give "KeyA", and "5" and "DIGIT5" both give "Digit5".
std::optional<std::string> key_for(std::string_view word) {
  if (word.size() == 1 && is_upper_letter(word[0])) return "Key" + std::string(word);
  if (word.size() == 1 && is_digit(word[0])) return "Digit" + std::string(word);
  if (word.size() == 4 && word.starts_with("KEY") && is_upper_letter(word[3]))
    return "Key" + std::string(word.substr(3));
  if (word.size() == 6 && word.starts_with("DIGIT") && is_digit(word[5])) return "Digit" + std::string(word.substr(5));
  // Function keys are F1 to F24 with no leading zero: "F24" gives "F24", while "F25", "F0" and
  // "F01" give nothing. A non-digit after F, as in "FX", ends the lookup here.
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'F' && word[1] != '0') {
    int n = 0;
    for (char c : word.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const NamedKey& k : kNamedKeys)
    if (k.spelling == word) return std::string(k.name);
  return std::nullopt;
}

}  // namespace

std::span<const NamedKey> key_names() { return kNamedKeys; }

// The error prefix quotes the decoded text, so every message is valid UTF-8 even when the input
// was not.
Result<Accelerator> parse_accelerator(std::string_view text, AcceleratorOs os) {
  const std::string decoded = utf8::decode_lossy(text);
  const std::string prefix = "Invalid accelerator \"" + decoded + "\": ";
  if (text::trim(decoded).empty()) return fail(prefix + "it is empty");

  // substr(0, npos) takes the remainder as the last part. "Ctrl++" splits into "Ctrl", "" and "",
  // so '+' itself can never be the key.
  std::vector<std::string_view> parts;
  std::string_view rest = decoded;
  for (;;) {
    const std::size_t plus = rest.find('+');
    parts.push_back(text::trim(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }

  Accelerator accelerator;
  // A repeated modifier is ORed in again: "Shift+Shift+A" parses like "Shift+A".
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty()) return fail(prefix + "it has an empty part");
    const std::string word = ascii_upper(part);
    const bool last = i + 1 == parts.size();
    if (const auto modifier = modifier_for(word, os)) {
      if (last) return fail(prefix + "it has no key after the modifiers");
      accelerator.modifiers |= *modifier;
      continue;
    }
    if (!last) {
      return fail(prefix + "\"" + std::string(part) + "\" is not a modifier; only the last part may be a key");
    }
    auto key = key_for(word);
    if (!key) return fail(prefix + "unknown key \"" + std::string(part) + "\"");
    accelerator.key = std::move(*key);
  }
  return accelerator;
}

// The order is fixed whatever the input order: "Ctrl+Shift+K" gives "shift+control+KeyK".
std::string canonical_text(const Accelerator& accelerator) {
  std::string out;
  const auto add = [&](std::uint8_t bit, std::string_view name) {
    if (accelerator.modifiers & bit) {
      out += name;
      out += '+';
    }
  };
  add(kShift, "shift");
  add(kControl, "control");
  add(kAlt, "alt");
  add(kSuper, "super");
  out += accelerator.key;
  return out;
}

// A 32-bit FNV-1a hash over the canonical text, so "shift+ctrl+k" and "Ctrl+Shift+K" get the same
// id.
std::uint32_t shortcut_id(const Accelerator& accelerator) {
  std::uint32_t hash = 2166136261u;
  for (const char c : canonical_text(accelerator)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace mirvo::platform
