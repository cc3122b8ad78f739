#pragma once
// The system clipboard as the correction pipeline sees it: one handle per
// operation, fetched afresh, released before the operation returns.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::platform {

enum class PasteboardType {
  Rtf,     // rich text (X11: text/rtf, also offered as text/richtext and application/rtf)
  String,  // plain UTF-8 text (X11: UTF8_STRING, text/plain;charset=utf-8)
};

// A handle on the general pasteboard. Writes made through one handle (a clear
// followed by sets) take effect together, at the latest when the handle is
// released: on X11 they become one selection ownership offering every flavour.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // The bytes of the type, or nothing when the pasteboard does not offer it.
  virtual std::optional<std::string> data_for_type(PasteboardType type) = 0;
  virtual void clear_contents() = 0;
  // Both setters answer whether the pasteboard took the value.
  virtual bool set_string(std::string_view text, PasteboardType type) = 0;
  virtual bool set_data(std::string_view bytes, PasteboardType type) = 0;
  // Makes the writes made so far through this handle take effect now (release does
  // the same) and answers whether the system took them. Backends whose writes take
  // effect at once keep this default.
  virtual bool commit() { return true; }
};

// Hands out the general pasteboard, once per operation.
class PasteboardProvider {
 public:
  virtual ~PasteboardProvider() = default;
  virtual std::unique_ptr<Pasteboard> general_pasteboard() = 0;
};

}  // namespace mirvo::platform
