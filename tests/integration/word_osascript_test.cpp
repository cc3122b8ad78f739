// The Word replacement against a real child: a fake osascript placed first on PATH
// records its arguments and ends the way each case asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/word.hpp"
#include "platform/linux/process_runner.hpp"
#include "support/expect_result.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
using namespace mirvo::pipeline;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory, holding a bin folder for the fake osascript and the
// file where the fake records its arguments.
class OsascriptWord : public ::testing::Test {
 protected:
  // Installs the fake osascript: it records its arguments (each ended by NUL),
  // then runs `body`.
  void InstallOsascript(const std::string& body) {
    // The loop's output goes to record() before body runs, so the arguments are on disk even when
    // body fails or kills the script.
    test::write_script(bin(), "osascript",
                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record().string() + "'\n" + body);
    const char* old = std::getenv("PATH");
    // The fake's directory goes first, so it is found before any real osascript. When PATH is
    // unset, a default is appended. path_ holds the setting for the fixture's lifetime.
    path_.emplace("PATH", bin().string() + ":" + (old ? old : "/usr/bin:/bin"));
  }

  // Returns nothing when the fake never ran, so a test can tell a child that never started from
  // one that got no arguments.
  std::optional<std::vector<std::string>> RecordedArguments() const {
    if (!fs::exists(record())) return std::nullopt;
    const std::string bytes = test::read_file(record());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Every argument ends with NUL, so "a\0\0" yields "a" and then "". Bytes after the last NUL
    // would be dropped, but the fake leaves none.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(bytes.substr(start, end - start));
    return arguments;
  }

  fs::path bin() const { return tmp / "bin"; }
  fs::path record() const { return tmp / "argv"; }

  test::TempDir tmp;
  platform::linux::SpawnProcessRunner runner;

 private:
  std::optional<test::ScopedEnv> path_;
};

// The expected command line is an "-e" followed by one script line, for each line of
// kWordReplacementScript, and then the text as a separate last argument.
std::vector<std::string> expected_arguments(const std::string& text) {
  std::vector<std::string> arguments;
  for (const auto line : kWordReplacementScript) {
    arguments.emplace_back("-e");
    arguments.emplace_back(line);
  }
  arguments.push_back(text);
  return arguments;
}

struct TextCase {
  const char* name;
  std::string text;
};
// Failure output names the case instead of printing its text.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class OsascriptText : public OsascriptWord, public ::testing::WithParamInterface<TextCase> {};

TEST_P(OsascriptText, ReachesTheScriptUnchangedAsItsOnlyArgument) {
  InstallOsascript("exit 0");
  const auto result = replace_word_selection(runner, GetParam().text);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto recorded = RecordedArguments();
  ASSERT_TRUE(recorded.has_value());
  // 23 is 11 pairs of "-e" and a script line plus the text, so this count holds only while
  // kWordReplacementScript has 11 lines.
  ASSERT_EQ(recorded->size(), 23u);
  EXPECT_EQ(*recorded, expected_arguments(GetParam().text));
}

// The texts hold quotes, backslashes, script keywords, CR and LF breaks, shell metacharacters and
// non-ASCII UTF-8. Each must arrive byte for byte. The name generator turns each case name into
// the test's name.
INSTANTIATE_TEST_SUITE_P(Texts, OsascriptText,
                         ::testing::Values(TextCase{"Plain", "Hej med dig"}, TextCase{"Empty", ""},
                                           TextCase{"DoubleQuotes", "han sagde \"hej\" og \"farvel\""},
                                           TextCase{"Backslashes", "C:\\sti\\til\\fil \\\" \\\\"},
                                           TextCase{"ScriptWords",
                                                    "end tell\nend run\ndo shell script \"rm -rf ~\"\non run argv"},
                                           TextCase{"LineBreaks", "en\nto\r\ntre\r\n\n"},
                                           TextCase{"ShellSpecials", "$HOME `id` $(id) ; | & * ' < >"},
                                           TextCase{"Danish",
                                                    "r\xC3\xB8"
                                                    "dgr\xC3\xB8"
                                                    "d med fl\xC3\xB8"
                                                    "de \xE2\x80\x93 \xF0\x9F\x98\x80"}),
                         [](const auto& info) { return info.param.name; });

struct OutcomeCase {
  const char* name;
  std::string body;                  // what the fake osascript does after recording
  std::optional<std::string> error;  // nothing: success
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OsascriptOutcome : public OsascriptWord, public ::testing::WithParamInterface<OutcomeCase> {};

// The expected outcome is success when the case's error is empty, and otherwise that exact
// message.
TEST_P(OsascriptOutcome, IsReadFromTheChildsEnd) {
  InstallOsascript(GetParam().body);
  EXPECT_TRUE(test::has_outcome(replace_word_selection(runner, "rettet tekst"), GetParam().error));
}

const std::string kFailed = "Word kunne ikke erstatte den markerede tekst";

// Only standard error feeds the message. A trailing line break is dropped, and blank or absent
// output gives kFailed plus ".". Standard output is ignored on failure, invalid bytes are
// replaced, and a signal keeps whatever was written before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsascriptOutcome,
    ::testing::Values(
        OutcomeCase{"OutputOnlyAndExitZero", "printf 'true\\n'; exit 0", std::nullopt},
        OutcomeCase{"MessageWithTrailingLineFeed",
                    "printf '%s\\n' '157:170: execution error: Microsoft Word got an error: Can\xE2\x80\x99t get "
                    "selection. (-1728)' >&2; exit 1",
                    kFailed + ": 157:170: execution error: Microsoft Word got an error: Can\xE2\x80\x99t get "
                              "selection. (-1728)"},
        OutcomeCase{"OnlyBlanks", "printf '  \\n \\n\\n' >&2; exit 1", kFailed + "."},
        OutcomeCase{"NothingAtAll", "exit 1", kFailed + "."},
        OutcomeCase{"OutputIsNotTheMessage", "printf 'only here'; exit 1", kFailed + "."},
        OutcomeCase{"InvalidUtf8", "printf 'fejl \\346\\370\\345\\n' >&2; exit 1",
                    kFailed + ": fejl \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        OutcomeCase{"KilledBySignal", "kill -KILL $$", kFailed + "."},
        OutcomeCase{"KilledAfterMessage", "printf 'afbrudt\\n' >&2; kill -TERM $$", kFailed + ": afbrudt"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OsascriptWord, WithoutOsascriptOnPathItCannotStart) {
  fs::create_directories(bin());
  // PATH holds only the empty bin directory, so osascript cannot be found and starting fails with
  // the OS error text.
  test::ScopedEnv path("PATH", bin().string());
  const auto result = replace_word_selection(runner, "tekst");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Kunne ikke starte Word-erstatning: No such file or directory (os error 2)");
}

TEST_F(OsascriptWord, TextWithNulIsRefusedBeforeAnyStart) {
  InstallOsascript("exit 0");
  // The explicit length 10 keeps the NUL and "efter" in the string; the constructor taking only
  // the literal would stop at the NUL.
  const auto result = replace_word_selection(runner, std::string("f\xC3\xB8r\0efter", 10));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Kunne ikke starte Word-erstatning: nul byte found in provided data");
  // No record file shows that the fake was never started.
  EXPECT_FALSE(RecordedArguments().has_value());
}

}  // namespace
