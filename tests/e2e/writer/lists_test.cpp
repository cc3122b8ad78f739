// Lists and paragraphs in LibreOffice Writer, corrected in place by the whole program:
// Debian's Writer under the test's X server, driven over UNO (writer_driver.py) to make a
// document and mark list items, or to place the cursor for a marking made with keystrokes
// as the user makes it; the shortcut pressed as the user would; each paragraph's text and
// number or bullet read back from Writer afterwards.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/service/scene.hpp"
#include "support/clipboard_manager.hpp"
#include "support/scoped_env.hpp"

using namespace mirvo::test;
using namespace mirvo::test::e2e;

namespace {

// A loopback port that nothing listens on just now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The interfaces that Debian's LibreOffice has for a desktop: its own plain X11 one
// (gen), GTK 3 (GNOME, Xfce, MATE, Cinnamon) and KDE Frameworks 5 (Plasma).
const std::vector<std::string> kInterfaces = {"gen", "gtk3", "kf5"};

// Writer on the test's display with the interface `vcl` (whatever the machine has
// installed), listening for UNO on a port of its own, with a profile in a temporary
// folder. It runs in a process group of its own (soffice starts the office as a child),
// which goes as a whole at the end. Nothing of the document is kept: no need to ask the
// office to end.
class Writer {
 public:
  explicit Writer(const std::string& vcl)
      : port_(std::to_string(free_port())),
        office_({"soffice", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                 "-env:UserInstallation=file://" + profile_.path().string(),
                 "--accept=socket,host=127.0.0.1,port=" + port_ + ";urp;"},
                {.env = {{"SAL_USE_VCLPLUGIN", vcl}}, .grace = 0ms}) {}

  ProbeResult driver(std::vector<std::string> args) const {
    args.insert(args.begin(), port_);
    return run_python(std::string(MIRVO_SOURCE_DIR) + "/tests/e2e/writer/writer_driver.py", args);
  }

  // Whether the office has loaded the interface `vcl` (libvclplug_<vcl>lo.so).
  bool loaded(const std::string& vcl) const {
    const std::string library = "/libvclplug_" + vcl + "lo.so";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos || getpgid(std::stoi(pid)) != office_.pid())
        continue;
      std::istringstream maps(read_file(entry.path() / "maps"));
      for (std::string line; std::getline(maps, line);)
        if (line.ends_with(library)) return true;
    }
    return false;
  }

  // Runs a driver command that sets up a document ("make", "open") and checks that Writer
  // answered "ready" with the interface `vcl` loaded.
  testing::AssertionResult ready(std::vector<std::string> command, const std::string& vcl) const {
    const auto answer = driver(std::move(command));
    if (answer.output != "ready\n")
      return testing::AssertionFailure() << "no \"ready\" from the driver (" << answer.status << "): " << answer.output
                                         << answer.error;
    if (!loaded(vcl)) return testing::AssertionFailure() << "Writer has not loaded the interface " << vcl;
    return testing::AssertionSuccess();
  }

  // Each paragraph as [text, label], or null when Writer does not answer.
  nlohmann::json paragraphs() const {
    const auto answer = driver({"paragraphs"});
    if (answer.status != 0) return nullptr;
    return nlohmann::json::parse(answer.output, nullptr, false);
  }

 private:
  TempDir profile_;
  std::string port_;
  ChildProcess office_;
};

struct ListCase {
  std::string name;
  nlohmann::json document;  // [[text, list style or ""], ...]
  int first, last;          // the marked paragraphs
  std::string how;          // "", "mark" (the last one's paragraph mark too) or "backward" (the same, upwards)
  std::string sent;         // what the service receives
  std::string answer;       // what it answers
  nlohmann::json after;     // [[text, label], ...]
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class WriterListTest : public ::testing::TestWithParam<std::tuple<ListCase, std::string>> {
 protected:
  Desktop desktop;
};

TEST_P(WriterListTest, MarkedItemsAreCorrectedAndKeepTheirNumbersOrBullets) {
  const auto& [c, vcl] = GetParam();
  auto service = start_service({{"/correct", corrected(c.answer)}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Writer writer(vcl);
  std::vector<std::string> make = {"make", c.document.dump(), std::to_string(c.first), std::to_string(c.last)};
  if (!c.how.empty()) make.push_back(c.how);
  ASSERT_TRUE(writer.ready(make, vcl));

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(scene.log_has("Word list: replacing selection directly in Word", 20s))
      << testing::PrintToString(scene.log());
  EXPECT_TRUE(eventually([&] { return writer.paragraphs() == c.after; }, 15s)) << writer.paragraphs().dump();
  EXPECT_TRUE(tray_shows(kReady)) << testing::PrintToString(scene.log());
  EXPECT_EQ(scene.log_count("Selection is Word list: true"), 1u);

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"language", "da"}, {"text", c.sent}}));
}

