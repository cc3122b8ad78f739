#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "updater/bundle.hpp"
#include "updater/extract.hpp"

using namespace mirvo::updater;
using mirvo::test::TarBuilder;
using mirvo::test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(BundlePath, IsTheFolderHoldingContentsMacOS) {
  EXPECT_EQ(bundle_path_for("/Applications/Mirvo.app/Contents/MacOS/mirvo").value(), "/Applications/Mirvo.app");
  EXPECT_EQ(bundle_path_for("/opt/x/Mirvo.app/Contents/MacOS/other").value(), "/opt/x/Mirvo.app");
  for (const char* path : {"/usr/bin/mirvo", "/Applications/Mirvo.app/Contents/mirvo", "/Mirvo.app/MacOS/mirvo",
                           "Contents/MacOS/mirvo", "/x/contents/MacOS/mirvo"}) {
    const auto r = bundle_path_for(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "Failed to determine updater package extract path.");
  }
}

struct QuoteCase {
  const char* in;
  const char* out;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.in; }
class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(ShellQuote, WrapsInSingleQuotes) { EXPECT_EQ(shell_quote(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, ShellQuote,
                         ::testing::Values(QuoteCase{"/Applications/Mirvo.app", "'/Applications/Mirvo.app'"},
                                           QuoteCase{"", "''"}, QuoteCase{"a b", "'a b'"},
                                           QuoteCase{"it's", "'it'\\''s'"},
                                           QuoteCase{"$(rm -rf ~)`x`\"\\", "'$(rm -rf ~)`x`\"\\'"},
                                           QuoteCase{"''", "''\\'''\\'''"}));

// The quoted command must mean, to a real shell, exactly the two paths it was given.
TEST(ShellQuote, RealShellSeesThePathsUnchanged) {
  const std::string hostile = "/tmp/it's $(echo no) `x` \"q\" \\ *";
  const std::string cmd = "printf '%s\\n' " + shell_quote(hostile) + " > /dev/stdout";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), hostile + "\n");
}

TEST(ElevatedCommand, RunsTheShellCommandThroughPkexecOrAnAdministratorAppleScript) {
  const Command mac = elevated_command(Elevation::applescript, "rm -rf -- '/A' && mv -f -- '/t/\"x\"' '/A'");
  EXPECT_EQ(mac.program, "osascript");
  ASSERT_EQ(mac.arguments.size(), 2u);
  EXPECT_EQ(mac.arguments[0], "-e");
  EXPECT_EQ(mac.arguments[1],
            "do shell script \"rm -rf -- '/A' && mv -f -- '/t/\\\"x\\\"' '/A'\" with administrator privileges");

  const std::string cmd = replace_bundle_shell_command("/Applications/Mirvo's.app", "/tmp/new \"x\"", "00ff");
  const Command linux = elevated_command(Elevation::pkexec, cmd);
  EXPECT_EQ(linux.program, "pkexec");
  EXPECT_EQ(linux.arguments, (std::vector<std::string>{"sh", "-c", cmd}));
}

// The paths reach the command quoted, once each, and every mv and rm in it ends its
// options with "--".
TEST(ElevatedCommand, QuotesItsPathsAndEndsTheOptionsOfEveryMoveAndRemoval) {
  const std::string cmd = replace_bundle_shell_command("/Applications/Mirvo's.app", "/tmp/new \"x\"", "00ff");
  EXPECT_TRUE(cmd.starts_with("p='/Applications' n='Mirvo'\\''s.app' s='/tmp/new \"x\"' sum='00ff'\n")) << cmd;
  const std::regex call(R"((^|[^a-z])(mv|rm)((?: -[A-Za-z]+)*) (\S+))");
  std::size_t calls = 0;
  for (auto it = std::sregex_iterator(cmd.begin(), cmd.end(), call); it != std::sregex_iterator(); ++it, ++calls)
    EXPECT_EQ((*it)[4], "--") << it->str();
  EXPECT_GE(calls, 5u);
}

