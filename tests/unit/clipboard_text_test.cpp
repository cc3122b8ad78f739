/*
 * Tests read_clipboard_text and write_clipboard_text against MemoryPasteboard. Reads take only the
 * plain String flavour, replace invalid UTF-8, and treat an empty string as text. Writes leave the
 * plain text as the only entry. The two refusal modes differ: refused sets leave the board
 * cleared, while a refused commit leaves the earlier contents.
 */
#include "platform/clipboard_text.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/memory/memory_pasteboard.hpp"

namespace mirvo::platform {
namespace {
using memory::MemoryPasteboard;

// Returned when there is no String flavour, even if an RTF entry is present.
constexpr const char* kEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

class ClipboardText : public testing::Test {
 protected:
  MemoryPasteboard provider;
};

TEST_F(ClipboardText, ReadsThePlainTextFlavourOnly) {
  provider.put(PasteboardType::Rtf, "{\\rtf1 rich}");
  EXPECT_EQ(read_clipboard_text(provider).error(), kEmpty);
  provider.put(PasteboardType::String, "hej verden");
  EXPECT_EQ(read_clipboard_text(provider).value(), "hej verden");
}

// A present but empty String flavour succeeds with "" instead of returning the kEmpty error.
TEST_F(ClipboardText, EmptyStringIsTextNotAbsence) {
  provider.put(PasteboardType::String, "");
  const auto text = read_clipboard_text(provider);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

TEST_F(ClipboardText, InvalidUtf8IsReplaced) {
  provider.put(PasteboardType::String,
               "a\xE6"
               "b");
  EXPECT_EQ(read_clipboard_text(provider).value(),
            "a\uFFFD"
            "b");
}

TEST_F(ClipboardText, WriteLeavesOnlyThePlainText) {
  provider.put(PasteboardType::Rtf, "{\\rtf1 old}");
  provider.put(PasteboardType::String, "old");
  ASSERT_TRUE(write_clipboard_text(provider, "ny tekst æøå"));
  // The old RTF entry is gone, so the write clears the board before setting the string.
  EXPECT_EQ(provider.contents(), (std::map<PasteboardType, std::string>{{PasteboardType::String, "ny tekst æøå"}}));
}

TEST_F(ClipboardText, RefusedWriteFailsAndLeavesTheBoardCleared) {
  provider.put(PasteboardType::Rtf, "{\\rtf1 old}");
  provider.refuse_sets(true);
  const auto r = write_clipboard_text(provider, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown error while interacting with the clipboard: the clipboard did not take the text");
  // The clear has already happened when the set is refused, so nothing is left.
  EXPECT_TRUE(provider.contents().empty());
}

TEST_F(ClipboardText, RefusedPublicationFailsAndTheEarlierContentStays) {
  provider.put(PasteboardType::String, "gammel");
  provider.refuse_commits(true);
  const auto r = write_clipboard_text(provider, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown error while interacting with the clipboard: the clipboard did not take the text");
  // With the commit refused, the earlier String entry is what remains.
  EXPECT_EQ(provider.contents(), (std::map<PasteboardType, std::string>{{PasteboardType::String, "gammel"}}));
}

}  // namespace
}  // namespace mirvo::platform
