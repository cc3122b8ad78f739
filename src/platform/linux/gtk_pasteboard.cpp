#include "platform/linux/gtk_pasteboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/x11_clipboard_memory.hpp"
#include "platform/linux/x11_clipboard_watch.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_error_trap.hpp"

namespace mirvo::platform::linux {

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

// One read of another program's content (its TARGETS and the flavour, every piece of a
// large answer included) ends within this time and takes at most this many bytes; past
// either bound the owner is asked nothing more and the flavour counts as unreadable. Rich
// text with pictures fits the size many times over.
constexpr auto kReadTime = std::chrono::seconds(5);
constexpr std::size_t kReadBytes = 64 * 1024 * 1024;

// What a local owner answered: the bytes of a target, or the names of TARGETS.
struct LocalAnswer {
  bool answered = false;
  bool abandoned = false;  // nobody waits any more: the late answer frees it
  std::optional<std::string> bytes;
  std::optional<std::vector<std::string>> targets;
};

void take_local_answer(GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
  auto* answer = static_cast<LocalAnswer*>(user_data);
  if (answer->abandoned) {
    delete answer;
    return;
  }
  answer->answered = true;
  if (!data || gtk_selection_data_get_length(data) < 0) return;
  if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("TARGETS")) {
    GdkAtom* atoms = nullptr;
    gint count = 0;
    if (!gtk_selection_data_get_targets(data, &atoms, &count)) return;
    answer->targets.emplace();
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      answer->targets->emplace_back(name);
      g_free(name);
    }
    g_free(atoms);
    return;
  }
  const guchar* bytes = gtk_selection_data_get_data(data);
  answer->bytes.emplace(reinterpret_cast<const char*>(bytes),
                        static_cast<std::size_t>(gtk_selection_data_get_length(data)));
}

// Reads the clipboard without running the main loop, so that nothing else of the
// program (page calls, tray, shortcuts, queued work) runs while a read waits for
// the clipboard's owner. Content of this process is asked of GTK, which answers it
// on the spot; another program's content is read on an X connection of our own,
// everything that one reader asks within one bound (kReadTime, kReadBytes).
class ClipboardReader {
 public:
  explicit ClipboardReader(GtkClipboard* clipboard)
      : clipboard_(clipboard), deadline_(std::chrono::steady_clock::now() + kReadTime) {
    GdkDisplay* display = gtk_clipboard_get_display(clipboard);
    display_ = open_display(gdk_display_get_name(display));
    if (!display_) return;
    Display* d = display_.get();
    errors_.emplace(d);  // what another program sends us cannot end this one
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    selection_ = XInternAtom(d, "CLIPBOARD", False);
    property_ = XInternAtom(d, "MIRVO_CLIPBOARD", False);
    incr_ = XInternAtom(d, "INCR", False);
  }
  ~ClipboardReader() {
    if (display_) XDestroyWindow(display_.get(), window_);
  }
  ClipboardReader(const ClipboardReader&) = delete;
  ClipboardReader& operator=(const ClipboardReader&) = delete;

  // The bytes of one target, or nothing when the owner does not give it.
  std::optional<std::string> bytes(const char* target) {
    if (auto local = ask_locally(target)) return std::move(local->bytes);
    auto reply = convert(target);
    if (!reply) return std::nullopt;
    return std::move(reply->bytes);
  }

  // The names of the targets that the owner offers; nothing when it does not say.
  std::optional<std::vector<std::string>> targets() {
    if (auto local = ask_locally("TARGETS")) return std::move(local->targets);
    auto reply = convert("TARGETS");
    if (!reply || reply->format != 32) return std::nullopt;
    std::vector<Atom> atoms(reply->bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      long value = 0;
      reply->bytes.copy(reinterpret_cast<char*>(&value), sizeof value, i * sizeof value);
      atoms[i] = static_cast<Atom>(value);
    }
    std::vector<std::string> names;
    std::vector<char*> texts(atoms.size(), nullptr);
    if (!atoms.empty() && !XGetAtomNames(display_.get(), atoms.data(), static_cast<int>(atoms.size()), texts.data()))
      return std::nullopt;
    for (char* text : texts) {
      names.emplace_back(text ? text : "");
      if (text) XFree(text);
    }
    return names;
  }

 private:
  struct Reply {
    Atom type = 0;
    int format = 8;
    std::string bytes;  // 32-bit items as C longs, as Xlib hands them out
  };

