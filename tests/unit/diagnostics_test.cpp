/*
 * Checks the host's onboarding marker, its diagnostic log, and the error report exported to
 * Downloads. Paths come from FixedFolders rooted in a fresh TempDir, so every file lies inside the
 * test's folder; FixedFolders::unknown() makes each path resolution fail. Cases that could hang or
 * change the process, such as FIFOs, a file-size limit or another user, run in a child process
 * through in_child or as_nobody and pass their outcome back as text. Failing calls are expected to
 * answer the system's error text, usually ending in "(os error N)", or "unknown path" when a
 * folder cannot be resolved.
 */
#include "host/diagnostics.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "host/startup.hpp"
#include "platform/memory/fixed_folders.hpp"
#include "support/in_child.hpp"
#include "support/log_lines.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_umask.hpp"
#include "support/small_filesystem.hpp"
#include "support/temp_dir.hpp"
#include "util/build_target.hpp"

using namespace mirvo;
namespace fs = std::filesystem;
using test::as_nobody;
using test::ChildAnswer;
using test::in_child;
using test::ScopedUmask;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Masks to the permission bits plus setuid, setgid and sticky, dropping the file-type bits, so
// modes compare directly as 0755 and the like.
mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

class Diagnostics : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path logs() const { return dir_ / "data/logs"; }
  fs::path downloads() const { return dir_ / "Downloads"; }
  fs::path log_file() const { return logs() / "mirvo.log"; }
  fs::path report_file() const { return downloads() / "Mirvo-fejlrapport.txt"; }

  // dir_ must be declared before folders_, because members are initialised in declaration order
  // and folders_ is built from dir_.path().
  test::TempDir dir_;
  platform::memory::FixedFolders folders_ = platform::memory::FixedFolders::under(dir_.path());
  platform::memory::FixedFolders unknown_ = platform::memory::FixedFolders::unknown();
};

// --- onboarding marker ---------------------------------------------------------------

TEST_F(Diagnostics, CompletingOnboardingCreatesTheFolderAndTheMarker) {
  // The modes expected below, 0755 for the folder and 0644 for the marker, equal creation modes of
  // 0777 and 0666 less this umask 022.
  ScopedUmask mask(022);
  std::ostringstream out;
  EXPECT_FALSE(host::has_completed_onboarding(folders_));

  ASSERT_EQ(host::complete_onboarding(folders_, out), Result<void>{});

  EXPECT_EQ(test::read_file(data() / "onboarding_complete"), "completed");
  EXPECT_EQ(out.str(), "Onboarding completed\n");
  EXPECT_EQ(mode_of(data()), 0755u);
  EXPECT_EQ(mode_of(data() / "onboarding_complete"), 0644u);
  EXPECT_TRUE(host::has_completed_onboarding(folders_));
  EXPECT_EQ(host::onboarding_file_path(folders_), data() / "onboarding_complete");
}

TEST_F(Diagnostics, CompletingOnboardingAgainRewritesTheMarkerAndPrintsAgain) {
  // The old content is longer than "completed", so an in-place overwrite would leave its tail; the
  // marker must end up holding exactly "completed".
  dir_.write("data/onboarding_complete", "something longer than before");
  std::ostringstream out;

  ASSERT_EQ(host::complete_onboarding(folders_, out), Result<void>{});
  ASSERT_EQ(host::complete_onboarding(folders_, out), Result<void>{});

  EXPECT_EQ(test::read_file(data() / "onboarding_complete"), "completed");
  EXPECT_EQ(out.str(), "Onboarding completed\nOnboarding completed\n");
}

TEST_F(Diagnostics, OnboardingFailuresPrintNothing) {
  std::ostringstream out;
  EXPECT_EQ(host::complete_onboarding(unknown_, out), std::unexpected("unknown path"));
  EXPECT_EQ(host::onboarding_file_path(unknown_), std::unexpected("unknown path"));

  // A plain file where the data folder belongs makes creating the folder fail; the failure must
  // print nothing.
  dir_.write("data", "a file where the folder belongs");
  const auto result = host::complete_onboarding(folders_, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("(os error "));
  EXPECT_EQ(out.str(), "");
}

