#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/temp_dir.hpp"
#include "updater/bundle.hpp"

using namespace mirvo::updater;
using mirvo::test::TempDir;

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

TEST(ElevatedCommand, MovesTheOldBundleAsideThenTheNewOneInThenRemovesTheOld) {
  const std::string cmd =
      replace_bundle_shell_command("/Applications/Mirvo's.app", "/tmp/new \"x\"", "/tmp/b/Mirvo's.app");
  EXPECT_EQ(
      cmd,
      "mv -f -- '/Applications/Mirvo'\\''s.app' '/tmp/b/Mirvo'\\''s.app' && "
      "{ mv -f -- '/tmp/new \"x\"' '/Applications/Mirvo'\\''s.app' || "
      "{ rm -rf -- '/Applications/Mirvo'\\''s.app'; mv -f -- '/tmp/b/Mirvo'\\''s.app' '/Applications/Mirvo'\\''s.app'; "
      "exit 1; }; } && { rm -rf -- '/tmp/b/Mirvo'\\''s.app' || true; }");

  const Command mac = elevated_command(Elevation::applescript, "rm -rf -- '/A' && mv -f -- '/t/\"x\"' '/A'");
  EXPECT_EQ(mac.program, "osascript");
  ASSERT_EQ(mac.arguments.size(), 2u);
  EXPECT_EQ(mac.arguments[0], "-e");
  EXPECT_EQ(mac.arguments[1],
            "do shell script \"rm -rf -- '/A' && mv -f -- '/t/\\\"x\\\"' '/A'\" with administrator privileges");

  const Command linux = elevated_command(Elevation::pkexec, cmd);
  EXPECT_EQ(linux.program, "pkexec");
  EXPECT_EQ(linux.arguments, (std::vector<std::string>{"sh", "-c", cmd}));
}

// The swap run by a real shell: the old bundle stays until the new one stands, and
// comes back when the new one cannot be moved in. Names start with "-" to show that
// no path is read as an option.
struct SwapCase {
  const char* name;
  bool new_bundle_exists;
  int status;
  const char* at_bundle;  // the content of "<bundle>/id" afterwards
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
class ElevatedSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(ElevatedSwap, KeepsTheOldBundleUntilTheNewOneStands) {
  TempDir dir;
  const auto bundle = dir / "-rf app's";
  dir.write("-rf app's/id", "old");
  if (GetParam().new_bundle_exists) dir.write("-new/id", "new");
  std::filesystem::create_directory(dir / "-backup");
  const auto aside = dir / "-backup" / "-rf app's";
  const std::string cmd = replace_bundle_shell_command(bundle, dir / "-new", aside);
  const int status = std::system(("sh -c " + shell_quote(cmd) + " 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
  EXPECT_EQ(mirvo::test::read_file(bundle / "id"), GetParam().at_bundle);
  EXPECT_FALSE(std::filesystem::exists(aside));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ElevatedSwap,
                         ::testing::Values(SwapCase{"NewOneMovesIn", true, 0, "new"},
                                           SwapCase{"NewOneCannotMoveIn", false, 1, "old"}),
                         [](const auto& info) { return std::string(info.param.name); });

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
