#include "platform/clipboard_text.hpp"

#include <gtest/gtest.h>

#include <map>

namespace mirvo::platform {
namespace {

// A pasteboard kept in a map; writes take effect at once.
struct Board {
  std::map<PasteboardType, std::string> items;
  bool refuse_set = false;
  bool refuse_commit = false;
};

class MapPasteboard : public Pasteboard {
 public:
  explicit MapPasteboard(Board& board) : board_(board) {}
  std::optional<std::string> data_for_type(PasteboardType type) override {
    const auto it = board_.items.find(type);
    if (it == board_.items.end()) return std::nullopt;
    return it->second;
  }
  void clear_contents() override { board_.items.clear(); }
  bool set_string(std::string_view text, PasteboardType type) override { return set_data(text, type); }
  bool set_data(std::string_view bytes, PasteboardType type) override {
    if (board_.refuse_set) return false;
    board_.items[type] = std::string(bytes);
    return true;
  }
  bool commit() override { return !board_.refuse_commit; }

 private:
  Board& board_;
};

class MapProvider : public PasteboardProvider {
 public:
  Board board;
  std::unique_ptr<Pasteboard> general_pasteboard() override { return std::make_unique<MapPasteboard>(board); }
};

constexpr const char* kEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

class ClipboardText : public testing::Test {
 protected:
  MapProvider provider;
};

TEST_F(ClipboardText, ReadsThePlainTextFlavourOnly) {
  provider.board.items[PasteboardType::Rtf] = "{\\rtf1 rich}";
  EXPECT_EQ(read_clipboard_text(provider).error(), kEmpty);
  provider.board.items[PasteboardType::String] = "hej verden";
  EXPECT_EQ(read_clipboard_text(provider).value(), "hej verden");
}

TEST_F(ClipboardText, EmptyStringIsTextNotAbsence) {
  provider.board.items[PasteboardType::String] = "";
  const auto text = read_clipboard_text(provider);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

TEST_F(ClipboardText, InvalidUtf8IsReplaced) {
  provider.board.items[PasteboardType::String] = "a\xE6" "b";
  EXPECT_EQ(read_clipboard_text(provider).value(), "a\uFFFD" "b");
}

TEST_F(ClipboardText, WriteLeavesOnlyThePlainText) {
  provider.board.items[PasteboardType::Rtf] = "{\\rtf1 old}";
  provider.board.items[PasteboardType::String] = "old";
  ASSERT_TRUE(write_clipboard_text(provider, "ny tekst \u00E6\u00F8\u00E5"));
  EXPECT_EQ(provider.board.items, (std::map<PasteboardType, std::string>{{PasteboardType::String, "ny tekst \u00E6\u00F8\u00E5"}}));
}

TEST_F(ClipboardText, RefusedWriteFailsAndLeavesTheBoardCleared) {
  provider.board.items[PasteboardType::Rtf] = "{\\rtf1 old}";
  provider.board.refuse_set = true;
  const auto r = write_clipboard_text(provider, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown error while interacting with the clipboard: the clipboard did not take the text");
  EXPECT_TRUE(provider.board.items.empty());
}

TEST_F(ClipboardText, RefusedPublicationFailsToo) {
  provider.board.refuse_commit = true;
  const auto r = write_clipboard_text(provider, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Unknown error while interacting with the clipboard: "));
}

}  // namespace
}  // namespace mirvo::platform
