/*
 * Tests the updater's helpers: locating the .app folder from an executable path, quoting for the
 * shell and for AppleScript, wrapping a command for pkexec or osascript, reading top-level strings
 * from an Info.plist, and choosing the program to restart. The administrator's shell command is
 * also run by a real sh against a prepared bundle. Its script only prints its physical working
 * folder and its arguments, so the output shows both where it started and what it received. The
 * AdministratorCommand cases change owners with chown, so they need root.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "updater/administrator.hpp"
#include "updater/bundle.hpp"

using namespace mirvo::updater;
using mirvo::test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(BundlePath, IsTheFolderHoldingContentsMacOS) {
  // A bundle is recognised only by the exact pair Contents/MacOS right above the executable. The
  // bundle's own name can be anything.
  EXPECT_EQ(bundle_path_for("/Applications/Mirvo.app/Contents/MacOS/mirvo").value(), "/Applications/Mirvo.app");
  EXPECT_EQ(bundle_path_for("/opt/x/Mirvo.app/Contents/MacOS/other").value(), "/opt/x/Mirvo.app");
  // Rejected in turn: no bundle, Contents without MacOS, MacOS without Contents, a relative path,
  // and lower-case "contents", which shows the match is case-sensitive.
  for (const char* path : {"/usr/bin/mirvo", "/Applications/Mirvo.app/Contents/mirvo", "/Mirvo.app/MacOS/mirvo",
                           "Contents/MacOS/mirvo", "/x/contents/MacOS/mirvo"}) {
    const auto r = bundle_path_for(path);
    ASSERT_FALSE(r) << path;
    // Every rejection gives the same error text.
    EXPECT_EQ(r.error(), "Failed to determine updater package extract path.");
  }
}

struct QuoteCase {
  const char* in;
  const char* out;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.in; }
class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};
// Each single quote becomes '\'' (close, escaped quote, reopen). So "it's" gives 'it'\''s', and
// "''" gives one opening quote, two such groups and a closing quote.
TEST_P(ShellQuote, WrapsInSingleQuotes) { EXPECT_EQ(shell_quote(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, ShellQuote,
                         ::testing::Values(QuoteCase{"/Applications/Mirvo.app", "'/Applications/Mirvo.app'"},
                                           QuoteCase{"", "''"}, QuoteCase{"a b", "'a b'"},
                                           QuoteCase{"it's", "'it'\\''s'"},
                                           QuoteCase{"$(rm -rf ~)`x`\"\\", "'$(rm -rf ~)`x`\"\\'"},
                                           QuoteCase{"''", "''\\'''\\'''"}));

// The quoted command must mean, to a real shell, exactly the two paths it was given.
TEST(ShellQuote, RealShellSeesThePathsUnchanged) {
  // Holds a quote, a command substitution, backticks, double quotes, a backslash and a glob, each
  // of which the shell would otherwise act on.
  const std::string hostile = "/tmp/it's $(echo no) `x` \"q\" \\ *";
  const std::string cmd = "printf '%s\\n' " + shell_quote(hostile) + " > /dev/stdout";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[256] = {};
  // Reads at most 255 bytes, which is enough for the path plus printf's line break.
  const size_t n = fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  // Any expansion, splitting or globbing by the shell would change the printed text.
  EXPECT_EQ(std::string(buf, n), hostile + "\n");
}

TEST(ElevatedCommand, RunsTheShellCommandThroughPkexecOrAnAdministratorAppleScript) {
  // The shell command goes into an AppleScript string literal. Its double quotes gain a backslash
  // there, while single quotes pass unchanged.
  const Command mac = elevated_command(Elevation::applescript, "rm -rf -- '/A' && mv -f -- '/t/\"x\"' '/A'");
  EXPECT_EQ(mac.program, "osascript");
  ASSERT_EQ(mac.arguments.size(), 2u);
  EXPECT_EQ(mac.arguments[0], "-e");
  EXPECT_EQ(mac.arguments[1],
            "do shell script \"rm -rf -- '/A' && mv -f -- '/t/\\\"x\\\"' '/A'\" with administrator privileges");

  const std::string cmd =
      administrator_shell_command("/Applications/Mirvo's.app/Contents/MacOS/mirvo", "/tmp/new \"x\"", "c2ln");
  const Command linux = elevated_command(Elevation::pkexec, cmd);
  EXPECT_EQ(linux.program, "pkexec");
  // pkexec receives sh, -c and the command as three separate arguments, so the command reaches the
  // shell as one word.
  EXPECT_EQ(linux.arguments, (std::vector<std::string>{"sh", "-c", cmd}));
  // The command opens by assigning p, n, e, k and s: the bundle's parent folder, the bundle's
  // name, the executable's name, the package path and the last argument. Each is single-quoted;
  // the quote in "Mirvo's" becomes '\''.
  EXPECT_TRUE(cmd.starts_with("p='/Applications' n='Mirvo'\\''s.app' e='mirvo' k='/tmp/new \"x\"' s='c2ln'\n")) << cmd;
}

// The administrator's command run by a real shell (as root, as the tests run) for a
// bundle whose program only prints where it runs and what it was given. Names start with
// "-" and end in a line break, to show that no path is read as an option or cut short.
class AdministratorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script prints `pwd -P`, the physical working folder, then each argument in brackets, so
    // a split or trimmed argument shows in the output.
    dir.write("-apps\n/-rf app's\n/Contents/MacOS/mirvo", "#!/bin/sh\npwd -P\nprintf '[%s]' \"$@\"\n");
    fs::permissions(program, fs::perms(0755));
    // Every folder from the TempDir down is set to 0755, so none starts group- or world-writable
    // and only each case's own change makes the command refuse.
    for (const auto& folder : {dir.path(), dir / "-apps\n", bundle, bundle / "Contents", bundle / "Contents/MacOS"})
      fs::permissions(folder, fs::perms(0755));
  }
  // Runs the command; answers what the program printed, or "exit N" when it did not run.
  std::string run() const {
    // The package path also starts with "-" and ends in a space and a line break, to check that it
    // arrives whole.
    const std::string cmd = administrator_shell_command(program, "/tmp/-package \n", "c2ln");
    // The command is itself quoted for the outer sh. stderr is dropped, so only the script's
    // output or the exit code is compared.
    FILE* p = ::popen(("sh -c " + shell_quote(cmd) + " 2>/dev/null").c_str(), "r");
    if (!p) return "no shell";
    std::string out;
    char buf[512];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    // A zero exit returns the printed text; anything else becomes "exit N", so the unsafe cases
    // compare against "exit 1".
    return WEXITSTATUS(status) == 0 ? out : "exit " + std::to_string(WEXITSTATUS(status));
  }
  std::string started() const {
    // canonical resolves links, matching the physical folder printed by `pwd -P`. The expected
    // arguments are the install mode, the package path, the passed value and the bundle's name.
    return fs::canonical(bundle.parent_path()).string() + "\n[" + std::string(kAdministratorInstallMode) +
           "][/tmp/-package \n][c2ln][-rf app's\n]";
  }

  TempDir dir;
  fs::path bundle = dir / "-apps\n/-rf app's\n";
  fs::path program = bundle / "Contents/MacOS/mirvo";
};

TEST_F(AdministratorCommand, StartsTheInstalledProgramInTheBundlesRealFolder) {
  EXPECT_EQ(run(), started());
  // Through a link to the bundle's folder, the program runs in the real one.
  fs::create_directory_symlink(dir / "-apps\n", dir / "link");
  // The program is reached through a link to the bundle's parent folder; the output must still
  // show the real folder.
  program = dir / "link/-rf app's\n/Contents/MacOS/mirvo";
  EXPECT_EQ(run(), started());
}

// Root acts only where no one else can change a folder on the way to the program: the
// bundle's own folder writable by others (sticky or not), a folder above it that others
// may write and that is not sticky, or a bundle, folder or program that others may write,
// that is not root's, or that is a link: the program is not started.
struct UnsafeCase {
  const char* name;
  std::function<void(const fs::path& dir, const fs::path& bundle)> make;
};
void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }
class UnsafeAdministratorCommand : public AdministratorCommand, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeAdministratorCommand, DoesNotStartTheProgram) {
  // Changes one thing on the way to the program before running the same command as the passing
  // test.
  GetParam().make(dir.path(), bundle);
  EXPECT_EQ(run(), "exit 1");
}

// Takes an octal mode, like chmod(1), so the cases read as 0757, 01777 and so on.
void chmod(const fs::path& p, unsigned mode) { fs::permissions(p, fs::perms(mode)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeAdministratorCommand,
    ::testing::Values(
        UnsafeCase{"BundleFolderWritableByOthers", [](auto&, auto& b) { chmod(b.parent_path(), 0757); }},
        UnsafeCase{"BundleFolderWritableByTheGroup", [](auto&, auto& b) { chmod(b.parent_path(), 0775); }},
        UnsafeCase{"BundleFolderStickyAndWorldWritable", [](auto&, auto& b) { chmod(b.parent_path(), 01777); }},
        UnsafeCase{"BundleFolderNotRoots",
                   [](auto&, auto& b) { ASSERT_EQ(::chown(b.parent_path().c_str(), 65534, 65534), 0); }},
        UnsafeCase{"FolderAboveWritableByOthers", [](auto& d, auto&) { chmod(d, 0777); }},
        UnsafeCase{"BundleWritableByOthers", [](auto&, auto& b) { chmod(b, 0777); }},
        UnsafeCase{"ContentsWritableByTheGroup", [](auto&, auto& b) { chmod(b / "Contents", 0775); }},
        UnsafeCase{"MacOSNotRoots",
                   [](auto&, auto& b) { ASSERT_EQ(::chown((b / "Contents/MacOS").c_str(), 65534, 65534), 0); }},
        UnsafeCase{"ProgramWritableByOthers", [](auto&, auto& b) { chmod(b / "Contents/MacOS/mirvo", 0757); }},
        UnsafeCase{"ProgramALink",
                   [](auto& d, auto& b) {
                     // The real program moves out of the bundle and a link takes its place, so the
                     // path ends in a link.
                     fs::rename(b / "Contents/MacOS/mirvo", d / "elsewhere");
                     fs::create_symlink(d / "elsewhere", b / "Contents/MacOS/mirvo");
                   }},
        UnsafeCase{"BundleALink",
                   [](auto& d, auto& b) {
                     // The same is done with the whole bundle folder.
                     fs::rename(b, d / "elsewhere");
                     fs::create_directory_symlink(d / "elsewhere", b);
                   }},
        UnsafeCase{"ProgramMissing", [](auto&, auto& b) { fs::remove(b / "Contents/MacOS/mirvo"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdministratorCommand, AStickyFolderAboveTheBundlesFolderIsFine) {
  // 01777 is world-writable but sticky. Above the bundle's folder this is accepted, while 0777 in
  // the same place is refused.
  chmod(dir.path(), 01777);
  EXPECT_EQ(run(), started());
}

TEST(AppleScriptString, EscapesBackslashesAndDoubleQuotesOnly) {
  // Only the backslash and the double quote are escaped; the single quote stays as it is.
  EXPECT_EQ(applescript_string(R"(a\b"c'd)"), R"("a\\b\"c'd")");
  EXPECT_EQ(applescript_string(""), R"("")");
}

// A plist meant to mislead the reader. A CFBundleExecutable key appears inside a comment and
// inside a nested dict, and the real one has its key and value padded with whitespace and line
// breaks. The value also uses an entity and a character reference, and there is an empty string
// and a non-string value.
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
  // Only the top-level key counts. The surrounding whitespace is dropped and &amp; and &#x21; are
  // decoded to "&" and "!".
  EXPECT_EQ(plist_string(kPlist, "CFBundleExecutable").value(), "mirvo & co!");
  EXPECT_EQ(plist_string(kPlist, "CFBundleIdentifier").value(), "com.nolvhus.mirvo");
  EXPECT_EQ(plist_string(kPlist, "Empty").value(), "");
  // An integer value does not count as a string.
  EXPECT_FALSE(plist_string(kPlist, "Number"));
  EXPECT_FALSE(plist_string(kPlist, "Missing"));
  // A string left unterminated gives no value.
  EXPECT_FALSE(plist_string("<plist><dict><key>CFBundleExecutable</key><string>x", "CFBundleExecutable"));
  // A dict without an enclosing plist element is still read.
  EXPECT_EQ(
      plist_string("<dict><key>CFBundleExecutable</key><string>mirvo</string></dict>", "CFBundleExecutable").value(),
      "mirvo");
}

class Restart : public ::testing::Test {
 protected:
  TempDir dir;
  // The executable path inside a bundle. Its Info.plist, when a test writes one, sits in the
  // Contents folder above MacOS.
  std::filesystem::path exe = dir / "Mirvo.app/Contents/MacOS/mirvo";
};

TEST_F(Restart, StartsTheBundleExecutableNamedInInfoPlistWithTheSameArguments) {
  // The name has spaces around it, which must be dropped.
  dir.write("Mirvo.app/Contents/Info.plist",
            "<plist><dict>\n\t<key>CFBundleExecutable</key>\n\t<string> mirvo-new </string>\n</dict></plist>");
  const auto cmd = restart_command(exe, {"--autostart", "x y"});
  ASSERT_TRUE(cmd) << cmd.error();
  // The program to start is the one named in Info.plist, not the one currently running, and it is
  // placed in the same MacOS folder.
  EXPECT_EQ(cmd->program, (dir / "Mirvo.app/Contents/MacOS/mirvo-new").string());
  // Arguments pass through unchanged, including "x y" as a single argument.
  EXPECT_EQ(cmd->arguments, (std::vector<std::string>{"--autostart", "x y"}));
}

TEST_F(Restart, OutsideABundleStartsTheSameProgram) {
  // This path has no Contents/MacOS pair, so the same program is started again.
  const auto cmd = restart_command("/usr/local/bin/mirvo", {"--autostart"});
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, "/usr/local/bin/mirvo");
  EXPECT_EQ(cmd->arguments, (std::vector<std::string>{"--autostart"}));
}

TEST_F(Restart, RefusesAMissingPlistOrANameThatLeavesTheFolder) {
  // No Info.plist has been written yet, so the restart is refused.
  EXPECT_FALSE(restart_command(exe, {}));
  // Names that leave MacOS or name it, and the empty name, are all refused.
  for (const char* name : {"../../../bin/sh", "..", ""}) {
    dir.write("Mirvo.app/Contents/Info.plist",
              std::string("<plist><dict><key>CFBundleExecutable</key><string>") + name + "</string></dict></plist>");
    EXPECT_FALSE(restart_command(exe, {})) << name;
  }
}

}  // namespace
