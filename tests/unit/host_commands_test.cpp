#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "host/command_table.hpp"
#include "host/tray_status.hpp"
#include "shell/args.hpp"

using namespace mirvo;
using namespace mirvo::host;
using nlohmann::json;

namespace {

// What a call was answered with; kept outside the call, which the table may take over.
struct Answer {
  int count = 0;
  bool ok = false;
  json value;
};

// A page call whose answer the test can read or wait for.
shell::Invocation test_call(std::string name, json payload, Answer* answer,
                            std::promise<std::pair<bool, json>>* done = nullptr) {
  return shell::Invocation(std::move(name), std::move(payload), {}, [answer, done](Result<json> result) {
    const bool success = result.has_value();
    json v = success ? std::move(*result) : json(result.error());
    if (answer) {
      ++answer->count;
      answer->ok = success;
      answer->value = v;
    }
    if (done) done->set_value({success, std::move(v)});
  });
}

// Records each operation with its arguments; answers what the test sets.
class FakeOperations : public NativeOperations {
 public:
  std::vector<std::string> calls;
  Result<void> void_result;
  bool trusted = false;
  bool registered = true;
  TrayStatus tray;
  // correct_text and export_diagnostic_report wait for these gates when set (the export
  // at most five seconds, so a table that runs it in line fails instead of hanging).
  std::shared_future<void> correct_gate;
  std::shared_future<void> export_gate;

  Result<void> copy_selected_text() override { return note("copy_selected_text"); }
  bool selection_is_word_list() override { return note("selection_is_word_list"), true; }
  bool selection_ends_with_paragraph_break() override { return note("selection_ends_with_paragraph_break"), false; }
  bool selection_is_bullet() override { return note("selection_is_bullet"), true; }
  Result<std::string> read_clipboard_rtf() override {
    note("read_clipboard_rtf");
    return fail("Clipboard indeholder ikke RTF");
  }
  Result<std::string> correct_text(const std::string& text, const std::string& language) override {
    note("correct_text " + text + " " + language);
    if (correct_gate.valid()) correct_gate.wait();
    return "corrected:" + text;
  }
  Result<std::string> replace_powerpoint_rtf_text(const std::string& a, const std::string& b,
                                                  const std::string& c) override {
    note("replace_powerpoint_rtf_text " + a + "|" + b + "|" + c);
    return "rtf";
  }
  void write_clipboard_rtf(const std::string& rtf, const std::string& plain) override {
    note("write_clipboard_rtf " + rtf + "|" + plain);
  }
  Result<void> replace_word_selection(const std::string& text) override { return note("replace_word_selection " + text); }
  void write_corrected_rtf(const std::string& text, bool br) override {
    note("write_corrected_rtf " + text + "|" + (br ? "true" : "false"));
  }
  Result<void> send_command_key(std::uint16_t key) override { return note("key " + std::to_string(key)); }
  TrayStatus* tray_status() override { return registered ? &tray : nullptr; }
  Result<void> set_tray_status(TrayStatus&, const std::string& value) override { return note("set_tray_status " + value); }
  Result<void> write_diagnostic_log(const std::string& m) override { return note("write_diagnostic_log " + m); }
  Result<std::string> export_diagnostic_report() override {
    note("export_diagnostic_report");
    if (export_gate.valid()) export_gate.wait_for(std::chrono::seconds(5));
    return "/home/u/Downloads/Mirvo-fejlrapport.txt";
  }
  Result<void> complete_onboarding() override { return note("complete_onboarding"); }
  Result<void> show_main_window() override { return note("show_main_window"); }
  Result<void> hide_main_window() override { return note("hide_main_window"); }
  bool is_process_trusted() override { return note("trusted?"), trusted; }
  bool request_accessibility_access() override { return note("request"), trusted; }
  void spawn_task(std::function<void()> task) override {
    note("spawn");
    std::thread(std::move(task)).detach();
  }

