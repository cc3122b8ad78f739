// The shortcut pressed with nothing marked, in a program whose copy then leaves the
// clipboard alone (an editor with nothing marked, or a terminal, where Control+C does not
// copy): the clipboard still holds older text, which the user never marked. It is neither
// corrected nor pasted; the tray asks for a marking, as for a blank selection. In the
// project's own text target (copying nothing, as a terminal) and in Mousepad, each alone
// and with a clipboard manager beside it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/service/scene.hpp"
#include "support/clipboard_manager.hpp"
#include "support/rtf_clipboard_owner.hpp"

using namespace mirvo::test;
using namespace mirvo::test::e2e;

namespace {

const std::string kMarkSomething = "⚠ Markér noget tekst og prøv igen";

class NothingMarkedTest : public ::testing::TestWithParam<std::string> {
 protected:
  Desktop desktop;
};

TEST_P(NothingMarkedTest, TheClipboardsOlderTextIsNeitherCorrectedNorPasted) {
  auto service = start_service({{"/correct", corrected("Noget, jeg kopierede før.")}});
  std::optional<ClipboardManagerProcess> manager;
  if (GetParam() != "none") manager.emplace(GetParam());
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  // Copied some time before, by another program that still holds it.
  RtfClipboardOwner earlier("Noget jeg kopierde før", RtfClipboardOwner::whole("{\\rtf1 Noget jeg kopierde f\\'f8r}"));
  Target target("Jeg skriver her.", std::nullopt, false);

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  EXPECT_TRUE(tray_shows(kMarkSomething)) << testing::PrintToString(scene.log());
  EXPECT_TRUE(scene.log_has("Nothing was copied")) << testing::PrintToString(scene.log());
  EXPECT_EQ(target.copies(), 1);
  EXPECT_TRUE(target.pastes().empty());
  EXPECT_EQ(target.text(), "Jeg skriver her.");
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(scene.log_count("Paste started"), 0u);
}

// Debian's Mousepad with a document open and the cursor at its start, nothing marked:
// its copy leaves the clipboard alone. Before the fix its document gained the older text.
TEST_P(NothingMarkedTest, MousepadsDocumentStaysAsItWas) {
  auto service = start_service({{"/correct", corrected("Noget, jeg kopierede før.")}});
  std::optional<ClipboardManagerProcess> manager;
  if (GetParam() != "none") manager.emplace(GetParam());
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  TempDir folder;
  const std::string document = folder.write("brev.txt", "Jeg skriver her.\n").string();
  ChildProcess mousepad({"mousepad", document}, {.grace = 0ms});
  const std::string title = document + " - Mousepad";
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return (window = desktop.visible_window(title)).has_value(); }, 30s));
  {
    XClient client;  // no window manager gives it the focus
    ASSERT_TRUE(client);
    XSetInputFocus(client.get(), *window, RevertToParent, CurrentTime);
  }
  RtfClipboardOwner earlier("Noget jeg kopierde før", RtfClipboardOwner::whole("{\\rtf1 Noget jeg kopierde f\\'f8r}"));

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  EXPECT_TRUE(tray_shows(kMarkSomething)) << testing::PrintToString(scene.log());
  EXPECT_TRUE(scene.log_has("Nothing was copied")) << testing::PrintToString(scene.log());
  EXPECT_TRUE(service->requests().empty());
  // The run is over: a changed document would show in the title by now.
  EXPECT_TRUE(desktop.visible_window(title)) << "the document is unchanged";
  EXPECT_FALSE(desktop.visible_window("*" + title)) << "the document was changed";
}

INSTANTIATE_TEST_SUITE_P(ClipboardManagers, NothingMarkedTest, ::testing::Values("none", "parcellite", "copyq"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
