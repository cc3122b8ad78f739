// GoogleTest before GTK/Xlib, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/clipboard_rtf.hpp"
#include "platform/clipboard_text.hpp"
#include "platform/linux/gtk_pasteboard.hpp"
#include "shell/plugins.hpp"
#include "support/main_loop.hpp"
#include "support/session_bus.hpp"
#include "support/slow_clipboard_owner.hpp"
#include "support/xvfb.hpp"

namespace mirvo::platform::linux {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

// One X server, session bus and GTK for the test process.
void ensure_desktop() {
  static const bool ready = [] {
    static const test::Xvfb xvfb;
    static const test::SessionBus bus;
    xvfb.export_display();
    return gtk_init_check(nullptr, nullptr);
  }();
  ASSERT_TRUE(ready);
}

struct Outcome {
  bool exited_zero = false;
  std::string output;
};

// Runs a program to its end while the main loop keeps serving the clipboard. With
// `input`, its output is not collected (xclip's copy stays behind with it).
Outcome run(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  const auto flags = static_cast<GSubprocessFlags>(
      (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE : G_SUBPROCESS_FLAGS_STDOUT_PIPE) |
      G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), flags, &error);
  if (!process) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  struct State {
    bool done = false;
    GBytes* out = nullptr;
  };
  // On the heap: a program that never ends leaves it to its late callback.
  auto* state = new State;
  GBytes* in = input ? g_bytes_new(input->data(), input->size()) : nullptr;
  g_subprocess_communicate_async(
      process, in, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &s->out, nullptr, nullptr);
        s->done = true;
      },
      state);
  if (in) g_bytes_unref(in);
  if (!pump_until([&] { return state->done; }, 20s)) {
    g_subprocess_force_exit(process);
    ADD_FAILURE() << argv[0] << " did not end";
    return {};
  }
  Outcome outcome;
  if (state->out) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(state->out, &size));
    outcome.output.assign(bytes ? bytes : "", size);
    g_bytes_unref(state->out);
  }
  delete state;
  outcome.exited_zero = g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  g_object_unref(process);
  return outcome;
}

Window clipboard_owner() {
  Display* d = gdk_x11_get_default_xdisplay();
  return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
}

// Another program takes the clipboard with `bytes` under `target`.
void other_program_copies(const std::string& bytes, const std::string& target = "UTF8_STRING") {
  const Window before = clipboard_owner();
  // xclip stays behind to serve the selection until someone else takes it.
  ASSERT_TRUE(run({"xclip", "-selection", "clipboard", "-t", target, "-i"}, bytes).exited_zero);
  ASSERT_TRUE(pump_until([&] { return clipboard_owner() != before && clipboard_owner() != 0; }));
}

