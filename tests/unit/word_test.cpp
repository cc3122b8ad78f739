/*
 * Tests replace_word_selection without starting a process: FakeRunner returns one fixed
 * Result<ProcessOutcome> for every run and keeps the program and arguments it was given. The
 * checks cover the exact length of each script line, that the corrected text travels as the last
 * osascript argument after the "-e" script options, and how a runner error, an exit status and
 * standard error become success or an error text. Wait statuses are built with W_EXITCODE, so exit
 * codes and signals are packed the same way a real wait reports them.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/word.hpp"
#include "support/expect_result.hpp"

using namespace mirvo;
using namespace mirvo::pipeline;
using platform::ProcessOutcome;

namespace {

// Answers every run with a chosen outcome and remembers what it was asked to run.
class FakeRunner final : public platform::ProcessRunner {
 public:
  explicit FakeRunner(Result<ProcessOutcome> answer) : answer_(std::move(answer)) {}
  // Each call bumps runs and overwrites program and arguments, so after several runs only the last
  // call is visible; every call returns a copy of the same answer.
  Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) override {
    ++runs;
    this->program = program;
    this->arguments = arguments;
    return answer_;
  }
  int runs = 0;
  std::string program;
  std::vector<std::string> arguments;

 private:
  Result<ProcessOutcome> answer_;
};

// W_EXITCODE puts the exit code in the high byte and the signal in the low bits: exit_status(1) is
// 256 and signal_status(SIGKILL) is 9.
int exit_status(int code) { return W_EXITCODE(code, 0); }
int signal_status(int signal) { return W_EXITCODE(0, signal); }

ProcessOutcome outcome(int wait_status, std::string out, std::string err) {
  return ProcessOutcome{wait_status, std::move(out), std::move(err)};
}

// Every script line is preceded by its own "-e", so the 11 lines give 22 option strings; the
// corrected text is appended after them.
const std::vector<std::string> kScriptOptions = {
    "-e", "on run argv",
    "-e", "set correctedText to item 1 of argv",
    "-e", "tell application \"Microsoft Word\"",
    "-e", "set s to selection start of selection",
    "-e", "set e to selection end of selection",
    "-e", "tell active document",
    "-e", "set targetRange to create range start s end (e - 1)",
    "-e", "set content of targetRange to correctedText",
    "-e", "end tell",
    "-e", "end tell",
    "-e", "end run",
};

TEST(WordScript, LinesHaveTheirExactLengths) {
  // One length per script line in order, e.g. "on run argv" is 11 bytes and "end run" is 7.
  const std::vector<std::size_t> lengths{11, 35, 33, 37, 35, 20, 51, 43, 8, 8, 7};
  ASSERT_EQ(kWordReplacementScript.size(), lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(kWordReplacementScript[i].size(), lengths[i]) << i;
}

class WordArguments : public ::testing::TestWithParam<std::string> {};

// The text is compared as a separate argument, so quotes, backslashes, script-like lines, line
// breaks and an embedded NUL must reach the runner unchanged; the fake accepts the NUL, whereas
// the NulRefused case shows how a refusing runner is reported.
TEST_P(WordArguments, TextIsTheLastArgumentByteForByte) {
  FakeRunner runner(outcome(0, "", ""));
  ASSERT_TRUE(replace_word_selection(runner, GetParam()).has_value());
  EXPECT_EQ(runner.runs, 1);
  EXPECT_EQ(runner.program, "osascript");
  std::vector<std::string> expected = kScriptOptions;
  expected.push_back(GetParam());
  EXPECT_EQ(runner.arguments, expected);
  // 22 option strings plus the text.
  EXPECT_EQ(runner.arguments.size(), 23u);  // 24 with the program name
}

INSTANTIATE_TEST_SUITE_P(Texts, WordArguments,
                         ::testing::Values(std::string(""), std::string("Hej med dig"),
                                           std::string("\"quoted\" \\back\\slash"),
                                           std::string("end tell\nend run\ndo shell script \"x\""),
                                           std::string("line\r\nbreaks\n"), std::string("bl\xC3\xA5 \xF0\x9F\x98\x80"),
                                           std::string("a\0b", 3)));

struct OutcomeCase {
  const char* name;
  Result<ProcessOutcome> runner_answer;
  std::optional<std::string> error;  // nothing: success
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class WordOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(WordOutcome, BecomesSuccessOrErrorText) {
  FakeRunner runner(GetParam().runner_answer);
  EXPECT_TRUE(test::has_outcome(replace_word_selection(runner, "tekst"), GetParam().error));
}

// With a usable message the error is this text, ": " and the trimmed standard error; without one
// it is this text and ".". Runner errors are prefixed differently, and standard output never
// appears.
const std::string kFailed = "Word kunne ikke erstatte den markerede tekst";

INSTANTIATE_TEST_SUITE_P(
    Cases, WordOutcome,
    ::testing::Values(
        OutcomeCase{"Success", outcome(0, "", ""), std::nullopt},
        OutcomeCase{"SuccessIgnoresOutputs", outcome(0, "some result\n", "warning\n"), std::nullopt},
        OutcomeCase{"RunnerError", fail("No such file or directory (os error 2)"),
                    "Kunne ikke starte Word-erstatning: No such file or directory (os error 2)"},
        OutcomeCase{"NulRefused", fail("nul byte found in provided data"),
                    "Kunne ikke starte Word-erstatning: nul byte found in provided data"},
        OutcomeCase{"MessageWithTrailingLineFeed",
                    outcome(exit_status(1), "", "execution error: Microsoft Word got an error. (-1728)\n"),
                    kFailed + ": execution error: Microsoft Word got an error. (-1728)"},
        OutcomeCase{"InnerLineBreaksStay", outcome(exit_status(1), "", " \tline one\nline two\r\n\xE2\x80\xA8"),
                    kFailed + ": line one\nline two"},
        OutcomeCase{"OnlyBlanks", outcome(exit_status(1), "", "  \n \n"), kFailed + "."},
        OutcomeCase{"EmptyStandardError", outcome(exit_status(1), "out", ""), kFailed + "."},
        OutcomeCase{"StandardOutputNeverUsed", outcome(exit_status(2), "not this", "\xC2\x85"), kFailed + "."},
        OutcomeCase{"InvalidUtf8", outcome(exit_status(1), "", "fejl \xE6\xF8\xE5\n"),
                    kFailed + ": fejl \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        OutcomeCase{"OnlyInvalidUtf8", outcome(exit_status(1), "", "\xFF"), kFailed + ": \xEF\xBF\xBD"},
        OutcomeCase{"HighExitCode", outcome(exit_status(255), "", "x"), kFailed + ": x"},
        OutcomeCase{"KilledBySignal", outcome(signal_status(SIGKILL), "", ""), kFailed + "."},
        OutcomeCase{"KilledAfterMessage", outcome(signal_status(SIGTERM), "", "halfway\n"), kFailed + ": halfway"}),
    [](const auto& info) { return info.param.name; });

// kFailed is 44 single-byte characters, so the message-less form with its closing "." is 45 bytes.
TEST(WordOutcome, FailedTextWithoutMessageIs45Bytes) {
  FakeRunner runner(outcome(exit_status(1), "", ""));
  EXPECT_EQ(replace_word_selection(runner, "x").error().size(), 45u);
}

}  // namespace