// Rows of two texts, written as JSON: braces would make them objects.
nlohmann::json rows(const char* json) { return nlohmann::json::parse(json); }

const nlohmann::json kNumbered =
    rows(R"([["Før listen", ""], ["hunn", "Numbering 123"], ["gåt", "Numbering 123"], ["Efter listen", ""]])");
const nlohmann::json kBulleted =
    rows(R"([["Før listen", ""], ["hunn", "List 1"], ["gåt", "List 1"], ["Efter listen", ""]])");

INSTANTIATE_TEST_SUITE_P(
    Lists, WriterListTest,
    ::testing::Combine(
        ::testing::Values(
            ListCase{"NumberedItems", kNumbered, 1, 2, "", "hunn\ngåt", "hund\ngås",
                     rows(R"([["Før listen", ""], ["hund", "1."], ["gås", "2."], ["Efter listen", ""]])")},
            ListCase{"BulletedItemsWithTheirParagraphMark", kBulleted, 1, 2, "mark", "hunn\ngåt\n", "hund\ngås\n",
                     rows(R"([["Før listen", ""], ["hund", "•"], ["gås", "•"], ["Efter listen", ""]])")},
            ListCase{"ItemsInTheMiddleOfAList",
                     rows(R"([["en", "Numbering 123"], ["hunn", "Numbering 123"], ["gåt", "Numbering 123"],
                          ["fire", "Numbering 123"]])"),
                     1, 2, "", "hunn\ngåt", "hund\ngås",
                     rows(R"([["en", "1."], ["hund", "2."], ["gås", "3."], ["fire", "4."]])")}),
        ::testing::ValuesIn(kInterfaces)),
    [](const ::testing::TestParamInfo<std::tuple<ListCase, std::string>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
    });

class WriterBackwardTest : public ::testing::TestWithParam<std::string> {
 protected:
  Desktop desktop;
};