Outcome other_program_pastes(const std::string& target = "UTF8_STRING") {
  return run({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

std::vector<std::string> offered_targets() {
  std::vector<std::string> lines;
  std::istringstream in(other_program_pastes("TARGETS").output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::ranges::find(v, s) != v.end(); }

class GtkClipboardTest : public testing::Test {
 protected:
  void SetUp() override { ensure_desktop(); }
  GtkPasteboardProvider provider;
};

constexpr const char* kRtf = "{\\rtf1\\ansi\\deff0 Hej \\u230?ble\\par }";

TEST_F(GtkClipboardTest, PlainTextBothWays) {
  ASSERT_TRUE(write_clipboard_text(provider, "Hej æøå \U0001F600\nlinje 2"));
  const Outcome pasted = other_program_pastes();
  EXPECT_TRUE(pasted.exited_zero);
  EXPECT_EQ(pasted.output, "Hej æøå \U0001F600\nlinje 2");

  other_program_copies("Fra et andet program ✓");
  EXPECT_EQ(read_clipboard_text(provider).value(), "Fra et andet program ✓");
}

TEST_F(GtkClipboardTest, WritingTextDropsTheRtfFlavour) {
  {
    auto board = provider.general_pasteboard();
    board->clear_contents();
    board->set_string("gammel", PasteboardType::String);
    board->set_data(kRtf, PasteboardType::Rtf);
  }
  ASSERT_TRUE(write_clipboard_text(provider, "ny"));
  const auto targets = offered_targets();
  EXPECT_FALSE(contains(targets, "text/rtf"));
  EXPECT_TRUE(contains(targets, "UTF8_STRING"));
  EXPECT_FALSE(provider.general_pasteboard()->data_for_type(PasteboardType::Rtf));
}

class RtfFromOtherProgram : public GtkClipboardTest, public testing::WithParamInterface<const char*> {};

TEST_P(RtfFromOtherProgram, ReadUnderEachRtfName) {
  // A stray Latin-1 byte stays as it was: the bytes are handed over untouched.
  const std::string rtf = std::string(kRtf) + "\xE6";
  other_program_copies(rtf, GetParam());
  auto board = provider.general_pasteboard();
  EXPECT_EQ(board->data_for_type(PasteboardType::Rtf), rtf);
  EXPECT_FALSE(board->data_for_type(PasteboardType::String));
  EXPECT_EQ(read_clipboard_text(provider).error(),
            "The clipboard contents were not available in the requested format or the clipboard is empty.");
}

INSTANTIATE_TEST_SUITE_P(Names, RtfFromOtherProgram, testing::Values("text/rtf", "text/richtext", "application/rtf"));

TEST_F(GtkClipboardTest, OneOwnershipOffersBothFlavours) {
  {
    auto board = provider.general_pasteboard();
    board->clear_contents();
    EXPECT_TRUE(board->set_string("Hej æble", PasteboardType::String));
    EXPECT_TRUE(board->set_data(kRtf, PasteboardType::Rtf));
  }
  const auto targets = offered_targets();
  for (const char* t :
       {"text/rtf", "text/richtext", "application/rtf", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
    EXPECT_TRUE(contains(targets, t)) << t;
  EXPECT_EQ(other_program_pastes("text/rtf").output, kRtf);
  EXPECT_EQ(other_program_pastes("UTF8_STRING").output, "Hej æble");
  EXPECT_EQ(other_program_pastes("STRING").output,
            "Hej \xE6"
            "ble");  // Latin-1

  // Our own content read back inside the process.
  auto board = provider.general_pasteboard();
  EXPECT_EQ(board->data_for_type(PasteboardType::Rtf), kRtf);
  EXPECT_EQ(board->data_for_type(PasteboardType::String), "Hej æble");
}

TEST_F(GtkClipboardTest, ReadsThroughTheWritingHandleSeeItsWrites) {
  auto board = provider.general_pasteboard();
  board->clear_contents();
  board->set_string("straks", PasteboardType::String);
  EXPECT_EQ(board->data_for_type(PasteboardType::String), "straks");
  EXPECT_FALSE(board->data_for_type(PasteboardType::Rtf));
  board->set_data(kRtf, PasteboardType::Rtf);  // adds to the same content
  EXPECT_TRUE(board->commit());
  EXPECT_EQ(other_program_pastes("text/rtf").output, kRtf);
  EXPECT_EQ(other_program_pastes().output, "straks");
}

TEST_F(GtkClipboardTest, ClearAloneLeavesNothingToPaste) {
  other_program_copies("noget");
  provider.general_pasteboard()->clear_contents();
  auto board = provider.general_pasteboard();
  EXPECT_FALSE(board->data_for_type(PasteboardType::String));
  EXPECT_FALSE(board->data_for_type(PasteboardType::Rtf));
  EXPECT_FALSE(other_program_pastes().exited_zero);
}

TEST_F(GtkClipboardTest, EmptyFlavoursArePresent) {
  {
    auto board = provider.general_pasteboard();
    board->clear_contents();
    board->set_string("", PasteboardType::String);
    board->set_data("", PasteboardType::Rtf);
  }
  auto board = provider.general_pasteboard();
  EXPECT_EQ(board->data_for_type(PasteboardType::Rtf), "");
  EXPECT_EQ(read_clipboard_text(provider).value(), "");
  const Outcome pasted = other_program_pastes("text/rtf");
  EXPECT_TRUE(pasted.exited_zero);
  EXPECT_EQ(pasted.output, "");
}

TEST_F(GtkClipboardTest, Latin1StringFromOtherProgramBecomesUtf8) {
  other_program_copies(
      "\xE6"
      "bler",
      "STRING");
  EXPECT_EQ(read_clipboard_text(provider).value(), "æbler");
}

TEST_F(GtkClipboardTest, LargeContentBothWays) {
  // Larger than one X request: sent in increments.
  std::string rtf = "{\\rtf1 ";
  while (rtf.size() < 3'000'000) rtf += "abcdefghij\\u230?\\par\n";
  rtf += "}";
  {
    auto board = provider.general_pasteboard();
    board->clear_contents();
    board->set_data(rtf, PasteboardType::Rtf);
  }
  const Outcome pasted = other_program_pastes("text/rtf");
  EXPECT_EQ(pasted.output.size(), rtf.size());
  EXPECT_TRUE(pasted.output == rtf);

  const std::string text(2'000'000, 'x');
  other_program_copies(text);
  const auto read = provider.general_pasteboard()->data_for_type(PasteboardType::String);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), text.size());
}

// A read waits for a slow owner without running the main loop: work that arrives
// meanwhile (a page call, a tray click, a shortcut, a task's answer: each a source of
// the main context) runs only once the read has ended.
TEST_F(GtkClipboardTest, ReadingFromASlowOwnerServesNothingElseMeanwhile) {
  std::vector<std::string> order;
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back("timer");
        return G_SOURCE_REMOVE;
      },
      &order);
  std::atomic<bool> posted = false;
  test::SlowClipboardOwner owner("langsomt svar æ", 300ms, [&] {
    if (posted.exchange(true)) return;
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<std::vector<std::string>*>(data)->push_back("posted during the read");
          return G_SOURCE_REMOVE;
        },
        &order);
  });
  const auto text = read_clipboard_text(provider);
  order.push_back("read ended");
  EXPECT_EQ(text.value(), "langsomt svar æ");
  EXPECT_GE(owner.requests(), 2);  // its targets, then the text
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order.front(), "read ended");
}