struct MarkerCase {
  const char* name;
  void (*make)(const fs::path& marker);
  bool completed;
};

class OnboardingMarker : public Diagnostics, public ::testing::WithParamInterface<MarkerCase> {};

// Anything at the marker's path counts, with links followed: an empty file, a folder or a link to
// a file counts, while a dangling link does not.
TEST_P(OnboardingMarker, CountsWhenSomethingExistsAtItsPath) {
  fs::create_directories(data());
  GetParam().make(data() / "onboarding_complete");
  EXPECT_EQ(host::has_completed_onboarding(folders_), GetParam().completed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnboardingMarker,
    ::testing::Values(MarkerCase{"Nothing", [](const fs::path&) {}, false},
                      MarkerCase{"EmptyFile", [](const fs::path& p) { std::ofstream{p}; }, true},
                      MarkerCase{"OtherContent", [](const fs::path& p) { std::ofstream{p} << "no"; }, true},
                      MarkerCase{"Folder", [](const fs::path& p) { fs::create_directory(p); }, true},
                      MarkerCase{"LinkToFile",
                                 [](const fs::path& p) {
                                   std::ofstream{p.string() + ".target"};
                                   fs::create_symlink(p.string() + ".target", p);
                                 },
                                 true},
                      MarkerCase{"DanglingLink",
                                 [](const fs::path& p) { fs::create_symlink(p.string() + ".missing", p); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Diagnostics, NoMarkerWithoutAFolder) { EXPECT_FALSE(host::has_completed_onboarding(unknown_)); }

// --- diagnostic log -------------------------------------------------------------------

TEST(DiagnosticLogLine, IsStampMessageAndLineFeed) {
  // tm_year counts from 1900 and tm_mon from zero, so month 2 prints as 03; every field is printed
  // zero-padded.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 4;
  t.tm_sec = 7;
  EXPECT_EQ(host::diagnostic_log_line(t, "Shortcut triggered"), "2026-03-05 09:04:07 | Shortcut triggered\n");
  EXPECT_EQ(host::diagnostic_log_line(t, ""), "2026-03-05 09:04:07 | \n");
}

TEST_F(Diagnostics, FirstLineCreatesTheFolderAndTheLog) {
  // Umask 027 should leave the log folder at 0750 and the log at 0640.
  ScopedUmask mask(027);
  ASSERT_EQ(host::write_diagnostic_log(folders_, "Shortcut triggered"), Result<void>{});

  EXPECT_THAT(test::log_messages(log_file()), ElementsAre("Shortcut triggered"));
  EXPECT_EQ(mode_of(logs()), 0750u);
  EXPECT_EQ(mode_of(log_file()), 0640u);
}

TEST_F(Diagnostics, MessagesGoInUnchangedInCallOrder) {
  // Messages go in as written: "|" is not escaped, spaces are not trimmed, and an embedded line
  // feed spreads one entry over two lines.
  for (const char* m : {"", "a | b", "  padded  ", "two\nlines", "æøå \xF0\x9F\x98\x80", "last"})
    ASSERT_EQ(host::write_diagnostic_log(folders_, m), Result<void>{});

  const std::string text = test::read_file(log_file());
  // Each stamp at the start of a line becomes "T".
  std::string without_stamps;
  // A stamp is 19 characters, "YYYY-MM-DD HH:MM:SS". Each line is copied up to and including its
  // line feed, or to the end when none follows. A line without a stamp, such as "lines" from
  // "two\nlines", is copied unchanged.
  for (std::size_t at = 0; at < text.size();) {
    if (test::has_log_stamp(std::string_view(text).substr(at))) {
      without_stamps += "T";
      at += 19;
    }
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    without_stamps += text.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(without_stamps, "T | \nT | a | b\nT |   padded  \nT | two\nlines\nT | æøå \xF0\x9F\x98\x80\nT | last\n");
}

TEST_F(Diagnostics, StampIsTheLocalTimeOfTheWrite) {
  // A zone fourteen hours ahead of UTC, with no daylight saving time.
  test::ScopedEnv zone("TZ", "UTC-14");
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(host::write_diagnostic_log(folders_, "x"), Result<void>{});
  const std::time_t after = std::time(nullptr);

  const std::string line = test::read_file(log_file());
  std::set<std::string> expected;
  // The write may straddle a second boundary, so every second between the two readings yields an
  // accepted line. Adding 14 hours and formatting as UTC gives the wall time that zone shows.
  for (std::time_t t = before; t <= after; ++t) {
    const std::time_t shifted = t + 14 * 3600;
    std::tm utc{};
    gmtime_r(&shifted, &utc);
    expected.insert(host::diagnostic_log_line(utc, "x"));
  }
  EXPECT_TRUE(expected.contains(line)) << line;
}

TEST_F(Diagnostics, LogFailures) {
  EXPECT_EQ(host::write_diagnostic_log(unknown_, "x"), std::unexpected("unknown path"));

  // A plain file at "data/logs" makes the folder impossible to create. Afterwards, a folder at the
  // log's own path makes the open fail with EISDIR's text.
  dir_.write("data/logs", "a file where the folder belongs");
  auto result = host::write_diagnostic_log(folders_, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("(os error "));

  fs::remove(logs());
  fs::create_directories(log_file());  // a folder where the log belongs
  result = host::write_diagnostic_log(folders_, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), HasSubstr("Is a directory"));
}

// What may stand where the log or the onboarding marker belongs: only a regular file, or
// a link to one, is written to; anything else is refused at once with its text and never
// waited on. Each write runs in a child process that an alarm ends should it wait.
struct FilePlaceCase {
  const char* name;
  // Makes something at `place`; answers a descriptor to keep open meanwhile, or -1.
  int (*make)(const fs::path& place);
  bool written;
};

void PrintTo(const FilePlaceCase& c, std::ostream* os) { *os << c.name; }

class FilePlace : public Diagnostics, public ::testing::WithParamInterface<FilePlaceCase> {
 protected:
  // What `write` answered in a child process: "written", its error text, or how it ended.
  static std::string answer_of(const std::function<Result<void>()>& write) {
    // The write runs in a forked child under a 10-second alarm. A child that never started gives
    // "not started", and one ended by a signal, as the alarm's SIGALRM would end it, is reported
    // as still waiting; otherwise the child's text is returned.
    const ChildAnswer child = in_child([&] {
      ::alarm(10);
      const auto result = write();
      return result ? std::string("written") : result.error();
    });
    if (child.status == -1) return "not started";
    if (WIFSIGNALED(child.status)) return "still waiting after 10 s";
    return child.text;
  }
};

TEST_P(FilePlace, OnlyARegularFileIsWrittenAndNothingWaits) {
  fs::create_directories(logs());
  // The same maker runs at both the log's place and the marker's place, so each case sets up both.
  // Any descriptor a maker returns stays open until the loop at the end closes it.
  const int log_holder = GetParam().make(log_file());
  const int marker_holder = GetParam().make(data() / "onboarding_complete");

  const std::string logged = answer_of([&] { return host::write_diagnostic_log(folders_, "Shortcut triggered"); });
  std::ostringstream out;
  const std::string marked = answer_of([&] { return host::complete_onboarding(folders_, out); });

  if (GetParam().written) {
    EXPECT_EQ(logged, "written");
    EXPECT_EQ(marked, "written");
    EXPECT_THAT(test::log_messages(log_file()), ElementsAre("Shortcut triggered"));
    EXPECT_EQ(test::read_file(data() / "onboarding_complete"), "completed");
  } else {
    // Each refusal text begins with the file's own name, followed by the same fixed words for both
    // files.
    EXPECT_EQ(logged, "mirvo.log er ikke en almindelig fil");
    EXPECT_EQ(marked, "onboarding_complete er ikke en almindelig fil");
  }
  for (const int fd : {log_holder, marker_holder})
    if (fd >= 0) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilePlace,
                         ::testing::Values(FilePlaceCase{"FifoWithoutAReader",
                                                         [](const fs::path& p) {
                                                           // Opening a FIFO for writing with no reader blocks,
                                                           // so a write that opened it plainly would hang until
                                                           // the alarm fired.
                                                           EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
                                                           return -1;
                                                         },
                                                         false},
                                           FilePlaceCase{"FifoWithAReader",
                                                         [](const fs::path& p) {
                                                           EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
                                                           // O_NONBLOCK lets this read end open at once without
                                                           // a writer. With a reader held open a write would
                                                           // not block, yet the place must still be refused.
                                                           return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                                                         },
                                                         false},
                                           FilePlaceCase{"LinkToACharacterDevice",
                                                         [](const fs::path& p) {
                                                           // /dev/null accepts any write, so this case shows
                                                           // the link is followed and the target's file type
                                                           // decides.
                                                           fs::create_symlink("/dev/null", p);
                                                           return -1;
                                                         },
                                                         false},
                                           FilePlaceCase{"LinkToARegularFile",
                                                         [](const fs::path& p) {
                                                           std::ofstream{p.string() + ".target"};
                                                           fs::create_symlink(p.string() + ".target", p);
                                                           return -1;
                                                         },
                                                         true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A child process that starts like the program, under a file-size limit of 4 KiB: the
// line that would cross the limit fails with the system's text, the process lives on.
TEST_F(Diagnostics, ALogLinePastTheFileSizeLimitFailsWithItsErrorText) {
  const ChildAnswer child = in_child([&] {
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process, so this test
    // expects a normal exit with status 0 and EFBIG's text, error 27. _exit(2) marks a failed
    // setrlimit, which the status check then reports.
    host::ignore_file_size_limit_signal();
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const auto written = host::write_diagnostic_log(folders_, std::string(10000, 'x'));
    return written ? std::string("written") : written.error();
  });
  ASSERT_NE(child.status, -1);
  ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_EQ(child.text, "File too large (os error 27)");
}

// Many writers at once, in several processes and threads each: every line arrives whole.
TEST_F(Diagnostics, ConcurrentWritersNeverMixLines) {
  // The parent and three forked children each run four threads of 200 lines: 3,200 lines in all,
  // each over 2,000 bytes long.
  constexpr int kProcesses = 4, kThreads = 4, kLines = 200;
  const std::string padding(2000, '.');  // long lines make a torn write visible
  const auto write_lines = [&](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) {
          const std::string m =
              "p" + std::to_string(process) + " t" + std::to_string(t) + " n" + std::to_string(n) + " " + padding;
          if (!host::write_diagnostic_log(folders_, m)) std::abort();
        }
      });
    for (auto& th : threads) th.join();
  };

  std::vector<pid_t> children;
  // The children are forked before the parent starts any threads of its own, and each child leaves
  // through _exit, so it never returns into the test framework.
  for (int p = 1; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write_lines(p);
      _exit(0);
    }
    children.push_back(pid);
  }
  write_lines(0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const auto messages = test::log_messages(log_file());
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kProcesses * kThreads * kLines));
  std::set<std::string> seen;
  std::map<std::string, int> last_of_writer;
  for (const auto& m : messages) {
    int process = -1, thread = -1, n = -1, prefix = 0;
    // %n stores how many characters the prefix "pP tT nN " took, so the rest must equal the
    // padding exactly; bytes interleaved from another line would break that.
    const bool parsed = std::sscanf(m.c_str(), "p%d t%d n%d %n", &process, &thread, &n, &prefix) == 3 && prefix > 0;
    ASSERT_TRUE(parsed && m.substr(static_cast<std::size_t>(prefix)) == padding) << m.substr(0, 80);
    const std::string writer = std::to_string(process) + "/" + std::to_string(thread);
    // Each writer's lines appear in the order it wrote them.
    EXPECT_EQ(n, last_of_writer.contains(writer) ? last_of_writer[writer] + 1 : 0) << writer;
    last_of_writer[writer] = n;
    // The key "pP tT nN" ends at the first space after the first 'n'. All keys being distinct
    // shows no line was written twice.
    seen.insert(m.substr(0, m.find(' ', m.find('n'))));
  }
  EXPECT_EQ(seen.size(), messages.size());
}

// --- error report ---------------------------------------------------------------------

std::string report_with(std::string_view log_text) {
  // The expected report is a fixed header holding the version and the build's OS and architecture
  // names, then a second header, then the log part exactly as given.
  return std::string("MIRVO FEJLRAPPORT\n==============================\nMirvo-version: 0.1.17\n") +
         "Operativsystem: " + std::string(build_target::kOsName) +
         "\nArkitektur: " + std::string(build_target::kArchName) +
         "\n==============================\n\nDIAGNOSTIC LOG\n==============================\n" + std::string(log_text);
}

TEST(BuildTarget, NamesTheSystemThisProgramWasBuiltFor) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(build_target::kOsName, "linux");
  EXPECT_EQ(build_target::kUpdaterOsName, "linux");
  EXPECT_EQ(build_target::kArchName, "x86_64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(build_target::kOsName, "linux");
  EXPECT_EQ(build_target::kArchName, "aarch64");
#else
  // No expected names exist for other targets, so the test is skipped rather than failed.
  GTEST_SKIP() << "no expectation for this build target";
#endif
}

TEST_F(Diagnostics, ReportCarriesVersionTargetAndTheWholeLog) {
  ScopedUmask mask(022);
  fs::create_directories(downloads());
  ASSERT_EQ(host::write_diagnostic_log(folders_, "first"), Result<void>{});
  ASSERT_EQ(host::write_diagnostic_log(folders_, "second\nline"), Result<void>{});
  const std::string log_text = test::read_file(log_file());

  // The export answers the report's full path as text.
  EXPECT_EQ(host::export_diagnostic_report(folders_, "0.1.17"), report_file().string());

  EXPECT_EQ(test::read_file(report_file()), report_with(log_text));
  EXPECT_EQ(mode_of(report_file()), 0644u);
  EXPECT_EQ(test::read_file(log_file()), log_text);  // the export leaves the log alone
}

struct ReportLogCase {
  const char* name;
  void (*make)(const test::TempDir& dir);
  std::string log_part;
};

void PrintTo(const ReportLogCase& c, std::ostream* os) { *os << c.name; }

class ReportLog : public Diagnostics, public ::testing::WithParamInterface<ReportLogCase> {};

TEST_P(ReportLog, ShowsTheLogOrAFallbackText) {
  fs::create_directories(downloads());
  // The maker receives the whole temporary folder, so a case can remove "data" or put odd things
  // at the log's place before the export runs.
  GetParam().make(dir_);
  ASSERT_TRUE(host::export_diagnostic_report(folders_, "0.1.17").has_value());
  EXPECT_EQ(test::read_file(report_file()), report_with(GetParam().log_part));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLog,
    ::testing::Values(ReportLogCase{"NoLog", [](const test::TempDir&) {}, "Ingen Mirvo-log blev fundet."},
                      ReportLogCase{"NoLogFolder", [](const test::TempDir& d) { fs::remove_all(d / "data"); },
                                    "Ingen Mirvo-log blev fundet."},
                      ReportLogCase{"EmptyLog", [](const test::TempDir& d) { d.write("data/logs/mirvo.log", ""); }, ""},
                      ReportLogCase{"LogWithoutFinalLineFeed",
                                    [](const test::TempDir& d) { d.write("data/logs/mirvo.log", "a\nb"); }, "a\nb"},
                      ReportLogCase{"LogNotUtf8",
                                    [](const test::TempDir& d) {
                                      // The byte \xE5 followed by a line feed is not valid UTF-8,
                                      // so the report carries the unreadable-log text instead of
                                      // the log.
                                      d.write("data/logs/mirvo.log", "2026-01-01 10:00:00 | bl\xE5\n");
                                    },
                                    "Kunne ikke læse Mirvo-loggen."},
                      ReportLogCase{"FolderInPlaceOfLog",
                                    [](const test::TempDir& d) { fs::create_directories(d / "data/logs/mirvo.log"); },
                                    "Kunne ikke læse Mirvo-loggen."},
                      ReportLogCase{"DanglingLink",
                                    [](const test::TempDir& d) {
                                      // A dangling link counts as no log at all, whereas a folder
                                      // at the log's place counts as an unreadable log.
                                      fs::create_directories(d / "data/logs");
                                      fs::create_symlink(d / "nowhere", d / "data/logs/mirvo.log");
                                    },
                                    "Ingen Mirvo-log blev fundet."}),
    [](const auto& info) { return std::string(info.param.name); });

// A long log of multi-byte characters: wherever the export cuts it into pieces, some
// character is split between two of them.
const std::string& long_log() {
  // Built once on first use. Lines are appended until the text reaches 600 KiB (614,400 bytes), so
  // the last line may carry it somewhat past that.
  static const std::string text = [] {
    std::string t;
    for (int n = 0; t.size() < 600 * 1024; ++n)
      t += "2026-01-01 10:00:00 | Rettelse " + std::to_string(n) +
           ": \xC3\xA6\xC3\xB8\xC3\xA5 \xE2\x80\x93 \xF0\x9F\x98\x80\n";
    return t;
  }();
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    LongAndHostileLogs, ReportLog,
    ::testing::Values(
        ReportLogCase{"LongLog", [](const test::TempDir& d) { d.write("data/logs/mirvo.log", long_log()); },
                      long_log()},
        ReportLogCase{
            "InvalidByteFarIntoALongLog",
            [](const test::TempDir& d) { d.write("data/logs/mirvo.log", long_log() + "\xE5\n" + long_log()); },
            "Kunne ikke læse Mirvo-loggen."},
        ReportLogCase{"LongLogEndingInsideACharacter",
                      [](const test::TempDir& d) { d.write("data/logs/mirvo.log", long_log() + "\xF0\x9F\x98"); },
                      "Kunne ikke læse Mirvo-loggen."},
        ReportLogCase{"FifoInPlaceOfLog",
                      [](const test::TempDir& d) {
                        fs::create_directories(d / "data/logs");
                        // Opening a FIFO for reading with no writer blocks, so the export must
                        // refuse this place rather than wait on it.
                        ASSERT_EQ(::mkfifo((d / "data/logs/mirvo.log").c_str(), 0644), 0);
                      },
                      "Kunne ikke læse Mirvo-loggen."},
        ReportLogCase{"LinkToAnEndlessDevice",
                      [](const test::TempDir& d) {
                        fs::create_directories(d / "data/logs");
                        // /dev/zero never reaches an end, so reading it whole would never finish;
                        // the export must give up and use the unreadable-log text.
                        fs::create_symlink("/dev/zero", d / "data/logs/mirvo.log");
                      },
                      "Kunne ikke læse Mirvo-loggen."}),
    [](const auto& info) { return std::string(info.param.name); });

// What a report name in Downloads may already be: the export replaces the name itself
// and never writes into what it leads to.
struct ReportNameCase {
  const char* name;
  void (*make)(const fs::path& report, const fs::path& outside);
  std::optional<std::string> outside_after;  // the file outside Downloads afterwards; nullopt: absent
};

void PrintTo(const ReportNameCase& c, std::ostream* os) { *os << c.name; }

class ReportName : public Diagnostics, public ::testing::WithParamInterface<ReportNameCase> {};

// After the export, the report's name must be a regular file itself, not a link, holding the new
// report. The outside file must keep its old content, or stay absent.
TEST_P(ReportName, IsReplacedWithoutTouchingWhatItLeadsTo) {
  fs::create_directories(downloads());
  fs::create_directories(dir_ / "home/.config/autostart");
  const fs::path outside = dir_ / "home/.config/autostart/mirvo.desktop";
  GetParam().make(report_file(), outside);
  ASSERT_EQ(host::write_diagnostic_log(folders_, "Shortcut triggered"), Result<void>{});

  EXPECT_EQ(host::export_diagnostic_report(folders_, "0.1.17"), report_file().string());

  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(report_file())));
  EXPECT_EQ(test::read_file(report_file()), report_with(test::read_file(log_file())));
  if (GetParam().outside_after)
    EXPECT_EQ(test::read_file(outside), *GetParam().outside_after);
  else
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportName,
                         ::testing::Values(ReportNameCase{"LinkToAFile",
                                                          [](const fs::path& report, const fs::path& outside) {
                                                            std::ofstream(outside) << "[Desktop Entry]\n";
                                                            fs::create_symlink(outside, report);
                                                          },
                                                          "[Desktop Entry]\n"},
                                           ReportNameCase{"DanglingLinkIntoAnotherFolder",
                                                          [](const fs::path& report, const fs::path& outside) {
                                                            // Writing through this link would create the target
                                                            // inside the autostart folder, so that target must
                                                            // still be missing afterwards.
                                                            fs::create_symlink(outside, report);
                                                          },
                                                          std::nullopt},
                                           ReportNameCase{"HardLinkToAFile",
                                                          [](const fs::path& report, const fs::path& outside) {
                                                            std::ofstream(outside) << "[Desktop Entry]\n";
                                                            // A hard link shares the file itself, so writing
                                                            // into the existing file would change the outside
                                                            // file too; only replacing the name leaves it as it
                                                            // was.
                                                            fs::create_hard_link(outside, report);
                                                          },
                                                          "[Desktop Entry]\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sorted so ElementsAre compares in a fixed order. The listing shows whether any temporary file
// was left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// On a full disk the export fails with the system's text; an earlier report stays as it
// was and nothing of the failed one is left behind.
TEST_F(Diagnostics, AFailedExportKeepsTheEarlierReportAndLeavesNothingBehind) {
  fs::create_directories(downloads());
  // The mounted filesystem holds 64 KiB, while 100 KiB of log goes into the report, so writing
  // must run out of space. Where mounting is impossible, the test is skipped.
  auto disk = test::SmallFileSystem::mount(downloads(), 64 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  dir_.write("data/logs/mirvo.log", long_log().substr(0, 100 * 1024));

  const auto without_earlier = host::export_diagnostic_report(folders_, "0.1.17");
  EXPECT_EQ(without_earlier, std::unexpected("No space left on device (os error 28)"));
  EXPECT_THAT(names_in(downloads()), ElementsAre());

  // The padding makes the earlier report exactly 30,000 bytes, which fits on the small disk; it
  // must survive the failed export byte for byte.
  const std::string earlier = report_with(std::string(30000 - report_with("").size(), 'x'));
  dir_.write("Downloads/Mirvo-fejlrapport.txt", earlier);
  const auto with_earlier = host::export_diagnostic_report(folders_, "0.1.17");
  EXPECT_EQ(with_earlier, std::unexpected("No space left on device (os error 28)"));
  EXPECT_TRUE(test::read_file(report_file()) == earlier) << "the earlier report changed";
  EXPECT_THAT(names_in(downloads()), ElementsAre("Mirvo-fejlrapport.txt"));
}

TEST_F(Diagnostics, AFolderInTheReportsPlaceFailsTheExportAndStays) {
  dir_.write("Downloads/Mirvo-fejlrapport.txt/kept.txt", "kept");

  const auto result = host::export_diagnostic_report(folders_, "0.1.17");

  // EISDIR is error 21; both the folder and its content stay in place.
  EXPECT_EQ(result, std::unexpected("Is a directory (os error 21)"));
  EXPECT_EQ(test::read_file(report_file() / "kept.txt"), "kept");
  EXPECT_THAT(names_in(downloads()), ElementsAre("Mirvo-fejlrapport.txt"));
}

// Folds success and failure into one string, so the outcome can be passed back from another user's
// process.
std::string export_answer(const platform::AppFolders& folders) {
  const auto result = host::export_diagnostic_report(folders, "0.1.17");
  return result ? *result : result.error();
}

// A Downloads folder the user may not write to gets no report, even where an earlier
// report in it could still be written.
TEST_F(Diagnostics, AReadOnlyDownloadsFolderGetsNoReport) {
  ASSERT_EQ(host::write_diagnostic_log(folders_, "one"), Result<void>{});
  dir_.write("Downloads/Mirvo-fejlrapport.txt", "earlier");
  // Mode 0555 lets others list and enter Downloads, but not create or remove names in it.
  fs::permissions(downloads(), fs::perms(0555));

  // as_nobody answers nothing when switching user is impossible, and the test is then skipped.
  const auto answer = as_nobody(dir_.path(), [&] { return export_answer(folders_); });
  if (!answer) GTEST_SKIP() << "cannot act as another user here";

  EXPECT_EQ(*answer, "Permission denied (os error 13)");
  EXPECT_EQ(test::read_file(report_file()), "earlier");
  EXPECT_THAT(names_in(downloads()), ElementsAre("Mirvo-fejlrapport.txt"));
}

TEST_F(Diagnostics, ALogTheUserMayNotReadGivesTheFallbackText) {
  fs::create_directories(downloads());
  ASSERT_EQ(host::write_diagnostic_log(folders_, "one"), Result<void>{});
  // With no permission bits the other user cannot open the log. The export must still succeed,
  // carrying the unreadable-log text.
  fs::permissions(log_file(), fs::perms::none);

  const auto answer = as_nobody(dir_.path(), [&] { return export_answer(folders_); });
  if (!answer) GTEST_SKIP() << "cannot act as another user here";

  EXPECT_EQ(*answer, report_file().string());
  EXPECT_EQ(test::read_file(report_file()), report_with("Kunne ikke læse Mirvo-loggen."));
}

TEST_F(Diagnostics, ExportReplacesAnEarlierReport) {
  // The earlier 10,000-byte report is longer than the new one, so the exact comparison also shows
  // none of its tail remains. The second log line shows each export reads the log afresh.
  dir_.write("Downloads/Mirvo-fejlrapport.txt", std::string(10000, 'x'));
  ASSERT_EQ(host::write_diagnostic_log(folders_, "one"), Result<void>{});
  ASSERT_TRUE(host::export_diagnostic_report(folders_, "0.1.17").has_value());
  ASSERT_EQ(host::write_diagnostic_log(folders_, "two"), Result<void>{});

  ASSERT_TRUE(host::export_diagnostic_report(folders_, "0.1.17").has_value());

  EXPECT_EQ(test::read_file(report_file()), report_with(test::read_file(log_file())));
  EXPECT_THAT(test::log_messages(log_file()), ElementsAre("one", "two"));
}

TEST_F(Diagnostics, ExportFailsWithoutADownloadsFolderAndCreatesNone) {
  const auto result = host::export_diagnostic_report(folders_, "0.1.17");
  ASSERT_FALSE(result.has_value());
  // The error is ENOENT's text, and Downloads must not be created as a side effect.
  EXPECT_THAT(result.error(), HasSubstr("No such file or directory"));
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Diagnostics, ExportFailsWhenAFolderCannotBeResolved) {
  EXPECT_EQ(host::export_diagnostic_report(unknown_, "0.1.17"), std::unexpected("unknown path"));
  // The log folder resolves, the Downloads folder does not: nothing is written.
  const platform::memory::FixedFolders no_downloads(data(), logs(), std::nullopt);
  // Here FixedFolders takes the data, log and Downloads folders in that order. A nullopt Downloads
  // gives "unknown path" even though the log folder resolves.
  EXPECT_EQ(host::export_diagnostic_report(no_downloads, "0.1.17"), std::unexpected("unknown path"));
}

TEST_F(Diagnostics, ReportPathIsDecodedLossily) {
  // The byte \xE9 alone is not valid UTF-8. The answered path replaces it with U+FFFD, whose UTF-8
  // form is EF BF BD, while the file is still created under the raw name.
  const fs::path odd = dir_ / "Hent\xE9";
  fs::create_directories(odd);
  const platform::memory::FixedFolders folders(data(), logs(), odd);

  EXPECT_EQ(host::export_diagnostic_report(folders, "0.1.17"),
            (dir_.path() / "Hent\xEF\xBF\xBD" / "Mirvo-fejlrapport.txt").string());
  EXPECT_TRUE(fs::exists(odd / "Mirvo-fejlrapport.txt"));
}

}  // namespace