// Marked from below the list up to its first item: leaving the last paragraph mark out
// cannot be done by a keystroke, so nothing is replaced and the tray says so.
TEST_P(WriterBackwardTest, ItemsMarkedBackwardsThroughTheMarkStayAsTheyWere) {
  const std::string& vcl = GetParam();
  auto service = start_service({{"/correct", corrected("hund\ngås\n")}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Writer writer(vcl);
  ASSERT_TRUE(writer.ready({"make", kBulleted.dump(), "1", "2", "backward"}, vcl));
  const auto before = writer.paragraphs();
  ASSERT_EQ(before, rows(R"([["Før listen", ""], ["hunn", "•"], ["gåt", "•"], ["Efter listen", ""]])"));

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  EXPECT_TRUE(tray_shows("⚠ Mirvo kunne ikke erstatte teksten i Word")) << testing::PrintToString(scene.log());
  EXPECT_TRUE(scene.log_has("Shortcut error: Word kunne ikke erstatte den markerede tekst."))
      << testing::PrintToString(scene.log());
  EXPECT_EQ(writer.paragraphs(), before);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, WriterBackwardTest, ::testing::ValuesIn(kInterfaces),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Types `keys` (keysym names, each with Shift held) through XTest, as the keyboard would,
// into the window that has the focus.
void type_with_shift(const std::vector<std::string>& keys) {
  XClient client;
  if (!client) throw std::runtime_error("no display");
  Display* d = client.get();
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (const auto& name : keys) {
    const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, shift, False, CurrentTime);
  }
  XSync(d, False);
}

struct KeyboardCase {
  std::string name;
  nlohmann::json document;        // [[text, list style or ""], ...]
  int paragraph, offset;          // where the cursor stands before the marking
  std::vector<std::string> keys;  // each typed with Shift held
  std::string marked;             // Writer's string of the marking (paragraph marks as LF, no labels)
  std::string sent;               // what the service receives
  std::string answer;             // what it answers
  std::string route;              // the log line of the route taken
  nlohmann::json after;           // [[text, label], ...]
  std::string tray = kReady;      // the tray's status line at the end
};

void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }

class WriterKeyboardTest : public ::testing::TestWithParam<std::tuple<KeyboardCase, std::string>> {
 protected:
  Desktop desktop;
};

// The user marks with the keyboard (Shift+Down from a line's start, Shift+End, from inside
// an item, through the last mark) and presses the shortcut: the marked text is corrected in
// place, and every paragraph and item keeps its place, its mark and its label; or, where
// that cannot be done, the tray says so and the document stays as it was.
TEST_P(WriterKeyboardTest, KeyboardMarkingsAreCorrectedInPlace) {
  const auto& [c, vcl] = GetParam();
  auto service = start_service({{"/correct", corrected(c.answer)}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Writer writer(vcl);
  ASSERT_TRUE(writer.ready({"open", c.document.dump(), std::to_string(c.paragraph), std::to_string(c.offset)}, vcl));
  const auto marking = [&] {
    const auto answer = writer.driver({"selection"});
    return answer.status == 0 ? nlohmann::json::parse(answer.output, nullptr, false) : nlohmann::json();
  };
  // Keys typed before the window has the focus go elsewhere and mark nothing: type again.
  for (int attempt = 0; attempt < 5 && marking() != c.marked; ++attempt) {
    ASSERT_EQ(marking(), "") << "the keys marked something else";
    type_with_shift(c.keys);
    eventually([&] { return marking() != ""; }, 5s);
  }
  ASSERT_EQ(marking(), c.marked);

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  EXPECT_TRUE(scene.log_has(c.route, 20s)) << testing::PrintToString(scene.log());
  EXPECT_TRUE(tray_shows(c.tray)) << testing::PrintToString(scene.log());
  EXPECT_TRUE(eventually([&] { return writer.paragraphs() == c.after; }, 15s)) << writer.paragraphs().dump();

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"language", "da"}, {"text", c.sent}}));
}

const std::string kParagraphRoute = "Selection ends with paragraph: true";
const std::string kListRoute = "Word list: replacing selection directly in Word";

const nlohmann::json kTwoParagraphs = rows(R"([["Min hunn er gåt.", ""], ["Slut her.", ""]])");
const nlohmann::json kFourItems = rows(
    R"([["Min hunn", "Numbering 123"], ["Det er gåt", "Numbering 123"], ["Jeg skrivr", "Numbering 123"],
        ["nogn ord", "Numbering 123"]])");

