/*
 * Tests the host's native command table by driving handle_native_command over a FakeHost, whose
 * CommandInputs wire an in-memory clipboard, a recording keyboard, a recording shell, a tray
 * record, a correction callback, a task runner and manually run timers. Each call is an Invocation
 * whose answer callback fills an Answer or a promise. The test then compares that answer and the
 * host's flattened list of effects with what it expects. The order is always the same: hand the
 * call to the table, run the timers so deferred work finishes, then wait for the answer.
 * Table-driven cases cover every command and its argument errors, and single tests cover name
 * matching, copy detection against the loop's clock, missing tray state, denied permission,
 * refused clipboard writes, work done on tasks, and the tray's Stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "host/command_table.hpp"
#include "host/diagnostics.hpp"
#include "host/tray_menu.hpp"
#include "host/tray_status.hpp"
#include "pipeline/keys.hpp"
#include "pipeline/rtf.hpp"
#include "pipeline/word.hpp"
#include "platform/memory/fixed_folders.hpp"
#include "platform/memory/memory_clipboard_watch.hpp"
#include "platform/memory/memory_pasteboard.hpp"
#include "platform/memory/recording_keyboard.hpp"
#include "shell/args.hpp"
#include "support/manual_timers.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
using namespace mirvo::host;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What a call was answered with; kept outside the call, which the table may take over.
struct Answer {
  // Counts how many times the call's callback fired; run() expects exactly one.
  int count = 0;
  bool ok = false;
  json value;
};

// A page call whose answer the test can read or wait for.
shell::Invocation test_call(std::string name, json payload, Answer* answer,
                            std::promise<std::pair<bool, json>>* done = nullptr) {
  // The callback keeps raw pointers, so the Answer and the promise must outlive the call until it
  // is answered. A second answer would make set_value throw std::future_error on the same promise.
  return shell::Invocation(std::move(name), std::move(payload), {}, [answer, done](Result<json> result) {
    const bool success = result.has_value();
    // A failure is stored as the JSON of its error text, so ok and error answers compare the same
    // way against expected values.
    json v = success ? std::move(*result) : json(result.error());
    if (answer) {
      ++answer->count;
      answer->ok = success;
      answer->value = v;
    }
    if (done) done->set_value({success, std::move(v)});
  });
}

// Every process launch fails with a message naming the program, so any command that tried to start
// one would answer with an error rather than run something.
class NoProcesses : public platform::ProcessRunner {
 public:
  Result<platform::ProcessOutcome> run(const std::string& program, const std::vector<std::string>&) override {
    // The message includes the program name, so a failing test shows which program was requested.
    return fail("no process in this test: " + program);
  }
};

// The host's inputs over doubles: an in-memory clipboard, a recording keyboard, the
// recording shell with its folders in a temporary folder, a tray record over recording
// menu items. Everything the commands change can be read back as a list of effects.
class FakeHost {
 public:
  test::TempDir dir;
  // dir is declared before folders, so the temporary folder exists when the folders are placed
  // under it.
  platform::memory::FixedFolders folders = platform::memory::FixedFolders::under(dir.path());
  platform::memory::MemoryPasteboard pasteboard;
  platform::memory::MemoryClipboardWatch watch;
  platform::memory::RecordingKeyboard keyboard;
  // Starts trusted. The permission test sets trusted to false to make the accessibility checks
  // fail.
  platform::memory::SettableTrust trust{true};
  NoProcesses processes;
  test::RecordingShell shell;
  std::ostringstream out;
  test::RecordingMenuItem status, cancel;
  TrayStatus tray;
  // When false, the tray lookup in inputs returns nullptr, which is how a host without a
  // registered tray record is simulated.
  bool registered = true;
  // The correction request waits for this gate when set.
  std::shared_future<void> correct_gate;
  // Tasks are held until the test runs them when set; otherwise each runs on a thread.
  bool hold_tasks = false;
  std::vector<std::function<void()>> held;
  // The main loop's timers, run by the test.
  test::ManualTimers timers;
  // The program id the watch treats as focused; the key hook reports pastes against it.
  static constexpr platform::ProgramId kFocused = 0x400000;
  // When true, a copy keystroke leaves the clipboard's owner unchanged, like an editor with
  // nothing selected.
  bool copies_nothing = false;

  // inputs is declared after every member it refers to, so those members are built first. Its
  // lambdas capture this, so a FakeHost must not be copied or moved.
  CommandInputs inputs{pasteboard,
                       watch,
                       keyboard,
                       trust,
                       processes,
                       shell,
                       out,
                       [this] { return registered ? &tray : nullptr; },
                       [this](const std::string& text, const std::string& language) -> Result<std::string> {
                         // The note goes into the effects list, so a test can tell whether a
                         // correction request was actually made.
                         note("correct " + text + " " + language);
                         // Blocks only the task thread running the request. The test thread stays
                         // free to send other commands meanwhile.
                         if (correct_gate.valid()) correct_gate.wait();
                         // The prefix makes the answer traceable to this callback: "en" comes back
                         // as "corrected:en".
                         return "corrected:" + text;
                       },
                       [this](std::function<void()> task) {
                         // Every scheduled task is noted before it runs or is held, so effects
                         // show that work was deferred even if the task returns early.
                         note("task");
                         if (hold_tasks)
                           held.push_back(std::move(task));
                         else
                           std::thread(std::move(task)).detach();
                       },
                       timers.later()};

  FakeHost() {
    // The program with the focus takes every paste from the clipboard, and its copy
    // takes the clipboard, unless it copies nothing (copies_nothing).
    watch.focus(kFocused);
    keyboard.on_post = [this](const platform::memory::PostedKey& key) {
      // Only key-down events count, so each press reaches the watch once, not once for down and
      // once for up.
      if (key.key == pipeline::kPasteKey && key.key_down) watch.program_asks(kFocused, true);
      // A copy moves the clipboard to a new owner, which selection_was_copied looks for.
      if (key.key == pipeline::kCopyKey && key.key_down && !copies_nothing) watch.change_hands();
    };
    shell.folders_ = &folders;
    status.id = "status";
    cancel.id = "cancel";
    // Both menu items write into the shell's journal, so tray changes appear alongside window
    // changes in effects.
    status.journal = cancel.journal = &shell.journal;
    // The aliasing constructor with an empty owner yields a non-owning pointer to the member item.
    // Nothing is deleted, so the tray must not outlive the host.
    tray.status_item = std::shared_ptr<MenuItemControl>(std::shared_ptr<MenuItemControl>{}, &status);
    tray.cancel_item = std::shared_ptr<MenuItemControl>(std::shared_ptr<MenuItemControl>{}, &cancel);
    tray.shell = &shell;
  }

  // What the commands did, in the order of each kind: clipboard writes, key presses,
  // window and tray changes, log lines, the onboarding marker, requests and tasks.
  std::vector<std::string> effects() {
    // Effects are grouped by source and ordered within each group, not interleaved across groups
    // by time.
    std::vector<std::string> out_effects;
    for (const auto& r : pasteboard.calls()) {
      if (r.call == platform::memory::MemoryPasteboard::Call::ClearContents) out_effects.push_back("clipboard cleared");
      if (r.call == platform::memory::MemoryPasteboard::Call::SetString)
        out_effects.push_back("clipboard text " + r.value);
      if (r.call == platform::memory::MemoryPasteboard::Call::SetData)
        out_effects.push_back("clipboard rtf " + r.value);
    }
    for (const auto& k : keyboard.posted())
      if (k.key_down) out_effects.push_back("key " + std::to_string(k.key));
    for (const auto& line : shell.journal) out_effects.push_back(line);
    // The log folder exists only once something has been logged, so its absence simply adds no log
    // lines.
    if (auto logs = folders.app_log_dir(); logs && std::filesystem::exists(*logs))
      for (const auto& file : std::filesystem::directory_iterator(*logs)) {
        std::istringstream in(test::read_file(file.path()));
        for (std::string line; std::getline(in, line);)
          out_effects.push_back("log " + line.substr(line.find(" | ") + 3));
      }
    if (has_completed_onboarding(folders)) out_effects.push_back("onboarded");
    // Notes can arrive from task threads, so they are read under the same lock note() takes.
    std::lock_guard lock(mutex_);
    for (const auto& n : notes_) out_effects.push_back(n);
    return out_effects;
  }

 private:
  // Called from the correction and task callbacks, which may run on detached threads, hence the
  // lock.
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

// Runs one call and waits for its answer (from a task too): (handled, ok, value).
struct Outcome {
  bool handled;
  bool ok;
  json value;
};

// Runs one call and collects the answer, even when a task gives it. A declined call returns at
// once without waiting, since nobody will answer it.
Outcome run(FakeHost& host, const std::string& name, json payload = json::object()) {
  Answer answer;
  std::promise<std::pair<bool, json>> done;
  auto answered = done.get_future();
  shell::Invocation call = test_call(name, std::move(payload), &answer, &done);
  const bool handled = handle_native_command(call, host.inputs);
  if (!handled) return {false, false, nullptr};
  // Deferred work on the main loop's timers must run before the answer can come.
  host.timers.run();
  // The five-second bound turns a missing answer into a test failure instead of a hang.
  if (answered.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return {true, false, nullptr};
  }
  // Checks that exactly one answer had arrived when the wait ended.
  EXPECT_EQ(answer.count, 1) << name;
  return {true, answer.ok, answer.value};
}

struct CallCase {
  std::string name;
  json payload;
  bool ok;
  json value;
  std::vector<std::string> effects;
  // When true, kClipboardRtf is put on the clipboard before the call. The read_clipboard_rtf error
  // row clears it to get the "no RTF" answer.
  bool rtf_on_clipboard = true;
};

// Lets gtest name a failing row by its command and payload instead of printing raw bytes.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name << " " << c.payload.dump(); }

// A presentation bullet in a list item, without a closing paragraph mark: the three
// probes answer true, false, true.
constexpr std::string_view kClipboardRtf = "{\\rtf1{\\pntext\\pnlvlblt}{\\listtext 1.}\\ls1 a}";
// A one-paragraph slide body used as originalRtf for the PowerPoint replacement row.
const std::string kSlideRtf = "{\\rtf1 Hej verden\\par }";

class CommandTable : public ::testing::TestWithParam<CallCase> {};

TEST_P(CommandTable, DecodesCallsAndAnswers) {
  FakeHost host;
  // The clipboard RTF goes on before the call, so the selection probes and read_clipboard_rtf all
  // see the same document.
  if (GetParam().rtf_on_clipboard) host.pasteboard.put(platform::PasteboardType::Rtf, std::string(kClipboardRtf));
  const Outcome out = run(host, GetParam().name, GetParam().payload);
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.ok, GetParam().ok);
  EXPECT_EQ(out.value, GetParam().value);
  EXPECT_EQ(host.effects(), GetParam().effects);
}

// The default empty-object payload for commands that take no arguments.
const json kEmpty = json::object();

// The expected value for replace_powerpoint_rtf_text is computed with the pipeline function
// itself, so that row checks argument decoding and passing, not the rewrite. In the argument-error
// rows, the missing or wrongly typed key named is the first one in the command's own argument
// order. For example, {"paragraphBreak": "x"} reports text, not paragraphBreak.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandTable,
    ::testing::Values(
        CallCase{"copy_selected_text", kEmpty, true, nullptr, {"key 8"}},
        CallCase{"selection_was_copied", kEmpty, true, true, {}},
        CallCase{"selection_is_word_list", kEmpty, true, true, {}},
        CallCase{"selection_ends_with_paragraph_break", kEmpty, true, false, {}},
        CallCase{"selection_is_bullet", {{"unrelated", 1}}, true, true, {}},
        CallCase{"read_clipboard_rtf", kEmpty, true, kClipboardRtf, {}},
        CallCase{"read_clipboard_rtf", kEmpty, false, "Clipboard indeholder ikke RTF", {}, false},
        CallCase{"replace_powerpoint_rtf_text",
                 {{"originalRtf", kSlideRtf}, {"originalText", "Hej verden"}, {"correctedText", "Hej, verden"}},
                 true,
                 *pipeline::replace_powerpoint_rtf_text(kSlideRtf, "Hej verden", "Hej, verden"),
                 {}},
        CallCase{"write_clipboard_rtf",
                 {{"rtf", "{x}"}, {"plainText", ""}},
                 true,
                 nullptr,
                 {"clipboard cleared", "clipboard text ", "clipboard rtf {x}"}},
        CallCase{"replace_word_selection",
                 {{"text", "a\"b"}},
                 true,
                 nullptr,
                 {"clipboard cleared", "clipboard text a\"b", "key 9"}},
        CallCase{"write_corrected_rtf",
                 {{"text", "abc"}, {"paragraphBreak", true}},
                 true,
                 nullptr,
                 {"clipboard cleared", "clipboard text abc",
                  "clipboard rtf " + pipeline::minimal_rtf_document("abc", true)}},
        CallCase{"paste_text", kEmpty, true, nullptr, {"key 9"}},
        CallCase{"set_tray_status",
                 {{"value", "no such look "}},
                 true,
                 nullptr,
                 {"cancel.enabled=false", "status.text=" + std::string(kReadyText)}},
        CallCase{"write_diagnostic_log", {{"message", ""}}, true, nullptr, {"log "}},
        CallCase{"complete_onboarding", kEmpty, true, nullptr, {"onboarded"}},
        CallCase{"show_main_window", kEmpty, true, nullptr, {"window.unminimize", "window.show", "window.focus"}},
        CallCase{"hide_main_window", kEmpty, true, nullptr, {"window.hide"}},
        CallCase{"check_accessibility_access", kEmpty, true, true, {}},
        CallCase{"request_accessibility_access", kEmpty, true, true, {}},
        // Argument errors: the first bad argument in order is reported; nothing runs.
        CallCase{
            "set_tray_status",
            kEmpty,
            false,
            "invalid args `value` for command `set_tray_status`: command set_tray_status missing required key value",
            {}},
        CallCase{"write_corrected_rtf",
                 {{"text", "abc"}, {"paragraphBreak", "true"}},
                 false,
                 "invalid args `paragraphBreak` for command `write_corrected_rtf`: invalid type: string \"true\", "
                 "expected a "
                 "boolean",
                 {}},
        CallCase{"write_corrected_rtf",
                 {{"paragraphBreak", "x"}},
                 false,
                 "invalid args `text` for command `write_corrected_rtf`: command write_corrected_rtf missing required "
                 "key text",
                 {}},
        CallCase{"write_clipboard_rtf",
                 {{"rtf", "r"}, {"plainText", nullptr}},
                 false,
                 "invalid args `plainText` for command `write_clipboard_rtf`: invalid type: null, expected a string",
                 {}},
        CallCase{"replace_powerpoint_rtf_text",
                 {{"originalRtf", "r"}},
                 false,
                 "invalid args `originalText` for command `replace_powerpoint_rtf_text`: command "
                 "replace_powerpoint_rtf_text "
                 "missing required key originalText",
                 {}},
        CallCase{
            "replace_word_selection",
            {{"text", 5}},
            false,
            "invalid args `text` for command `replace_word_selection`: invalid type: integer `5`, expected a string",
            {}},
        CallCase{"write_diagnostic_log",
                 json::array({"message"}),
                 false,
                 "invalid args `message` for command `write_diagnostic_log`: invalid type: sequence, expected a map of "
                 "named arguments",
                 {}},
        // Commands without arguments do not look at the payload.
        CallCase{"hide_main_window", "raw bytes", true, nullptr, {"window.hide"}}));

// Near misses in case, surrounding space, truncation and prefix must all be declined.
TEST(CommandTableNames, OnlyExactNamesAreHandled) {
  FakeHost host;
  for (const char* name : {"Paste_text", "paste_text ", " paste_text", "paste_tex", "paste", "", "plugin:paste_text"}) {
    shell::Invocation call = test_call(name, json::object(), nullptr);
    // A declined call must produce no side effect; the check after the loop confirms nothing was
    // pressed or written.
    EXPECT_FALSE(handle_native_command(call, host.inputs)) << name;
    EXPECT_FALSE(call.answered()) << "a declined call stays with the bridge, unanswered";
  }
  EXPECT_TRUE(host.effects().empty()) << "no keystroke for a near miss";
  EXPECT_FALSE(is_native_command("paste_text "));
  EXPECT_TRUE(is_native_command("paste_text"));

  // Twenty rows, no name twice (a second row would never be reached).
  std::set<std::string_view> names;
  // Collecting names in a set shows duplicates. 20 rows giving 20 distinct names means each row is
  // reachable.
  for (const NativeCommand& command : native_commands()) names.insert(command.name);
  EXPECT_EQ(native_commands().size(), 20u);
  EXPECT_EQ(names.size(), 20u);
}

// selection_was_copied: whether the copy keystroke gave the clipboard a new owner, and
// when the answer came on the main loop's clock.
struct CopiedCase {
  std::string name;
  // When false, the host sets copies_nothing, so the copy keystroke leaves the owner as it was.
  bool copies;                                    // the focused program's copy takes the clipboard
  std::optional<std::chrono::milliseconds> late;  // or it takes it this long after the question
  bool copy_first = true;                         // copy_selected_text came first
  bool tells = true;                              // the system tells the changes of hands
  bool copied;
  // The time on the manual clock at which the answer arrived, starting from zero.
  std::chrono::milliseconds answered_at;
};

void PrintTo(const CopiedCase& c, std::ostream* os) { *os << c.name; }

class SelectionWasCopied : public ::testing::TestWithParam<CopiedCase> {};

// Checks both the answer and when it came, measured on the manual clock.
TEST_P(SelectionWasCopied, AnswersWhetherTheClipboardChangedHandsSinceTheCopy) {
  const CopiedCase& c = GetParam();
  FakeHost host;
  host.copies_nothing = !c.copies;
  host.watch.tell_changes(c.tells);
  // The clipboard has already changed hands once before the test, so only a change after the copy
  // can count.
  host.watch.change_hands();  // an earlier copy of the user's own
  if (c.copy_first) {
    ASSERT_TRUE(run(host, "copy_selected_text").ok);
  }
  // Schedules the late change on the same manual clock the command waits on, so timing is exact
  // rather than racy.
  if (c.late) host.timers.later()(*c.late, [&] { host.watch.change_hands(); });

  Answer answer;
  std::optional<std::chrono::milliseconds> answered_at;
  // A custom callback instead of test_call, so the answer's time on the clock can be recorded.
  shell::Invocation call("selection_was_copied", json::object(), {}, [&](Result<json> result) {
    ++answer.count;
    answer.ok = result.has_value();
    answer.value = result ? *result : json(result.error());
    answered_at = host.timers.now();
  });
  ASSERT_TRUE(handle_native_command(call, host.inputs));
  // Runs every pending timer, including the command's polls and any scheduled late change.
  host.timers.run();
  EXPECT_EQ(answer.count, 1);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, c.copied);
  EXPECT_EQ(answered_at, c.answered_at);
}

using pipeline::kCopyNewsLimit;
using pipeline::kCopyNewsPoll;

// Trace of the rows: an immediate change answers true at 0ms. No change polls until kCopyNewsLimit
// and answers false. A change at 10 × kCopyNewsPoll is seen at that same time and answers true. A
// change at the limit plus one poll comes after the answer, so the answer is false at the limit.
// With no change notifications, or no copy first, the answer is true at 0ms.
INSTANTIATE_TEST_SUITE_P(
    Copies, SelectionWasCopied,
    ::testing::Values(CopiedCase{"TheCopyTookTheClipboard", true, std::nullopt, true, true, true, 0ms},
                      // An editor with nothing marked, or a terminal: the clipboard stays in the hands it was in.
                      CopiedCase{"NothingWasCopied", false, std::nullopt, true, true, false, kCopyNewsLimit},
                      // A loaded machine: the copy came after the question, within the limit.
                      CopiedCase{"TheCopyCameLate", false, 10 * kCopyNewsPoll, true, true, true, 10 * kCopyNewsPoll},
                      CopiedCase{"TheCopyCameTooLate", false, kCopyNewsLimit + kCopyNewsPoll, true, true, false,
                                 kCopyNewsLimit},
                      // Nothing to tell by: the clipboard is taken as the copy, as before.
                      CopiedCase{"TheSystemDoesNotTell", false, std::nullopt, true, false, true, 0ms},
                      CopiedCase{"NoCopyCameFirst", false, std::nullopt, false, true, true, 0ms}),
    [](const ::testing::TestParamInfo<CopiedCase>& info) { return info.param.name; });

// A tray object in the payload is ignored. With no registered tray record the command fails with
// the missing-state text and nothing is changed.
TEST(CommandTableHostInputs, ThePayloadCannotStandInForTheTrayRecord) {
  FakeHost host;
  host.registered = false;
  const Outcome out = run(host, "set_tray_status", {{"value", "ready"}, {"tray", {{"x", 1}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, shell::missing_state_text("set_tray_status", "TrayStatus"));
  EXPECT_TRUE(host.effects().empty());
}

// Without the permission, copy fails with the operation's own message, while both access commands
// still succeed and answer false.
TEST(CommandTableErrors, OperationTextsPassUnchangedAndTheAccessChecksAnswerFalse) {
  FakeHost host;
  host.trust.trusted = false;
  const Outcome copy = run(host, "copy_selected_text");
  EXPECT_FALSE(copy.ok);
  EXPECT_EQ(copy.value, "Mirvo mangler tilladelse under Tilgængelighed i macOS.");
  for (const char* name : {"check_accessibility_access", "request_accessibility_access"}) {
    const Outcome out = run(host, name);
    EXPECT_TRUE(out.ok) << name;
    EXPECT_EQ(out.value, false) << name;
  }
  EXPECT_TRUE(host.effects().empty()) << "no keystroke without the permission";
}

// A clipboard that does not take the rich text fails the write with the clipboard's text,
// so the page does not paste what was there before as the correction.
TEST(CommandTableErrors, RefusedRichTextWritesFailWithTheClipboardsText) {
  // One write per command. Each gets a fresh host inside the loop, so one refusal cannot affect
  // the other.
  const std::vector<std::pair<std::string, json>> writes = {
      {"write_clipboard_rtf", {{"rtf", "{x}"}, {"plainText", "x"}}},
      {"write_corrected_rtf", {{"text", "x"}, {"paragraphBreak", true}}},
  };
  for (const auto& [name, args] : writes) {
    FakeHost host;
    // Makes the clipboard reject the commit, so the write reports failure instead of leaving old
    // content behind.
    host.pasteboard.refuse_commits(true);
    const Outcome out = run(host, name, args);
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.value, "Unknown error while interacting with the clipboard: the clipboard did not take the text")
        << name;
  }
}

// Two correction requests block on one gate in detached tasks while a third, unrelated command is
// answered.
TEST(CommandTableTasks, CorrectTextIsAnsweredFromATaskWhileOthersAnswerAtOnce) {
  FakeHost host;
  std::promise<void> gate;
  host.correct_gate = gate.get_future().share();

  std::promise<std::pair<bool, json>> first, second;
  shell::Invocation a = test_call("correct_text", json{{"text", "en"}, {"language", "da"}}, nullptr, &first);
  shell::Invocation b = test_call("correct_text", json{{"text", "to"}, {"language", "en"}}, nullptr, &second);
  // Handing the call over returns before the answer, since the request waits on the gate inside
  // its task.
  ASSERT_TRUE(handle_native_command(a, host.inputs));
  ASSERT_TRUE(handle_native_command(b, host.inputs));

  // While both requests wait, other commands are answered at once.
  const Outcome log = run(host, "write_diagnostic_log", {{"message", "Correction cancelled by user"}});
  EXPECT_TRUE(log.ok);

  // Opening the gate lets both blocked requests finish. Each answer must match its own text.
  gate.set_value();
  auto fa = first.get_future();
  auto fb = second.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fa.get(), std::make_pair(true, json("corrected:en")));
  EXPECT_EQ(fb.get(), std::make_pair(true, json("corrected:to")));
}

// With hold_tasks set, the export is queued instead of run, so the test can show that other
// commands are answered while it is pending.
TEST(CommandTableTasks, TheReportIsExportedByATaskWhileOtherCommandsAnswerAtOnce) {
  FakeHost host;
  host.hold_tasks = true;
  // A log line written first gives the exported report something to contain.
  ASSERT_TRUE(write_diagnostic_log(host.folders, "Correction started"));
  // The export writes into the download folder, which the temporary folders do not create on their
  // own.
  std::filesystem::create_directories(*host.folders.download_dir());
  std::promise<std::pair<bool, json>> exported;
  auto answer = exported.get_future();
  shell::Invocation call = test_call("export_diagnostic_report", json::object(), nullptr, &exported);

  ASSERT_TRUE(handle_native_command(call, host.inputs));
  ASSERT_EQ(host.held.size(), 1u);
  // A zero-second wait only polls. It must time out because the held task has not run yet.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "answered before the export ended";
  const Outcome log = run(host, "write_diagnostic_log", {{"message", "Settings opened"}});
  EXPECT_TRUE(log.ok);

  // Runs the held export on its own thread, as the default task runner would.
  std::thread(std::move(host.held.front())).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto [ok, path] = answer.get();
  ASSERT_TRUE(ok) << path;
  // The answer is the report's path, which must lie directly in the download folder.
  EXPECT_EQ(std::filesystem::path(path.get<std::string>()).parent_path(), *host.folders.download_dir());
  const std::string report = test::read_file(path.get<std::string>());
  EXPECT_NE(report.find("Correction started"), std::string::npos) << report;
}

// correct_text reads its arguments inside the task, so a missing language still schedules a task
// but never calls the correction callback.
TEST(CommandTableTasks, ArgumentErrorsOfCorrectTextComeFromTheTask) {
  FakeHost host;
  std::promise<std::pair<bool, json>> answer;
  shell::Invocation call = test_call("correct_text", json{{"text", "x"}}, nullptr, &answer);
  ASSERT_TRUE(handle_native_command(call, host.inputs));
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), std::make_pair(false, json("invalid args `language` for command `correct_text`: command "
                                                "correct_text missing required key language")));
  // Only "task" appears; a "correct ..." note would mean the request went out without its
  // language.
  EXPECT_EQ(host.effects(), (std::vector<std::string>{"task"})) << "no request without its arguments";
}

// The tray's "Stop rettelse" during a word-list replacement ends it before the paste;
// a Stop of an earlier run leaves the next run's replacement alone.
TEST(CommandTableWordList, TheTraysStopEndsTheReplacementOfItsOwnRunOnly) {
  // A fresh stop object, and a thread starter that runs nothing and reports success, are installed
  // on the tray so the cancel event can be handled in the test.
  FakeHost host;
  host.tray.correction_stop = std::make_shared<pipeline::CorrectionStop>();
  host.tray.start_thread = [](std::function<void()>) -> Result<void> { return {}; };
  // Counts paste keystrokes among the effects, which are what the Stop must prevent.
  const auto pastes = [&] {
    return std::ranges::count(host.effects(), std::string("key ") + std::to_string(pipeline::kPasteKey));
  };

  // The status is set to working before each replacement in this test.
  ASSERT_TRUE(run(host, "set_tray_status", {{"value", "working"}}).ok);
  Answer first;
  shell::Invocation call = test_call("replace_word_selection", {{"text", "hund"}}, &first);
  ASSERT_TRUE(handle_native_command(call, host.inputs));
  // Runs only one timer step, so the replacement is still waiting for its paste when the Stop
  // arrives.
  host.timers.run(1);  // the word processor is still being given time to hear of the new owner
  // The cancel menu event goes through the tray handler, as a click on the tray's Stop would.
  handle_tray_menu_event(host.shell, host.tray, "cancel", "https://example.com");
  // Running the rest of the timers lets the stopped replacement answer.
  EXPECT_TRUE(host.timers.run());
  EXPECT_EQ(first.count, 1);
  EXPECT_FALSE(first.ok);
  // The stopped run answers with the word pipeline's stop text, not a success.
  EXPECT_EQ(first.value, json(pipeline::kWordStopped));
  EXPECT_EQ(pastes(), 0) << "no Control+V after the Stop";

  // A new working status starts the next run; the earlier Stop must not end it.
  ASSERT_TRUE(run(host, "set_tray_status", {{"value", "working"}}).ok);
  const Outcome next = run(host, "replace_word_selection", {{"text", "hund"}});
  EXPECT_TRUE(next.ok) << next.value;
  // Exactly one paste in total: the second run pasted and the first did not.
  EXPECT_EQ(pastes(), 1);
}

}  // namespace