// An owner that never answers holds the read for one wait only, not one per flavour.
TEST_F(GtkClipboardTest, OwnerThatNeverAnswersGivesNoText) {
  test::SlowClipboardOwner owner("aldrig", std::chrono::minutes(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_clipboard_text(provider).error(),
            "The clipboard contents were not available in the requested format or the clipboard is empty.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
  EXPECT_EQ(owner.requests(), 1);
}

// Targets that name no atom are the owner's fault: the text is still read.
TEST_F(GtkClipboardTest, TargetsNamingNoAtomAreSurvived) {
  test::SlowClipboardOwner owner("trods alt", 0ms, {}, true);
  EXPECT_EQ(read_clipboard_text(provider).value(), "trods alt");
}

// Runs `work` as GTK's handling of an event dated X server time 1, so that GTK
// offers that time when it takes the clipboard.
void during_an_old_event(const std::function<void()>& work) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  g_signal_connect(window, "property-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     (*static_cast<const std::function<void()>*>(data))();
                     return TRUE;
                   }),
                   const_cast<std::function<void()>*>(&work));
  GdkEvent* old = gdk_event_new(GDK_PROPERTY_NOTIFY);
  old->property.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  old->property.atom = gdk_atom_intern_static_string("WM_NAME");
  old->property.state = GDK_PROPERTY_NEW_VALUE;
  old->property.time = 1;
  gtk_main_do_event(old);
  gdk_event_free(old);
  gtk_widget_destroy(window);
}

// The X server ignores a selection ownership dated before the clipboard's last
// change: the plugin's write then fails, and the other program keeps the clipboard.
TEST_F(GtkClipboardTest, PluginWriteFailsWhenTheServerRefusesTheOwnership) {
  auto shared = std::make_shared<GtkPasteboardProvider>();
  shell::ClipboardPlugin plugin(shared);
  ASSERT_TRUE(write_clipboard_text(*shared, "vores"));  // GTK now remembers a time
  other_program_copies("fremmed");

  std::vector<Result<nlohmann::json>> answers;
  during_an_old_event([&] {
    shell::Invocation call("plugin:clipboard-manager|write_text", {{"text", "ny"}}, {"main", "mirvo://localhost"},
                           [&](Result<nlohmann::json> r) { answers.push_back(std::move(r)); });
    EXPECT_TRUE(plugin.handle("write_text", call));
  });
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0]);
  EXPECT_EQ(answers[0].error(), std::string(kClipboardErrorPrefix) + std::string(kClipboardWriteRefused));
  EXPECT_EQ(other_program_pastes().output, "fremmed");
  EXPECT_EQ(read_clipboard_text(provider).value(), "fremmed");

  // Outside that old event the same write is taken.
  shell::Invocation again("plugin:clipboard-manager|write_text", {{"text", "ny"}}, {"main", "mirvo://localhost"},
                          [&](Result<nlohmann::json> r) { answers.push_back(std::move(r)); });
  EXPECT_TRUE(plugin.handle("write_text", again));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1]);
  EXPECT_EQ(other_program_pastes().output, "ny");
}

// The rich-text writers answer the same refusal: the paste that follows would
// otherwise put the other program's text in place of the correction.
TEST_F(GtkClipboardTest, RichTextWritesFailWhenTheServerRefusesTheOwnership) {
  ASSERT_TRUE(write_clipboard_text(provider, "vores"));  // GTK now remembers a time
  other_program_copies("fremmed");

  Result<void> bullet, paragraph;
  during_an_old_event([&] {
    bullet = pipeline::write_clipboard_rtf(provider, "{\\rtf1 ny}", "ny");
    paragraph = pipeline::write_corrected_rtf(provider, "ny", true);
  });
  for (const Result<void>* written : {&bullet, &paragraph}) {
    ASSERT_FALSE(*written);
    EXPECT_EQ(written->error(), std::string(kClipboardErrorPrefix) + std::string(kClipboardWriteRefused));
  }
  EXPECT_EQ(other_program_pastes().output, "fremmed");

  ASSERT_TRUE(pipeline::write_corrected_rtf(provider, "ny", true));
  EXPECT_EQ(other_program_pastes().output, "ny");
}

}  // namespace
}  // namespace mirvo::platform::linux