INSTANTIATE_TEST_SUITE_P(
    Markings, WriterKeyboardTest,
    ::testing::Combine(
        ::testing::Values(
            KeyboardCase{"ParagraphThroughItsMark",
                         kTwoParagraphs,
                         0,
                         0,
                         {"Down"},
                         "Min hunn er gåt.\n",
                         "Min hunn er gåt.\n",
                         "Min hund er godt.\n",
                         kParagraphRoute,
                         rows(R"([["Min hund er godt.", ""], ["Slut her.", ""]])")},
            KeyboardCase{"TwoParagraphsThroughTheSecondsMark",
                         rows(R"([["Min hunn er gåt.", ""], ["Jeg skrivr nogn ord.", ""], ["Slut her.", ""]])"),
                         0,
                         0,
                         {"Down", "Down"},
                         "Min hunn er gåt.\nJeg skrivr nogn ord.\n",
                         "Min hunn er gåt.\nJeg skrivr nogn ord.\n",
                         "Min hund er godt.\nJeg skriver nogle ord.\n",
                         kParagraphRoute,
                         rows(R"([["Min hund er godt.", ""], ["Jeg skriver nogle ord.", ""], ["Slut her.", ""]])")},
            KeyboardCase{"ParagraphToItsLineEnd",
                         kTwoParagraphs,
                         0,
                         0,
                         {"End"},
                         "Min hunn er gåt.",
                         "Min hunn er gåt.",
                         "Min hund er godt.",
                         "Selection ends with paragraph: false",
                         rows(R"([["Min hund er godt.", ""], ["Slut her.", ""]])")},
            KeyboardCase{"ItemsThroughTheLastItemsMark",
                         kFourItems,
                         1,
                         0,
                         {"Down", "Down"},
                         "Det er gåt\nJeg skrivr\n",
                         "Det er gåt\nJeg skrivr\n",
                         "Det er godt\nJeg skriver\n",
                         kListRoute,
                         rows(R"([["Min hunn", "1."], ["Det er godt", "2."], ["Jeg skriver", "3."],
                                  ["nogn ord", "4."]])")},
            KeyboardCase{"FromInsideTheFirstItemIntoTheNext",
                         kFourItems,
                         0,
                         4,
                         {"Down", "End"},
                         "hunn\nDet er gåt",
                         "hunn\nDet er gåt",
                         "hund\nDet er godt",
                         kListRoute,
                         rows(R"([["Min hund", "1."], ["Det er godt", "2."], ["Jeg skrivr", "3."],
                                  ["nogn ord", "4."]])")},
            KeyboardCase{"FromInsideAnItemThroughTheNextOnesMark",
                         kFourItems,
                         0,
                         4,
                         {"Down", "Down", "Home"},
                         "hunn\nDet er gåt\n",
                         "hunn\nDet er gåt\n",
                         "hund\nDet er godt\n",
                         kListRoute,
                         rows(R"([["Min hund", "1."], ["Det er godt", "2."], ["Jeg skrivr", "3."],
                                  ["nogn ord", "4."]])")},
            KeyboardCase{"ParagraphThroughItsMarkBeforeAList",
                         rows(R"([["Min hunn er gåt.", ""], ["hunn", "List 1"], ["gåt", "List 1"]])"),
                         0,
                         0,
                         {"Down"},
                         "Min hunn er gåt.\n",
                         "Min hunn er gåt.\n",
                         "Min hund er godt.\n",
                         kListRoute,
                         rows(R"([["Min hund er godt.", ""], ["hunn", "•"], ["gåt", "•"]])")},
            // Shift+Left would grow such a marking at its start: nothing is replaced.
            KeyboardCase{"ItemsMarkedUpwardsFromTheStartOfTheNext",
                         kFourItems,
                         3,
                         0,
                         {"Up", "Up"},
                         "Det er gåt\nJeg skrivr\n",
                         "Det er gåt\nJeg skrivr\n",
                         "Det er godt\nJeg skriver\n",
                         "Shortcut error: Word kunne ikke erstatte den markerede tekst.",
                         rows(R"([["Min hunn", "1."], ["Det er gåt", "2."], ["Jeg skrivr", "3."],
                                  ["nogn ord", "4."]])"),
                         "⚠ Mirvo kunne ikke erstatte teksten i Word"},
            KeyboardCase{"FromInsideTheSecondItemIntoTheNext",
                         kFourItems,
                         1,
                         7,
                         {"Down", "End"},
                         "gåt\nJeg skrivr",
                         "gåt\nJeg skrivr",
                         "godt\nJeg skriver",
                         kListRoute,
                         rows(R"([["Min hunn", "1."], ["Det er godt", "2."], ["Jeg skriver", "3."],
                                  ["nogn ord", "4."]])")}),
        ::testing::ValuesIn(kInterfaces)),
    [](const ::testing::TestParamInfo<std::tuple<KeyboardCase, std::string>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
    });

// Beside a clipboard manager, which asks the clipboard's owner for its text again and
// again (parcellite every 500 ms, copyq several times after each change of hands), only
// Writer's own request for the text is its paste: marked items are corrected as without
// one, and items that Writer cannot change (a write-protected section) are reported as
// not replaced, with the document as it was.
struct ManagedCase {
  std::string manager;  // "none", or the clipboard manager that runs
  std::string vcl;
  bool write_protected;
};

void PrintTo(const ManagedCase& c, std::ostream* os) { *os << c.manager << " " << c.vcl; }