 private:
  Result<void> note(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    return void_result;
  }
  std::mutex mutex_;
};

// Runs one call and waits for its answer (from a task too): (handled, ok, value).
struct Outcome {
  bool handled;
  bool ok;
  json value;
};

Outcome run(FakeOperations& ops, const std::string& name, json payload = json::object()) {
  Answer answer;
  std::promise<std::pair<bool, json>> done;
  auto answered = done.get_future();
  shell::Invocation call = test_call(name, std::move(payload), &answer, &done);
  const bool handled = handle_native_command(call, ops);
  if (!handled) return {false, false, nullptr};
  if (answered.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return {true, false, nullptr};
  }
  EXPECT_EQ(answer.count, 1) << name;
  return {true, answer.ok, answer.value};
}

struct CallCase {
  std::string name;
  json payload;
  bool ok;
  json value;
  std::vector<std::string> calls;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name << " " << c.payload.dump(); }

class CommandTable : public ::testing::TestWithParam<CallCase> {};

TEST_P(CommandTable, DecodesCallsAndAnswers) {
  FakeOperations ops;
  const Outcome out = run(ops, GetParam().name, GetParam().payload);
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.ok, GetParam().ok);
  EXPECT_EQ(out.value, GetParam().value);
  EXPECT_EQ(ops.calls, GetParam().calls);
}

const json kEmpty = json::object();

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandTable,
    ::testing::Values(
        CallCase{"copy_selected_text", kEmpty, true, nullptr, {"copy_selected_text"}},
        CallCase{"selection_is_word_list", kEmpty, true, true, {"selection_is_word_list"}},
        CallCase{"selection_ends_with_paragraph_break", kEmpty, true, false, {"selection_ends_with_paragraph_break"}},
        CallCase{"selection_is_bullet", {{"unrelated", 1}}, true, true, {"selection_is_bullet"}},
        CallCase{"read_clipboard_rtf", kEmpty, false, "Clipboard indeholder ikke RTF", {"read_clipboard_rtf"}},
        CallCase{"replace_powerpoint_rtf_text",
                 {{"originalRtf", "R"}, {"originalText", "O"}, {"correctedText", "C"}},
                 true,
                 "rtf",
                 {"replace_powerpoint_rtf_text R|O|C"}},
        CallCase{"write_clipboard_rtf", {{"rtf", "{x}"}, {"plainText", ""}}, true, nullptr, {"write_clipboard_rtf {x}|"}},
        CallCase{"replace_word_selection", {{"text", "a\"b"}}, true, nullptr, {"replace_word_selection a\"b"}},
        CallCase{"write_corrected_rtf", {{"text", "abc"}, {"paragraphBreak", true}}, true, nullptr,
                 {"write_corrected_rtf abc|true"}},
        CallCase{"paste_text", kEmpty, true, nullptr, {"key 9"}},
        CallCase{"set_tray_status", {{"value", "no such look "}}, true, nullptr, {"set_tray_status no such look "}},
        CallCase{"write_diagnostic_log", {{"message", ""}}, true, nullptr, {"write_diagnostic_log "}},
        CallCase{"export_diagnostic_report", kEmpty, true, "/home/u/Downloads/Mirvo-fejlrapport.txt",
                 {"spawn", "export_diagnostic_report"}},
        CallCase{"complete_onboarding", kEmpty, true, nullptr, {"complete_onboarding"}},
        CallCase{"show_main_window", kEmpty, true, nullptr, {"show_main_window"}},
        CallCase{"hide_main_window", kEmpty, true, nullptr, {"hide_main_window"}},
        CallCase{"check_accessibility_access", kEmpty, true, false, {"trusted?"}},
        CallCase{"request_accessibility_access", kEmpty, true, false, {"request"}},
        // Argument errors: the first bad argument in order is reported; nothing runs.
        CallCase{"set_tray_status", kEmpty, false,
                 "invalid args `value` for command `set_tray_status`: command set_tray_status missing required key value", {}},
        CallCase{"write_corrected_rtf", {{"text", "abc"}, {"paragraphBreak", "true"}}, false,
                 "invalid args `paragraphBreak` for command `write_corrected_rtf`: invalid type: string \"true\", expected a "
                 "boolean",
                 {}},
        CallCase{"write_corrected_rtf", {{"paragraphBreak", "x"}}, false,
                 "invalid args `text` for command `write_corrected_rtf`: command write_corrected_rtf missing required key text", {}},
        CallCase{"write_clipboard_rtf", {{"rtf", "r"}, {"plainText", nullptr}}, false,
                 "invalid args `plainText` for command `write_clipboard_rtf`: invalid type: null, expected a string", {}},
        CallCase{"replace_powerpoint_rtf_text", {{"originalRtf", "r"}}, false,
                 "invalid args `originalText` for command `replace_powerpoint_rtf_text`: command replace_powerpoint_rtf_text "
                 "missing required key originalText", {}},
        CallCase{"replace_word_selection", {{"text", 5}}, false,
                 "invalid args `text` for command `replace_word_selection`: invalid type: integer `5`, expected a string", {}},
        CallCase{"write_diagnostic_log", json::array({"message"}), false,
                 "invalid args `message` for command `write_diagnostic_log`: invalid type: sequence, expected a map of "
                 "named arguments",
                 {}},
        // Commands without arguments do not look at the payload.
        CallCase{"hide_main_window", "raw bytes", true, nullptr, {"hide_main_window"}}));

