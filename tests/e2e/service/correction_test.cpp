// The whole program: marked text in another program, the shortcut, the correction service,
// and the corrected text back in place, by each of the routes, stopped, or failed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>

#include "e2e/service/scene.hpp"
#include "support/rtf_clipboard_owner.hpp"
#include "support/scoped_env.hpp"
#include "support/writer_copies.hpp"

using namespace mirvo::test;
using namespace mirvo::test::e2e;

namespace {

// Each message must begin with the matching expected text, in order, and none is extra.
void expect_log_lines(const std::vector<std::string>& log, const std::vector<std::string>& expected_starts) {
  ASSERT_EQ(log.size(), expected_starts.size()) << testing::PrintToString(log);
  for (std::size_t i = 0; i < log.size(); ++i)
    EXPECT_TRUE(log[i].starts_with(expected_starts[i])) << "line " << i << ": " << log[i];
}

const std::vector<std::string> kRequestLines = {"Correction request started", "[native] correct_text start",
                                                "[native] backend response received", "[native] correct_text done",
                                                "Correction request completed"};

std::vector<std::string> run_lines(const std::string& bullet, const std::string& list, const std::string& paragraph,
                                   const std::vector<std::string>& after_request) {
  std::vector<std::string> lines = {"Shortcut triggered",
                                    "Copy started",
                                    "Copy completed",
                                    "Selection is PowerPoint bullet: " + bullet,
                                    "Selection is Word list: " + list,
                                    "Selection ends with paragraph: " + paragraph};
  lines.insert(lines.end(), kRequestLines.begin(), kRequestLines.end());
  lines.insert(lines.end(), after_request.begin(), after_request.end());
  return lines;
}

nlohmann::json request_json(const HttpsServer& service) {
  const auto requests = service.requests();
  if (requests.size() != 1) return nullptr;
  return nlohmann::json::parse(requests[0].body);
}

class CorrectionTest : public ::testing::Test {
 protected:
  Desktop desktop;
};

// Presses the shortcut until the target holds `corrected`, for a program whose log takes
// no line (so no log line tells when the shortcut is registered).
void correct_without_log(Scene& scene, const Target& target, const std::string& corrected) {
  std::optional<int> ended;
  bool replaced = false;
  for (int attempt = 0; attempt < 15 && !replaced && !ended; ++attempt) {
    press_shortcut();
    replaced = eventually([&] { return target.text() == corrected; }, 3s);
    ended = scene.program().wait(0ms);
  }
  ASSERT_FALSE(ended) << "the program ended with " << *ended;
  EXPECT_TRUE(replaced) << target.text();
}

TEST_F(CorrectionTest, PlainTextIsReplacedByTheCorrectionWhileTheTrayShowsTheWork) {
  auto service = start_service({{"/correct", corrected("Jeg har en hund og en kat.", 2.0)}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  const std::string ready_icon = tray_icon();
  ASSERT_FALSE(ready_icon.empty());
  Target target("Jeg har en hunnd og en kadt.");

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  nlohmann::json working;
  ASSERT_TRUE(eventually([&] { return (working = tray_menu()).size() > 1 && working[0]["label"] == kWorking; }, 10s));
  EXPECT_TRUE(working[1]["enabled"].get<bool>()) << working.dump();
  EXPECT_TRUE(eventually([&] { return tray_icon() != ready_icon; }, 5s)) << "the busy frames show";

  ASSERT_TRUE(eventually([&] { return target.text() == "Jeg har en hund og en kat."; }, 20s)) << target.text();
  EXPECT_TRUE(tray_shows(kReady));
  ASSERT_TRUE(scene.log_has("Paste completed"));
  expect_log_lines(scene.log(), run_lines("false", "false", "false", {"Paste started", "Paste completed"}));

  EXPECT_EQ(request_json(*service), (nlohmann::json{{"language", "da"}, {"text", "Jeg har en hunnd og en kadt."}}));
  const auto pastes = target.pastes();
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_TRUE(pastes[0]["rtf"].is_null()) << pastes[0].dump();
  EXPECT_FALSE(tray_menu()[1]["enabled"].get<bool>());
  EXPECT_TRUE(eventually([&] { return tray_icon() == ready_icon; }, 5s));
}

struct RtfCase {
  std::string name;
  std::string text;        // the marked text
  std::string copied_rtf;  // what the program copied beside it
  std::string corrected;   // the service's answer
  std::string pasted_text;
  std::string pasted_rtf;  // "" for a plain-text paste
  std::string probes;      // bullet, list, paragraph: "tff" ...
  std::string fallback;    // the fallback line's start, when one is written
};

void PrintTo(const RtfCase& c, std::ostream* os) { *os << c.name; }

class RtfRouteTest : public CorrectionTest, public ::testing::WithParamInterface<RtfCase> {};

TEST_P(RtfRouteTest, TheRouteOfTheCopiedRtfDecidesWhatIsPasted) {
  const RtfCase& c = GetParam();
  auto service = start_service({{"/correct", corrected(c.corrected)}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Target target(c.text, c.copied_rtf);

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(eventually([&] { return !target.pastes().empty(); }, 20s)) << scene.program().err();
  ASSERT_TRUE(scene.log_has("Paste completed"));
  const auto paste = target.pastes().at(0);
  EXPECT_EQ(paste["text"], c.pasted_text);
  if (c.pasted_rtf.empty()) {
    EXPECT_TRUE(paste["rtf"].is_null()) << paste.dump();
  } else {
    EXPECT_EQ(paste["rtf"], c.pasted_rtf);
  }
  EXPECT_EQ(target.text(), c.pasted_text);

  const auto flag = [](char f) { return std::string(f == 't' ? "true" : "false"); };
  std::vector<std::string> after;
  if (!c.fallback.empty()) after.push_back(c.fallback);
  after.insert(after.end(), {"Paste started", "Paste completed"});
  expect_log_lines(scene.log(), run_lines(flag(c.probes[0]), flag(c.probes[1]), flag(c.probes[2]), after));
  EXPECT_EQ(request_json(*service), (nlohmann::json{{"language", "da"}, {"text", c.text}}));
  EXPECT_TRUE(tray_shows(kReady));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RtfRouteTest,
    ::testing::Values(
        RtfCase{"Paragraph", "Det er en fin dåg på {øen}.",
                "{\\rtf1\\ansi\\ansicpg1252 {\\fonttbl\\f0 Helvetica;}\\f0 Det er en fin d\\'e5g p\\'e5 "
                "\\{\\'f8en\\}.\\par }",
                "Det er en fin dag på {øen}.", "Det er en fin dag på {øen}.",
                "{\\rtf1\\ansi\\deff0 Det er en fin dag p\\u229? \\{\\u248?en\\}.\\par }", "fft", ""},
        RtfCase{"Bullet", "Skøn tekts",
                "{\\rtf1\\ansi{\\pntext\\'95\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'95}}Sk\\u248?n tekts\\par}",
                "Skøn tekst", "Skøn tekst",
                "{\\rtf1\\ansi{\\pntext\\'95\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'95}}Sk\\u248?n tekst\\par}",
                "tff", ""},
        RtfCase{"BulletWithAnotherNumberOfLines", "Et punkt", "{\\rtf1\\ansi{\\*\\pn\\pnlvlblt}Et punkt\\par}",
                "Et punkt\nog et til", "Et punkt\nog et til", "", "tff",
                "PowerPoint RTF fallback: Antallet af PowerPoint-punkter ændrede sig fra 1 til 2."},
        // Each corrected line goes into its own bullet, also when it stands inside an earlier one.
        RtfCase{"BulletsWhoseTextsStandInsideOneAnother", "Jeg har en hund\nhund",
                "{\\rtf1\\ansi\\deff0{\\*\\pn\\pnlvlblt}\\pard Jeg har en hund\\par\\pard hund\\par}",
                "Jeg har en hund.\nHund", "Jeg har en hund.\nHund",
                "{\\rtf1\\ansi\\deff0{\\*\\pn\\pnlvlblt}\\pard Jeg har en hund.\\par\\pard Hund\\par}", "tff", ""},
        // Picture data that is not UTF-8 cannot travel through the page unchanged: plain text.
        RtfCase{"BulletWithBytesThatAreNotUtf8", "hunnd",
                "{\\rtf1\\ansi{\\*\\pn\\pnlvlblt}\\pard hunnd{\\pict\\bin4 \xFF\xD8}\x80}\\par}", "hund", "hund", "",
                "tff", "PowerPoint RTF fallback: PowerPoint-RTF'en indeholder bytes, der ikke er UTF-8"}),
    [](const ::testing::TestParamInfo<RtfCase>& info) { return info.param.name; });

struct UnreadableRtfCase {
  const char* name;
  RtfClipboardOwner::Rtf rtf;
};
void PrintTo(const UnreadableRtfCase& c, std::ostream* os) { *os << c.name; }

class UnreadableRtfTest : public CorrectionTest, public ::testing::WithParamInterface<UnreadableRtfCase> {};

// The marked text is held by a program that hands over its text but not its RTF (it never
// answers, or sends without end). The run reads that RTF once, within one bound, finds no
// RTF, and goes on by the plain route.
TEST_P(UnreadableRtfTest, TheRunReadsItOnceAndPastesPlainText) {
  auto service = start_service({{"/correct", corrected("Jeg har en hund.")}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Target target("Jeg har en hunnd.", std::nullopt, false);
  const std::string bullet = "{\\rtf1\\ansi{\\*\\pn\\pnlvlblt}\\pard Jeg har en hunnd.\\par }";
  RtfClipboardOwner owner("Jeg har en hunnd.", GetParam().rtf);
  owner.copy_again_when([&] { return target.copies() > 0; });  // it holds the marked text

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(eventually([&] { return !target.pastes().empty(); }, 20s)) << testing::PrintToString(scene.log());
  ASSERT_TRUE(scene.log_has("Paste completed"));
  const auto paste = target.pastes().at(0);
  EXPECT_EQ(paste["text"], "Jeg har en hund.");
  EXPECT_TRUE(paste["rtf"].is_null()) << paste.dump();
  expect_log_lines(scene.log(), run_lines("false", "false", "false", {"Paste started", "Paste completed"}));
  EXPECT_EQ(owner.rtf_requests(), 1);
  EXPECT_TRUE(tray_shows(kReady));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, UnreadableRtfTest,
    ::testing::Values(UnreadableRtfCase{"NeverAnswers", RtfClipboardOwner::never()},
                      UnreadableRtfCase{"SlowEndlessIncrements", RtfClipboardOwner::trickle()},
                      UnreadableRtfCase{"HugeButSaysItIsSmall",
                                        RtfClipboardOwner::mebibytes(80, 1 << 20, "{\\rtf1{\\*\\pn\\pnlvlblt}")}),
    [](const ::testing::TestParamInfo<UnreadableRtfCase>& info) { return info.param.name; });

TEST_F(CorrectionTest, AWordListIsPastedOverTheSelectionWithoutItsLabels) {
  // On Linux no Word script runs: an osascript on the PATH would leave its arguments.
  TempDir bin;
  const auto record = bin.path() / "osascript-args";
  bin.write("osascript", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + "'\n");
  std::filesystem::permissions(bin.path() / "osascript", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

  auto service = start_service({{"/correct", corrected("hund\ngås")}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Target target(writer_copy("numbered.txt"), writer_copy("numbered.rtf"));

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(scene.log_has("Word list: replacing selection directly in Word")) << testing::PrintToString(scene.log());
  ASSERT_TRUE(eventually([&] { return !target.pastes().empty(); }, 10s)) << scene.program().err();
  EXPECT_TRUE(tray_shows(kReady));

  EXPECT_EQ(request_json(*service), (nlohmann::json{{"language", "da"}, {"text", "hunn\ngåt"}}));
  expect_log_lines(scene.log(),
                   run_lines("false", "true", "false", {"Word list: replacing selection directly in Word"}));
  const auto pastes = target.pastes();
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0]["text"], "hund\ngås");
  EXPECT_TRUE(pastes[0]["rtf"].is_null()) << pastes[0].dump();
  EXPECT_EQ(target.text(), "hund\ngås");
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(CorrectionTest, StopInTheTrayEndsTheRunWithoutAPaste) {
  auto service = start_service({{"/correct", corrected("rettet", 4.0)}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Target target("retet");

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(scene.log_has("Correction request started"));
  ASSERT_TRUE(eventually([&] { return tray_menu()[1]["enabled"] == true; }, 10s));
  ASSERT_EQ(tray_probe({"click", "Stop rettelse"}).status, 0);

  EXPECT_TRUE(tray_shows("■ Rettelsen blev stoppet"));
  ASSERT_TRUE(scene.log_has("Correction cancelled by user"));
  // The request goes on to its end, and its answer is dropped.
  EXPECT_TRUE(scene.log_has_prefix("[native] correct_text done"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(target.pastes().empty());
  EXPECT_EQ(target.text(), "retet");
  EXPECT_EQ(tray_status(), "■ Rettelsen blev stoppet");
  EXPECT_EQ(scene.log_count("Paste started"), 0u);
}

// The tray's Stop while the marked list items are being replaced: the word processor gets
// no key after it, its list stays as it was, and the run ends stopped.
TEST_F(CorrectionTest, StopInTheTrayDuringAListReplacementSendsNoPaste) {
  auto service = start_service({{"/correct", corrected("hund\ngås\n")}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  // The copy holds the last item's paragraph mark, and the new copy that shows the mark
  // left out comes late: the replacement is still under way when the user stops it.
  const std::string items = writer_copy("numbered-to-next-paragraph.txt");
  Target target(items, writer_copy("numbered-to-next-paragraph.rtf"), true, {.cursor_at_end = true, .slow_recopy = 3s});

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  ASSERT_TRUE(scene.log_has("Word list: replacing selection directly in Word")) << testing::PrintToString(scene.log());
  ASSERT_TRUE(eventually([&] { return tray_menu()[1]["enabled"] == true; }, 10s));
  ASSERT_EQ(tray_probe({"click", "Stop rettelse"}).status, 0);

  // The run ends once the replacement has, with the Control+V that it would have sent.
  ASSERT_TRUE(scene.log_has("Correction cancelled by user", 20s)) << testing::PrintToString(scene.log());
  EXPECT_TRUE(target.pastes().empty());
  EXPECT_EQ(target.text(), items);
  EXPECT_EQ(tray_status(), "■ Rettelsen blev stoppet");
  EXPECT_FALSE(scene.log_has_prefix("Tray error status", 0s));
}

// A soft limit on the size of the files that this process and the children it starts
// meanwhile may write (`ulimit -f`).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

// A log already past the program's file-size limit takes no further line; the correction
// goes on regardless, and the program lives on.
TEST_F(CorrectionTest, ALogPastTheFileSizeLimitStopsNothing) {
  auto service = start_service({{"/correct", corrected("Jeg har en hund.")}});
  std::filesystem::create_directories(desktop.log_file().parent_path());
  {
    std::ofstream log(desktop.log_file(), std::ios::binary);
    for (int n = 0; n < 40000; ++n) log << "2026-03-05 09:04:07 | Shortcut triggered\n";
  }
  const auto log_size = std::filesystem::file_size(desktop.log_file());
  std::optional<Scene> scene;
  {
    ScopedFileSizeLimit limit(1 << 20);
    scene.emplace(desktop);
  }
  ASSERT_TRUE(scene->started()) << scene->program().err();
  Target target("Jeg har en hunnd.");

  // No line reaches the log, so the run shows in the target only.
  correct_without_log(*scene, target, "Jeg har en hund.");
  EXPECT_EQ(std::filesystem::file_size(desktop.log_file()), log_size);
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(scene->program().wait(10s), 0);
}

// A FIFO where the log belongs, which nothing reads: each line is refused at once rather
// than waited on, so a correction runs to its end, the tray shows the window, and "Afslut
// Mirvo" ends the program.
TEST_F(CorrectionTest, AFifoWhereTheLogBelongsHoldsNothingUp) {
  auto service = start_service({{"/correct", corrected("Jeg har en hund.")}});
  std::filesystem::create_directories(desktop.log_file().parent_path());
  ASSERT_EQ(::mkfifo(desktop.log_file().c_str(), 0644), 0);
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  Target target("Jeg har en hunnd.");

  correct_without_log(scene, target, "Jeg har en hund.");
  ASSERT_EQ(tray_probe({"click", "Indstillinger"}).status, 0);
  EXPECT_TRUE(eventually([&] { return desktop.visible_window("Mirvo").has_value(); }, 10s));
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(scene.program().wait(10s), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(desktop.log_file()));
}

struct FailureCase {
  std::string name;
  std::string marked;                    // the target's text
  std::optional<nlohmann::json> answer;  // the service's answer; none: nothing listens
  std::string tray;
  std::string last_log_line;  // the run's last log line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedRunTest : public CorrectionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRunTest, TheTrayTellsWhatWentWrongAndNothingIsPasted) {
  const FailureCase& c = GetParam();
  std::unique_ptr<HttpsServer> service;
  if (c.answer) service = start_service({{"/correct", *c.answer}});
  Scene scene(desktop);
  ASSERT_TRUE(scene.started()) << scene.program().err();
  const std::string ready_icon = tray_icon();
  ASSERT_FALSE(ready_icon.empty());
  Target target(c.marked);

  ASSERT_TRUE(scene.start_run()) << scene.program().err();
  EXPECT_TRUE(tray_shows(c.tray)) << testing::PrintToString(scene.log());
  EXPECT_TRUE(scene.log_has(c.last_log_line, 5s)) << testing::PrintToString(scene.log());
  EXPECT_EQ(scene.log().back(), c.last_log_line);
  EXPECT_TRUE(eventually([&] { return tray_icon() != ready_icon; }, 5s)) << "the error icon shows";
  EXPECT_TRUE(target.pastes().empty());
  EXPECT_EQ(target.text(), c.marked);
  EXPECT_FALSE(tray_menu()[1]["enabled"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRunTest,
    ::testing::Values(
        FailureCase{"ServiceUnreachable", "teskt", std::nullopt, "⚠ Ingen forbindelse – tjek internettet",
                    "Tray error status: error-connection"},
        FailureCase{"ServiceError", "teskt", nlohmann::json{{"status", 500}, {"body", "nej"}},
                    "⚠ Mirvo kunne ikke rette teksten", "Tray error status: error-generic"},
        // An empty field copies nothing: the clipboard (here without an owner) does not change
        // hands, and the run asks for a marking as for a blank one.
        FailureCase{"NothingMarked", "", corrected("x"), "⚠ Markér noget tekst og prøv igen", "Nothing was copied"},
        // A blank selection has no log line of its own.
        FailureCase{"OnlyBlanksMarked", " \t\n ", corrected("x"), "⚠ Markér noget tekst og prøv igen",
                    "Copy completed"},
        FailureCase{"TooMuchMarked", std::string(3001, 'a'), corrected("x"),
                    "⚠ For meget tekst – markér et mindre stykke", "Selection too long: 3001 characters"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