  // GTK answers a request for content of this process before it returns; the
  // answer is nothing when the owner is another program (or became one meanwhile,
  // when GTK's request is left to end on its own).
  std::optional<LocalAnswer> ask_locally(const char* target) {
    if (!gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard_), GDK_SELECTION_CLIPBOARD))
      return std::nullopt;
    auto* answer = new LocalAnswer;
    gtk_clipboard_request_contents(clipboard_, gdk_atom_intern(target, FALSE), take_local_answer, answer);
    if (!answer->answered) {
      answer->abandoned = true;
      return std::nullopt;
    }
    LocalAnswer out = std::move(*answer);
    delete answer;
    return out;
  }

  std::optional<Reply> convert(const char* target) {
    if (!display_ || given_up_) return std::nullopt;
    Display* d = display_.get();
    XDeleteProperty(d, window_, property_);
    XConvertSelection(d, selection_, XInternAtom(d, target, False), property_, window_, CurrentTime);
    XEvent event;
    if (!wait_for(event,
                  [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; }))
      return std::nullopt;
    if (event.xselection.property == 0) return std::nullopt;  // refused
    auto first = take_property();
    if (!first || first->type != incr_) return first;
    // A large answer comes in pieces: each deletion of the property asks for the next,
    // and an empty piece ends it. Its first word is at least the size of the whole.
    long least = 0;
    if (first->format == 32 && first->bytes.size() >= sizeof least)
      first->bytes.copy(reinterpret_cast<char*>(&least), sizeof least);
    if (least < 0 || static_cast<unsigned long>(least) > bytes_left_) return give_up();
    Reply whole;
    for (;;) {
      if (!wait_for(event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
          }))
        return std::nullopt;
      auto piece = take_property();
      if (!piece) return std::nullopt;
      if (piece->bytes.empty()) return whole;
      whole.type = piece->type;
      whole.format = piece->format;
      whole.bytes += piece->bytes;
    }
  }

  // Reads and deletes the property that answers carry, when it fits what is left of the
  // read's bytes.
  std::optional<Reply> take_property() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Its size first, without taking it.
    if (XGetWindowProperty(display_.get(), window_, property_, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return std::nullopt;
    if (data) XFree(data);
    if (type == 0) return std::nullopt;  // no such property
    if (after > bytes_left_) return give_up();
    bytes_left_ -= after;
    const auto size = static_cast<long>((after + 3) / 4);
    if (XGetWindowProperty(display_.get(), window_, property_, 0, size, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return std::nullopt;
    const std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (type == 0) return std::nullopt;
    if (after > 0) return give_up();  // grown meanwhile, beyond what was counted
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    return Reply{type, format, std::string(reinterpret_cast<const char*>(data), count * unit)};
  }

  // The read is over: the owner is asked nothing more.
  std::nullopt_t give_up() {
    given_up_ = true;
    return std::nullopt;
  }

  // Reads events of our connection until one passes `wanted`, or the read's time is
  // up. Other events of this connection concern nobody else and are dropped.
  bool wait_for(XEvent& event, const std::function<bool(const XEvent&)>& wanted) {
    if (given_up_) return false;
    Display* d = display_.get();
    for (;;) {
      while (XPending(d) > 0) {
        XNextEvent(d, &event);
        if (wanted(event)) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        give_up();
        return false;
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  GtkClipboard* clipboard_;
  DisplayPtr display_;
  std::optional<ErrorTrap> errors_;
  Window window_ = 0;
  Atom selection_ = 0;
  Atom property_ = 0;
  Atom incr_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  unsigned long bytes_left_ = kReadBytes;
  bool given_up_ = false;  // the time is up or the answer outgrew the bytes
};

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
    default: break;
  }
  if (!bytes) return;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes->data()), static_cast<gint>(bytes->size()));
}

void offer_clear(GtkClipboard*, gpointer user_data) { delete static_cast<Offer*>(user_data); }

class GtkPasteboard final : public Pasteboard {
 public:
  GtkPasteboard(GtkClipboard* clipboard, std::shared_ptr<ClipboardMemory> rtf_memory)
      : clipboard_(clipboard), rtf_memory_(std::move(rtf_memory)) {}
  ~GtkPasteboard() override { commit(); }
  GtkPasteboard(const GtkPasteboard&) = delete;
  GtkPasteboard& operator=(const GtkPasteboard&) = delete;

  std::optional<std::string> data_for_type(PasteboardType type) override {
    commit();
    // Another program's RTF is read once for as long as it keeps the clipboard; the
    // program's own content is answered on the spot and never remembered.
    if (type == PasteboardType::Rtf && !owned_here())
      return rtf_memory_->recall_or([&] { return read(PasteboardType::Rtf); });
    return read(type);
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
  // One read of a flavour, bounded as a whole.
  std::optional<std::string> read(PasteboardType type) {
    ClipboardReader reader(clipboard_);
    const auto targets = reader.targets();
    if (type == PasteboardType::Rtf) {
      for (const char* name : kRtfTargets)
        if (offers(targets, name))
          if (auto bytes = reader.bytes(name)) return bytes;
      return std::nullopt;
    }
    for (const TextTarget& t : kTextReadTargets) {
      if (!offers(targets, t.name)) continue;
      if (auto bytes = reader.bytes(t.name))
        return t.encoding == Encoding::Latin1 ? latin1_to_utf8(*bytes) : std::move(*bytes);
    }
    return std::nullopt;
  }

  bool owned_here() const {
    return gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard_), GDK_SELECTION_CLIPBOARD);
  }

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
  std::shared_ptr<ClipboardMemory> rtf_memory_;
  Offer staged_;
  bool pending_ = false;
  bool published_ = true;
};

}  // namespace

GtkPasteboardProvider::GtkPasteboardProvider() : GtkPasteboardProvider(std::make_shared<X11ClipboardWatch>()) {}
GtkPasteboardProvider::GtkPasteboardProvider(std::shared_ptr<ClipboardWatch> watch)
    : rtf_memory_(std::make_shared<ClipboardMemory>(std::move(watch))) {}
GtkPasteboardProvider::~GtkPasteboardProvider() = default;

std::unique_ptr<Pasteboard> GtkPasteboardProvider::general_pasteboard() {
  return std::make_unique<GtkPasteboard>(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), rtf_memory_);
}

}  // namespace mirvo::platform::linux