class WriterBesideAClipboardManagerTest : public ::testing::TestWithParam<ManagedCase> {
 protected:
  Desktop desktop;
};

TEST_P(WriterBesideAClipboardManagerTest, OnlyWritersOwnRequestCountsAsThePaste) {
  const ManagedCase& c = GetParam();
  auto service = start_service({{"/correct", corrected("hund\ngås")}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Writer writer(c.vcl);
  std::vector<std::string> make = {"make", kNumbered.dump(), "1", "2"};
  if (c.write_protected) make.push_back("protected");
  ASSERT_TRUE(writer.ready(make, c.vcl));
  const auto before = writer.paragraphs();
  ASSERT_EQ(before, rows(R"([["Før listen", ""], ["hunn", "1."], ["gåt", "2."], ["Efter listen", ""]])"));
  // The manager comes once the document is open. Opening a document over UNO, Writer's
  // GTK 3 interface asks the clipboard what it offers (for its menu's Paste) from the
  // thread that opens it, in a main loop of that thread's own while its main thread
  // waits; with parcellite asking for the clipboard's text meanwhile, that question is
  // at times never answered (nobody owning the clipboard) and Writer hangs for good.
  // A matter of the opening, not of the paste.
  std::optional<ClipboardManagerProcess> manager;
  if (c.manager != "none") manager.emplace(c.manager);

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(scene.log_has("Word list: replacing selection directly in Word", 20s))
      << testing::PrintToString(scene.log());
  if (c.write_protected) {
    EXPECT_TRUE(tray_shows("⚠ Mirvo kunne ikke erstatte teksten i Word")) << testing::PrintToString(scene.log());
    EXPECT_TRUE(scene.log_has("Shortcut error: Word kunne ikke erstatte den markerede tekst."))
        << testing::PrintToString(scene.log());
    EXPECT_EQ(writer.paragraphs(), before);
  } else {
    EXPECT_TRUE(eventually(
        [&] {
          return writer.paragraphs() == rows(R"([["Før listen", ""], ["hund", "1."],
                                                                       ["gås", "2."], ["Efter listen", ""]])");
        },
        15s))
        << writer.paragraphs().dump();
    EXPECT_TRUE(tray_shows(kReady)) << testing::PrintToString(scene.log());
  }
  EXPECT_EQ(service->requests().size(), 1u);
}

std::vector<ManagedCase> managed_cases() {
  std::vector<ManagedCase> cases;
  for (const std::string& vcl : kInterfaces) {
    cases.push_back({"none", vcl, true});
    for (const std::string& manager : kClipboardManagers) {
      cases.push_back({manager, vcl, true});
      cases.push_back({manager, vcl, false});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Managers, WriterBesideAClipboardManagerTest, ::testing::ValuesIn(managed_cases()),
                         [](const ::testing::TestParamInfo<ManagedCase>& info) {
                           const ManagedCase& c = info.param;
                           return (c.write_protected ? "WriteProtectedItems_" : "NumberedItems_") + c.manager + "_" +
                                  c.vcl;
                         });

// Python's own shutdown after the driver's work sometimes dies of SIGSEGV (the UNO
// bridge's threads still run); here it always does. The driver's answers stand all the same.
TEST_F(WriterListTest, TheDriversAnswersStandWhateverPythonsShutdownDoes) {
  Writer writer("gen");
  TempDir site;
  site.write("sitecustomize.py",
             "import atexit, os, signal\natexit.register(lambda: os.kill(os.getpid(), signal.SIGSEGV))\n");
  ScopedEnv crash_at_exit("PYTHONPATH", site.path().string());
  const auto made = writer.driver({"make", kNumbered.dump(), "1", "2"});
  EXPECT_EQ(made.output, "ready\n");
  EXPECT_EQ(made.status, 0) << made.error;
  const auto read = writer.driver({"paragraphs"});
  EXPECT_EQ(read.status, 0) << read.error;
  EXPECT_EQ(nlohmann::json::parse(read.output, nullptr, false),
            rows(R"([["Før listen", ""], ["hunn", "1."], ["gåt", "2."], ["Efter listen", ""]])"));
}

}  // namespace
