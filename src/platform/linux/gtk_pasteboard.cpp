#include "platform/linux/gtk_pasteboard.hpp"

#include <gtk/gtk.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::platform {

namespace {

constexpr std::array<const char*, 3> kRtfTargets = {"text/rtf", "text/richtext", "application/rtf"};

enum class Encoding { Utf8, Latin1 };
struct TextTarget {
  const char* name;
  Encoding encoding;
};
constexpr std::array<TextTarget, 4> kTextReadTargets = {{
    {"UTF8_STRING", Encoding::Utf8},
    {"text/plain;charset=utf-8", Encoding::Utf8},
    {"STRING", Encoding::Latin1},
    {"text/plain", Encoding::Utf8},
}};
constexpr std::array<TextTarget, 3> kTextOfferTargets = {{
    {"UTF8_STRING", Encoding::Utf8},
    {"text/plain;charset=utf-8", Encoding::Utf8},
    {"STRING", Encoding::Latin1},
}};

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Characters beyond Latin-1 (and invalid bytes) become "?".
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += '?';
      ++p;
      continue;
    }
    out += c <= 0xFF ? static_cast<char>(c) : '?';
    p = g_utf8_next_char(p);
  }
  return out;
}

struct SelectionDataFree {
  void operator()(GtkSelectionData* data) const { gtk_selection_data_free(data); }
};

// The bytes of one target, or nothing when the owner does not give it.
std::optional<std::string> wait_for_target(GtkClipboard* clipboard, const char* target) {
  std::unique_ptr<GtkSelectionData, SelectionDataFree> data(
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(target)));
  if (!data) return std::nullopt;
  const gint length = gtk_selection_data_get_length(data.get());
  if (length < 0) return std::nullopt;
  const guchar* bytes = gtk_selection_data_get_data(data.get());
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// The names of the targets that the clipboard's owner offers; nothing when the
// owner does not say (then each candidate is asked for in turn).
std::optional<std::vector<std::string>> offered_targets(GtkClipboard* clipboard) {
  GdkAtom* atoms = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) return std::nullopt;
  std::vector<std::string> names;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    names.emplace_back(name);
    g_free(name);
  }
  g_free(atoms);
  return names;
}

bool offers(const std::optional<std::vector<std::string>>& targets, std::string_view name) {
  if (!targets) return true;
  for (const std::string& t : *targets)
    if (t == name) return true;
  return false;
}

// What one ownership offers; owned by GTK from set_with_data until its clear callback.
struct Offer {
  std::optional<std::string> rtf;
  std::optional<std::string> text;
};

enum TargetInfo : guint { kInfoRtf, kInfoUtf8, kInfoLatin1 };

void offer_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer user_data) {
  const auto* offer = static_cast<const Offer*>(user_data);
  std::string latin1;
  const std::string* bytes = nullptr;
  switch (info) {
    case kInfoRtf:
      if (offer->rtf) bytes = &*offer->rtf;
      break;
    case kInfoUtf8:
      if (offer->text) bytes = &*offer->text;
      break;
    case kInfoLatin1:
      if (offer->text) {
        latin1 = utf8_to_latin1(*offer->text);
        bytes = &latin1;
      }
      break;
    default:
      break;
  }
  if (!bytes) return;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes->data()), static_cast<gint>(bytes->size()));
}

void offer_clear(GtkClipboard*, gpointer user_data) { delete static_cast<Offer*>(user_data); }

class GtkPasteboard final : public Pasteboard {
 public:
  explicit GtkPasteboard(GtkClipboard* clipboard) : clipboard_(clipboard) {}
  ~GtkPasteboard() override { commit(); }
  GtkPasteboard(const GtkPasteboard&) = delete;
  GtkPasteboard& operator=(const GtkPasteboard&) = delete;

  std::optional<std::string> data_for_type(PasteboardType type) override {
    commit();
    const auto targets = offered_targets(clipboard_);
    if (type == PasteboardType::Rtf) {
      for (const char* name : kRtfTargets)
        if (offers(targets, name))
          if (auto bytes = wait_for_target(clipboard_, name)) return bytes;
      return std::nullopt;
    }
    for (const TextTarget& t : kTextReadTargets) {
      if (!offers(targets, t.name)) continue;
      if (auto bytes = wait_for_target(clipboard_, t.name))
        return t.encoding == Encoding::Latin1 ? latin1_to_utf8(*bytes) : std::move(*bytes);
    }
    return std::nullopt;
  }

  void clear_contents() override {
    staged_ = Offer{};
    pending_ = true;
  }

  bool set_string(std::string_view text, PasteboardType type) override { return stage(text, type); }
  bool set_data(std::string_view bytes, PasteboardType type) override { return stage(bytes, type); }

  bool commit() override {
    if (!pending_) return published_;
    pending_ = false;
    published_ = publish();
    return published_;
  }

 private:
  bool stage(std::string_view bytes, PasteboardType type) {
    (type == PasteboardType::Rtf ? staged_.rtf : staged_.text) = std::string(bytes);
    pending_ = true;
    return true;
  }

  bool publish() {
    std::vector<GtkTargetEntry> entries;
    const auto add = [&](const char* name, guint info) {
      entries.push_back(GtkTargetEntry{const_cast<gchar*>(name), 0, info});
    };
    if (staged_.rtf)
      for (const char* name : kRtfTargets) add(name, kInfoRtf);
    if (staged_.text)
      for (const TextTarget& t : kTextOfferTargets) add(t.name, t.encoding == Encoding::Utf8 ? kInfoUtf8 : kInfoLatin1);

    auto* offer = new Offer(staged_);
    // An ownership that offers nothing still needs a (non-null) target table.
    static constexpr GtkTargetEntry kNoTargets[1] = {};
    const GtkTargetEntry* table = entries.empty() ? kNoTargets : entries.data();
    if (!gtk_clipboard_set_with_data(clipboard_, table, static_cast<guint>(entries.size()), offer_get, offer_clear,
                                     offer)) {
      delete offer;
      return false;
    }
    if (!entries.empty()) gtk_clipboard_set_can_store(clipboard_, entries.data(), static_cast<gint>(entries.size()));
    return true;
  }

  GtkClipboard* clipboard_;
  Offer staged_;
  bool pending_ = false;
  bool published_ = true;
};

}  // namespace

std::unique_ptr<Pasteboard> GtkPasteboardProvider::general_pasteboard() {
  return std::make_unique<GtkPasteboard>(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

}  // namespace mirvo::platform