// The administrator's command run by a real shell (as root, as the tests run) over a
// bundle and a tree unpacked by the updater. It puts in place only a copy of exactly the
// unpacked tree, and keeps the old bundle until the new one stands. Names start with "-"
// to show that no path is read as an option.
class ElevatedSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("-apps/-rf app's/id", "old");
    fs::create_directory(staged);
  }
  // Unpacks `package` into the staging folder; answers the tree's digest.
  std::string unpack(const std::string& package) {
    const auto tree = extract_package(package, staged);
    EXPECT_TRUE(tree) << tree.error();
    return tree ? tree->digest : "";
  }
  // Runs the command; answers its exit status.
  int swap(const std::string& digest, const std::string& path_prefix = "") const {
    const std::string cmd = replace_bundle_shell_command(bundle, staged, digest);
    const std::string run = path_prefix + "sh -c " + shell_quote(cmd) + " 2>/dev/null";
    return WEXITSTATUS(std::system(run.c_str()));
  }
  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
  void expect_old_bundle_alone() const {
    EXPECT_EQ(mirvo::test::read_file(bundle / "id"), "old");
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"-rf app's"});
  }

  TempDir dir;
  fs::path bundle = dir / "-apps/-rf app's";
  fs::path staged = dir / "-new";
};

// Trees of every kind of entry the unpacking makes, with names and link targets that a
// listing could read two ways: the command's listing of its copy agrees with the
// unpacking's digest, and the copy takes the bundle's place.
struct TreeCase {
  const char* name;
  std::function<std::string()> package;
  const char* probe;    // a path in the new bundle, and
  std::string content;  // what reading it gives
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
class ElevatedSwapOfTree : public ElevatedSwap, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ElevatedSwapOfTree, PutsInACopyOfTheUnpackedTree) {
  const std::string digest = unpack(GetParam().package());
  ASSERT_EQ(swap(digest), 0);
  EXPECT_TRUE(mirvo::test::read_file(bundle / GetParam().probe) == GetParam().content) << GetParam().probe;
  EXPECT_EQ(beside_bundle(), std::vector<std::string>{"-rf app's"});
  EXPECT_FALSE(fs::exists(bundle / "id"));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ElevatedSwapOfTree,
    ::testing::Values(TreeCase{"PlainBundle",
                               [] {
                                 return TarBuilder()
                                     .dir("A.app/")
                                     .file("A.app/Contents/Info.plist", "<plist/>")
                                     .file("A.app/Contents/MacOS/mirvo", "#!/bin/sh\n", 0755)
                                     .bytes();
                               },
                               "Contents/MacOS/mirvo", "#!/bin/sh\n"},
                      TreeCase{"EmptyAndOddlyNamedFiles",
                               [] {
                                 return TarBuilder()
                                     .file("A.app/empty", "")
                                     .file("A.app/two words", "a")
                                     .file("A.app/line\nbreak", "b")
                                     .file("A.app/d 755 ./x", "c")
                                     .file("A.app/-rf", "d", 0600)
                                     .file("A.app/tab\there", "e")
                                     .bytes();
                               },
                               "line\nbreak", "b"},
                      TreeCase{"LinksWhoseTargetsLookLikePaths",
                               [] {
                                 return TarBuilder()
                                     .file("A.app/a b", "x")
                                     .symlink("A.app/l", "a b")
                                     .symlink("A.app/l2", "./a b")
                                     .symlink("A.app/sub/up", "../a b")
                                     .bytes();
                               },
                               "sub/up", "x"},
                      TreeCase{"ReadOnlyFoldersAndFiles",
                               [] {
                                 return TarBuilder()
                                     .file("A.app/Locked/inner/f", "locked", 0444)
                                     .dir("A.app/Locked/inner", 0555)
                                     .dir("A.app/Locked", 0500)
                                     .bytes();
                               },
                               "Locked/inner/f", "locked"},
                      TreeCase{"LaterEntriesReplaceEarlierOnes",
                               [] {
                                 return TarBuilder()
                                     .symlink("A.app/x", "y")
                                     .file("A.app/x", "plain")
                                     .file("A.app/f", "first")
                                     .file("A.app/f", "second", 0700)
                                     .dir("A.app/d", 0700)
                                     .dir("A.app/d", 0750)
                                     .bytes();
                               },
                               "f", "second"},
                      TreeCase{"ALargeFileOfZeros",
                               [] { return TarBuilder().file("A.app/zeros", std::string(3 << 20, '\0')).bytes(); },
                               "zeros", std::string(3 << 20, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything that differs from the unpacked tree by the time the administrator copies it
// keeps the old bundle in place, and the command leaves nothing beside it.
struct ChangeCase {
  const char* name;
  const char* change;  // shell commands run in the staging folder
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
class ElevatedSwapOfAChangedTree : public ElevatedSwap, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ElevatedSwapOfAChangedTree, KeepsTheOldBundle) {
  const std::string digest = unpack(TarBuilder()
                                        .dir("A.app/")
                                        .file("A.app/Contents/MacOS/mirvo", "#!/bin/sh\n", 0755)
                                        .symlink("A.app/Contents/current", "MacOS")
                                        .bytes());
  const std::string change = "cd " + shell_quote(staged.string()) + " && " + GetParam().change;
  ASSERT_EQ(std::system(change.c_str()), 0) << change;
  EXPECT_EQ(swap(digest), 1);
  expect_old_bundle_alone();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ElevatedSwapOfAChangedTree,
    ::testing::Values(ChangeCase{"ContentReplaced", "printf 'echo evil\\n' > Contents/MacOS/mirvo"},
                      ChangeCase{"ContentOfTheSameLength", "printf '#!/bin/ls\\n' > Contents/MacOS/mirvo"},
                      ChangeCase{"FileAdded", "touch Contents/MacOS/extra"},
                      ChangeCase{"FileRemoved", "rm Contents/MacOS/mirvo"},
                      ChangeCase{"ModeChanged", "chmod 0777 Contents/MacOS/mirvo"},
                      ChangeCase{"FileReplacedByALink",
                                 "rm Contents/MacOS/mirvo && ln -s /etc/passwd Contents/MacOS/mirvo"},
                      ChangeCase{"LinkRetargeted", "ln -sfn MacOS/mirvo Contents/current"},
                      ChangeCase{"FolderReplacedByALinkToACopy",
                                 "cp -a Contents ../copy && rm -r Contents && ln -s ../copy Contents"},
                      ChangeCase{"FifoAdded", "mkfifo Contents/fifo"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ElevatedSwap, TheStagingFolderReplacedByALinkIsNotFollowed) {
  const std::string digest = unpack(TarBuilder().file("A.app/f", "x").bytes());
  fs::rename(staged, dir / "real");
  fs::create_directory_symlink(dir / "real", staged);
  EXPECT_EQ(swap(digest), 1);
  expect_old_bundle_alone();
}

TEST_F(ElevatedSwap, AMissingStagingFolderKeepsTheOldBundle) {
  const std::string digest = unpack(TarBuilder().file("A.app/f", "x").bytes());
  fs::remove_all(staged);
  EXPECT_EQ(swap(digest), 1);
  expect_old_bundle_alone();
}

// The administrator acts only where no one else can change the folders on the way to the
// bundle: a folder that others may write (and that is not sticky, as /tmp is) stops the
// command before it changes anything.
TEST_F(ElevatedSwap, AFolderThatOthersMayWriteStopsTheCommand) {
  const std::string digest = unpack(TarBuilder().file("A.app/f", "x").bytes());
  for (const auto mode : {fs::perms(0777), fs::perms(0775)}) {
    fs::permissions(bundle.parent_path(), mode);
    EXPECT_EQ(swap(digest), 1) << static_cast<int>(mode);
    expect_old_bundle_alone();
  }
  fs::permissions(bundle.parent_path(), fs::perms(0755));
  fs::permissions(dir.path(), fs::perms(0777));
  EXPECT_EQ(swap(digest), 1);
  expect_old_bundle_alone();
  fs::permissions(dir.path(), fs::perms(01777));
  EXPECT_EQ(swap(digest), 0);
}

// When the new bundle cannot move in and the old one cannot move back, the command says
// where the old one is: in its folder beside the bundle.
TEST_F(ElevatedSwap, AnOldBundleThatCannotMoveBackIsNamed) {
  const std::string digest = unpack(TarBuilder().file("A.app/f", "x").bytes());
  dir.write("faults/mv", "for a; do last=$a; done\n[ \"$last\" = " + shell_quote(bundle.string()) +
                             " ] && exit 1\nexec /bin/mv \"$@\"\n");
  fs::permissions(dir / "faults/mv", fs::perms(0755));
  const std::string cmd = replace_bundle_shell_command(bundle, staged, digest);
  FILE* p = ::popen(
      ("PATH=" + shell_quote((dir / "faults").string()) + ":\"$PATH\" sh -c " + shell_quote(cmd) + " 2>/dev/null")
          .c_str(),
      "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), kOldBundleKeptExitCode);
  const fs::path apps = fs::canonical(bundle.parent_path());
  ASSERT_TRUE(out.starts_with((apps / ".mirvo-update-").string()) && out.ends_with("/old\n")) << out;
  EXPECT_EQ(mirvo::test::read_file(out.substr(0, out.size() - 1) + "/id"), "old");
  EXPECT_FALSE(fs::exists(bundle));
}

TEST(AppleScriptString, EscapesBackslashesAndDoubleQuotesOnly) {
  EXPECT_EQ(applescript_string(R"(a\b"c'd)"), R"("a\\b\"c'd")");
  EXPECT_EQ(applescript_string(""), R"("")");
}

constexpr const char* kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- <key>CFBundleExecutable</key><string>commented</string> -->
  <key>CFBundleDocumentTypes</key>
  <array><dict><key>CFBundleExecutable</key><string>nested</string></dict></array>
  <key>CFBundleIdentifier</key>
  <string>com.nolvhus.mirvo</string>
  <key>
    CFBundleExecutable
  </key>

    <string>
      mirvo &amp; co&#x21;
    </string>
  <key>Empty</key><string/>
  <key>Number</key><integer>3</integer>
</dict>
</plist>
)";

TEST(PlistReader, FindsTopLevelStringValues) {
  EXPECT_EQ(plist_string(kPlist, "CFBundleExecutable").value(), "mirvo & co!");
  EXPECT_EQ(plist_string(kPlist, "CFBundleIdentifier").value(), "com.nolvhus.mirvo");
  EXPECT_EQ(plist_string(kPlist, "Empty").value(), "");
  EXPECT_FALSE(plist_string(kPlist, "Number"));
  EXPECT_FALSE(plist_string(kPlist, "Missing"));
  EXPECT_FALSE(plist_string("<plist><dict><key>CFBundleExecutable</key><string>x", "CFBundleExecutable"));
  EXPECT_EQ(
      plist_string("<dict><key>CFBundleExecutable</key><string>mirvo</string></dict>", "CFBundleExecutable").value(),
      "mirvo");
}

class Restart : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path exe = dir / "Mirvo.app/Contents/MacOS/mirvo";
};

TEST_F(Restart, StartsTheBundleExecutableNamedInInfoPlistWithTheSameArguments) {
  dir.write("Mirvo.app/Contents/Info.plist",
            "<plist><dict>\n\t<key>CFBundleExecutable</key>\n\t<string> mirvo-new </string>\n</dict></plist>");
  const auto cmd = restart_command(exe, {"--autostart", "x y"});
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->program, (dir / "Mirvo.app/Contents/MacOS/mirvo-new").string());
  EXPECT_EQ(cmd->arguments, (std::vector<std::string>{"--autostart", "x y"}));
}

TEST_F(Restart, OutsideABundleStartsTheSameProgram) {
  const auto cmd = restart_command("/usr/local/bin/mirvo", {"--autostart"});
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, "/usr/local/bin/mirvo");
  EXPECT_EQ(cmd->arguments, (std::vector<std::string>{"--autostart"}));
}

TEST_F(Restart, RefusesAMissingPlistOrANameThatLeavesTheFolder) {
  EXPECT_FALSE(restart_command(exe, {}));
  for (const char* name : {"../../../bin/sh", "..", ""}) {
    dir.write("Mirvo.app/Contents/Info.plist",
              std::string("<plist><dict><key>CFBundleExecutable</key><string>") + name + "</string></dict></plist>");
    EXPECT_FALSE(restart_command(exe, {})) << name;
  }
}

}  // namespace
