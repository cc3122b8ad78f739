#pragma once
// Keyboard accelerators as texts such as "CommandOrControl+Shift+R".
//
// Syntax: the text is split at "+"; each part is trimmed of white space and
// upper-cased, so case and spaces around the parts do not matter. Modifier words
// come first, exactly one key comes last.
//   SHIFT                                   Shift
//   CONTROL, CTRL                           Control
//   ALT, OPTION                             Alt
//   SUPER, COMMAND, CMD                     Super (the Command key on macOS)
//   COMMANDORCONTROL, COMMANDORCTRL,
//   CMDORCONTROL, CMDORCTRL                 Control on Linux, Command on macOS
// A modifier named twice counts once. Keys: letters A-Z (also written KEYA),
// digits 0-9 (also DIGIT0), F1-F24, and the named keys of key_names() below.
//
// Canonical text (the `shortcut` field of shortcut events): the lower-case
// modifier names in the fixed order shift, control, alt, super, then the key's
// name, joined by "+": "shift+control+KeyR" on Linux, "shift+super+KeyR" on macOS.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace mirvo::platform {

enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

// Which key "CommandOrControl" stands for.
enum class AcceleratorOs { Linux, MacOs };

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // the key's name: "KeyR", "Digit1", "F5", "Space"...

  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text. Errors name the problem, e.g.
// Invalid accelerator "Ctrl+Shift": it has no key after the modifiers
Result<Accelerator> parse_accelerator(std::string_view text, AcceleratorOs os = AcceleratorOs::Linux);

// "shift+control+KeyR".
std::string canonical_text(const Accelerator& accelerator);

// A number that identifies the shortcut, the same for every registration of the
// same combination (a 32-bit FNV-1a hash of the canonical text).
std::uint32_t shortcut_id(const Accelerator& accelerator);

// The named keys beyond letters, digits and F1-F24: the accepted upper-case
// spellings and the key's name.
struct NamedKey {
  std::string_view spelling;  // upper-case, as accepted in the text
  std::string_view name;      // the key's name
};
std::span<const NamedKey> key_names();

}  // namespace mirvo::platform