TEST(CommandTableNames, OnlyExactNamesAreHandled) {
  FakeOperations ops;
  for (const char* name : {"Paste_text", "paste_text ", " paste_text", "paste_tex", "paste", "", "plugin:paste_text"}) {
    shell::Invocation call = test_call(name, json::object(), nullptr);
    EXPECT_FALSE(handle_native_command(call, ops)) << name;
    EXPECT_FALSE(call.answered()) << "a declined call stays with the bridge, unanswered";
  }
  EXPECT_TRUE(ops.calls.empty()) << "no keystroke for a near miss";
  EXPECT_FALSE(is_native_command("paste_text "));
  EXPECT_TRUE(is_native_command("paste_text"));

  // Nineteen rows, no name twice (a second row would never be reached).
  std::set<std::string_view> names;
  for (const NativeCommand& command : native_commands()) names.insert(command.name);
  EXPECT_EQ(native_commands().size(), 19u);
  EXPECT_EQ(names.size(), 19u);
}

TEST(CommandTableHostInputs, ThePayloadCannotStandInForTheTrayRecord) {
  FakeOperations ops;
  ops.registered = false;
  const Outcome out = run(ops, "set_tray_status", {{"value", "ready"}, {"tray", {{"x", 1}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, shell::missing_state_text("set_tray_status", "TrayStatus"));
  EXPECT_TRUE(ops.calls.empty());
}

TEST(CommandTableErrors, OperationTextsPassUnchanged) {
  FakeOperations ops;
  ops.void_result = fail("Mirvo mangler tilladelse under Tilgængelighed i macOS.");
  const Outcome out = run(ops, "copy_selected_text");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "Mirvo mangler tilladelse under Tilgængelighed i macOS.");
}

TEST(CommandTableTasks, CorrectTextIsAnsweredFromATaskWhileOthersAnswerAtOnce) {
  FakeOperations ops;
  std::promise<void> gate;
  ops.correct_gate = gate.get_future().share();

  std::promise<std::pair<bool, json>> first, second;
  shell::Invocation a = test_call("correct_text", json{{"text", "en"}, {"language", "da"}}, nullptr, &first);
  shell::Invocation b = test_call("correct_text", json{{"text", "to"}, {"language", "en"}}, nullptr, &second);
  ASSERT_TRUE(handle_native_command(a, ops));
  ASSERT_TRUE(handle_native_command(b, ops));

  // While both requests wait, other commands are answered at once.
  const Outcome log = run(ops, "write_diagnostic_log", {{"message", "Correction cancelled by user"}});
  EXPECT_TRUE(log.ok);

  gate.set_value();
  auto fa = first.get_future();
  auto fb = second.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fa.get(), std::make_pair(true, json("corrected:en")));
  EXPECT_EQ(fb.get(), std::make_pair(true, json("corrected:to")));
}

TEST(CommandTableTasks, TheReportIsExportedByATaskWhileOtherCommandsAnswerAtOnce) {
  FakeOperations ops;
  std::promise<void> gate;
  ops.export_gate = gate.get_future().share();
  std::promise<std::pair<bool, json>> exported;
  auto answer = exported.get_future();
  shell::Invocation call = test_call("export_diagnostic_report", json::object(), nullptr, &exported);

  ASSERT_TRUE(handle_native_command(call, ops));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before the export ended";
  const Outcome log = run(ops, "write_diagnostic_log", {{"message", "Settings opened"}});
  EXPECT_TRUE(log.ok);

  gate.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::make_pair(true, json("/home/u/Downloads/Mirvo-fejlrapport.txt")));
}

TEST(CommandTableTasks, ArgumentErrorsOfCorrectTextComeFromTheTask) {
  FakeOperations ops;
  std::promise<std::pair<bool, json>> answer;
  shell::Invocation call = test_call("correct_text", json{{"text", "x"}}, nullptr, &answer);
  ASSERT_TRUE(handle_native_command(call, ops));
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), std::make_pair(false, json("invalid args `language` for command `correct_text`: command correct_text missing required key language")));
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"spawn"})) << "no request without its arguments";
}

}  // namespace
