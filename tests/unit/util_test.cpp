/*
 * Checks the text and file helpers: lossy UTF-8 decoding and the agreement between whole-text and
 * streamed validation, trimming of Unicode white space, the wording of OS errors, tree removal,
 * reading the file creation mask, and reading a whole file. Fixtures come from the support
 * headers. TempDir builds paths, and as_nobody runs a callback as another user and gives nothing
 * when it cannot, which makes those tests skip. ChildProcess gives a live process whose /proc
 * entry can be read after it ends. Read errors share one shape: the OS message with its number,
 * then the path in quotes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/in_child.hpp"
#include "support/scoped_umask.hpp"
#include "support/temp_dir.hpp"
#include "util/file_tree.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/utf8.hpp"
#include "util/whitespace.hpp"

using namespace mirvo;

namespace {

// The three-byte sequence each invalid run becomes in the expected outputs below.
const std::string R = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class LossyDecode : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecode, ReplacesEachMaximalInvalidSubsequence) {
  // A cut-off sequence gives one replacement, while in an overlong form or a surrogate each byte
  // gives its own, since the second byte already rules out a valid sequence.
  EXPECT_EQ(utf8::decode_lossy(GetParam().in), GetParam().out);
}

// The examples of the Unicode standard (Table 3-8 and friends).
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyDecode,
    ::testing::Values(LossyCase{"Empty", "", ""}, LossyCase{"Ascii", "abc", "abc"},
                      LossyCase{"ValidMultibyte", "\xC3\xA6\xE2\x80\x93\xF0\x9F\x98\x80",
                                "\xC3\xA6\xE2\x80\x93\xF0\x9F\x98\x80"},
                      LossyCase{"StrayLatin1", "a\xE6z", "a" + R + "z"}, LossyCase{"TruncatedThreeByte", "\xE2\x80", R},
                      LossyCase{"TruncatedThenAscii", "\xE2\x80z", R + "z"},
                      LossyCase{"LoneContinuations", "\x80\x80", R + R}, LossyCase{"Overlong", "\xC0\xAF", R + R},
                      LossyCase{"Surrogate", "\xED\xA0\x80", R + R + R},
                      LossyCase{"AboveMax", "\xF4\x90\x80\x80", R + R + R + R}, LossyCase{"InvalidLead", "\xFF", R},
                      LossyCase{"UnicodeTable3_8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                                "a" + R + R + R + "b" + R + "c" + R + R + "d"}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8, RandomBytesAlwaysGiveValidUtf8) {
  // A fixed seed keeps the 2000 inputs, of 0 to 63 bytes, the same on every run.
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 64, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string decoded = utf8::decode_lossy(bytes);
    ASSERT_TRUE(utf8::is_valid(decoded));
    // Decoding already valid text must leave it unchanged.
    ASSERT_EQ(utf8::decode_lossy(decoded), decoded);
  }
}

// Fed in two pieces split anywhere, or byte by byte, the stream check agrees with the
// whole-text check.
bool valid_in_pieces(std::string_view bytes, std::size_t split) {
  utf8::Validator check;
  // split may be 0 or the full size, so one piece can be empty.
  check.feed(bytes.substr(0, split));
  check.feed(bytes.substr(split));
  return check.finished_valid();
}

bool valid_byte_by_byte(std::string_view bytes) {
  utf8::Validator check;
  // Each feed sees one byte, so the validator must carry a partial sequence across every call.
  for (char c : bytes) check.feed(std::string_view(&c, 1));
  return check.finished_valid();
}

TEST(Utf8Validator, AgreesWithTheWholeTextCheckWhereverTheBytesAreSplit) {
  // Fixed samples repeat the lossy cases and add neighbouring sequences at the edges of what UTF-8
  // allows, texts that end mid-sequence, and ones longer than eight bytes.
  std::vector<std::string> samples = {"",
                                      "abc",
                                      "plain ascii longer than eight bytes",
                                      "\xC3\xA6\xE2\x80\x93\xF0\x9F\x98\x80 and \xEF\xBF\xBD",
                                      "ascii first, then \xE2\x80",
                                      "\xE2\x80z",
                                      "\x80\x80",
                                      "\xC0\xAF",
                                      "\xED\xA0\x80",
                                      "\xED\x9F\xBF",
                                      "\xF4\x90\x80\x80",
                                      "\xF4\x8F\xBF\xBF",
                                      "\xE0\x9F\x80",
                                      "\xE0\xA0\x80",
                                      "\xF0\x8F\x80\x80",
                                      "\xF0\x90\x80\x80",
                                      "\xFF",
                                      "12345678\xC3",
                                      "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"};
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::string bytes(rng() % 24, '\0');
    // Mostly valid text with an occasional stray byte, so both answers occur.
    for (auto& b : bytes) b = static_cast<char>(rng() % 8 == 0 ? rng() : 'a' + rng() % 26);
    samples.push_back(utf8::decode_lossy(bytes));
    // The decoded copy is always valid and the raw bytes often not, so both answers are checked.
    samples.push_back(bytes);
  }
  for (const auto& bytes : samples) {
    const bool expected = utf8::is_valid(bytes);
    // Every split point from before the first byte to after the last is tried.
    for (std::size_t split = 0; split <= bytes.size(); ++split)
      ASSERT_EQ(valid_in_pieces(bytes, split), expected) << testing::PrintToString(bytes) << " split at " << split;
    ASSERT_EQ(valid_byte_by_byte(bytes), expected) << testing::PrintToString(bytes);
  }
}

// both is the expected trim result and end the expected trim_end result, which keeps leading white
// space.
struct TrimCase {
  const char* name;
  std::string in;
  std::string both;
  std::string end;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim(GetParam().in), GetParam().both);
  EXPECT_EQ(text::trim_end(GetParam().in), GetParam().end);
}

// Beyond ASCII, the cases cover the no-break space, next line, ideographic space and paragraph
// separator, all multi-byte, at either end.
INSTANTIATE_TEST_SUITE_P(Cases, Trim,
                         ::testing::Values(TrimCase{"Empty", "", "", ""}, TrimCase{"AllBlank", " \t\r\n\v\f", "", ""},
                                           TrimCase{"AsciiAround", "  a b \n", "a b", "  a b"},
                                           TrimCase{"NoBreakSpace", "\xC2\xA0x\xC2\xA0", "x", "\xC2\xA0x"},
                                           TrimCase{"NextLine", "\xC2\x85x\xC2\x85", "x", "\xC2\x85x"},
                                           TrimCase{"IdeographicAndParagraph", "\xE3\x80\x80x\xE2\x80\xA9", "x",
                                                    "\xE3\x80\x80x"},
                                           // U+200B and U+FEFF are not White_Space.
                                           TrimCase{"ZeroWidthKept", "\xE2\x80\x8Bx\xEF\xBB\xBF",
                                                    "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"}),
                         [](const auto& info) { return info.param.name; });

TEST(WhiteSpace, HasExactlyTheTwentyFiveCharacters) {
  int count = 0;
  // Every code point up to 0x10FFFF is tested, so one added or missing entry changes the count.
  for (char32_t c = 0; c < 0x110000; ++c) count += text::is_white_space(c);
  EXPECT_EQ(count, 25);
}

TEST(OsError, ReadsLikeTheSystemDescriptionWithItsNumber) {
  // The system text for error 2 is followed by the number in parentheses, the same form the read
  // errors below begin with.
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

namespace fs = std::filesystem;

// A tree with folders that even their owner may not change (as an unpacked package may
// have) goes whole, for an owner who is not root; a link in it goes itself, and what it
// leads to stays as it was, read-only folder included.
TEST(RemoveTree, RemovesReadOnlyFoldersButNeverWhatALinkLeadsTo) {
  // The modes below leave tree/locked unreadable and unsearchable and take write permission from
  // tree/a, tree/a/b and outside, so removal must open folders up itself; the two links point into
  // outside.
  test::TempDir dir;
  dir.write("tree/a/b/f", "f");
  dir.write("tree/locked/g", "g");
  dir.write("outside/kept", "kept");
  // Links are made before the modes are set, since a runner that is not root could no longer write
  // into those folders afterwards.
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/to-folder");
  fs::create_symlink(dir / "outside/kept", dir / "tree/a/b/to-file");
  for (const auto& [path, mode] :
       {std::pair{"tree/a/b/f", 0444}, {"tree/a/b", 0555}, {"tree/a", 0500}, {"tree/locked", 0000}, {"outside", 0555}})
    fs::permissions(dir / path, fs::perms(mode));

  // Removal runs as another user because root's access ignores mode bits, which would let the test
  // pass without the folders being opened up.
  const auto answer = test::as_nobody(dir.path(), [&] {
    const auto removed = remove_tree(dir / "tree");
    return removed ? std::string("removed") : removed.error();
  });
  if (!answer) GTEST_SKIP() << "cannot act as another user here";

  EXPECT_EQ(*answer, "removed");
  // symlink_status does not follow links, so any entry left at the path, even a dangling link,
  // counts.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  // outside keeps 0555, so removal did not change modes through the folder link.
  EXPECT_EQ(fs::status(dir / "outside").permissions(), fs::perms(0555));
  EXPECT_EQ(test::read_file(dir / "outside/kept"), "kept");
}

TEST(RemoveTree, RemovesALinkOrAFileAndFindsNothingToRemoveAtAMissingPath) {
  test::TempDir dir;
  // The link is made before its target exists; removing it must leave the folder made next.
  fs::create_directory_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "target");
  dir.write("file", "x");
  // A link, a plain file and a missing path each count as success.
  for (const char* name : {"link", "file", "missing"}) EXPECT_TRUE(remove_tree(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_FALSE(fs::exists(dir / "file"));
}

TEST(FileCreationMask, IsReadWithoutChangingIt) {
  for (const mode_t mask : {mode_t{027}, mode_t{0}, mode_t{0777}}) {
    const test::ScopedUmask scoped(mask);
    EXPECT_EQ(file_creation_mask(), mask);
    // umask returns the mask it replaces, so getting mask back shows file_creation_mask left it as
    // set.
    EXPECT_EQ(::umask(mask), mask);
  }
}

// What a whole-file read answers for each kind of thing at the path: the content of a
// regular file (a link followed), an error for everything else, and never a wait (a FIFO
// without a writer would hold a blocking open for good).
struct ReadCase {
  const char* name;
  // Builds the fixture in the temp dir and returns the path to read.
  std::function<fs::path(const test::TempDir&)> make;
  std::string expected;  // the content, or the error with <p> for the path
  bool error;
};

class ReadWholeFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWholeFile, AnswersTheContentOrAnErrorAndNeverEndsTheProcess) {
  const test::TempDir dir;
  const fs::path path = GetParam().make(dir);
  const auto read = read_whole_file(path);
  if (GetParam().error) {
    std::string expected = GetParam().expected;
    // Each error expectation holds one <p>, replaced by the path as read.
    expected.replace(expected.find("<p>"), 3, path.string());
    EXPECT_EQ(read, std::unexpected(expected));
  } else {
    EXPECT_EQ(read, GetParam().expected);
  }
}

// 200 KiB with a NUL at every 997th byte, so the file takes more than one read and the read must
// not stop at a zero byte.
const std::string kLongContent = [] {
  std::string text(200 * 1024, 'x');
  for (std::size_t i = 0; i < text.size(); i += 997) text[i] = '\0';
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWholeFile,
    ::testing::Values(ReadCase{"RegularFileLongerThanOneRead", [](const auto& d) { return d.write("f", kLongContent); },
                               kLongContent, false},
                      ReadCase{"EmptyFile", [](const auto& d) { return d.write("f", ""); }, "", false},
                      ReadCase{"LinkToAFile",
                               [](const auto& d) {
                                 fs::create_symlink(d.write("f", "linked"), d / "l");
                                 return d / "l";
                               },
                               "linked", false},
                      ReadCase{"Folder",
                               [](const auto& d) {
                                 fs::create_directory(d / "f");
                                 return d / "f";
                               },
                               "Is a directory (os error 21) at path \"<p>\"", true},
                      ReadCase{"LinkToAFolder",
                               [](const auto& d) {
                                 // The link leads to the temp dir itself, so it resolves to a
                                 // folder and gives the same error as a folder.
                                 fs::create_directory_symlink(d.path(), d / "l");
                                 return d / "l";
                               },
                               "Is a directory (os error 21) at path \"<p>\"", true},
                      ReadCase{"FifoWithoutAWriter",
                               [](const auto& d) {
                                 // A FIFO and a device are refused by kind, with a message that
                                 // carries no OS error number.
                                 EXPECT_EQ(::mkfifo((d / "f").c_str(), 0600), 0);
                                 return d / "f";
                               },
                               "Not a regular file at path \"<p>\"", true},
                      ReadCase{"Device", [](const auto&) { return fs::path("/dev/null"); },
                               "Not a regular file at path \"<p>\"", true},
                      ReadCase{"Missing", [](const auto& d) { return d / "none"; },
                               "No such file or directory (os error 2) at path \"<p>\"", true},
                      ReadCase{"RemovedFile",
                               [](const auto& d) {
                                 // A file that existed and was removed reads the same as one never
                                 // made.
                                 fs::remove(d.write("f", "gone"));
                                 return d / "f";
                               },
                               "No such file or directory (os error 2) at path \"<p>\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWholeFile, AFileItsReaderMayNotReadIsAnError) {
  const test::TempDir dir;
  const auto path = dir.write("secret", "s");
  // No permission bits at all; another user is needed because root could read it anyway.
  fs::permissions(path, fs::perms::none);
  const auto answer = test::as_nobody(dir.path(), [&] {
    const auto read = read_whole_file(path);
    return read ? "read: " + *read : read.error();
  });
  if (!answer) GTEST_SKIP() << "cannot act as another user here";
  EXPECT_EQ(*answer, "Permission denied (os error 13) at path \"" + path.string() + "\"");
}

// A process's /proc entry reads as a file of no size, and once the process has gone, a
// read of an entry opened before fails: an error, not the end of the reader.
TEST(ReadWholeFile, AProcessEntryReadsWhileThereAndFailsOnceItsProcessHasGone) {
  const auto own = read_whole_file("/proc/self/stat");
  ASSERT_TRUE(own) << own.error();
  // The first field of a stat entry is the pid, followed by the command in parentheses.
  EXPECT_TRUE(own->starts_with(std::to_string(::getpid()) + " (")) << *own;

  test::ChildProcess child({"sleep", "60"});
  const std::string path = "/proc/" + std::to_string(child.pid()) + "/stat";
  // The descriptor is opened while the child lives, and read only after end() has stopped it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  child.end();
  const auto read = read_to_end(fd, path);
  ::close(fd);
  // read_to_end reports the failure with the path it was given, here error 3.
  EXPECT_EQ(read, std::unexpected("No such process (os error 3) at path \"" + path + "\""));
  // The support helper reads the same path as empty text rather than failing.
  EXPECT_EQ(test::read_file(path), "");
}

}  // namespace
