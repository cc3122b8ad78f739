/*
 * Checks the start-at-login support. desktop_entry and launch_agent_plist build the file text for
 * a program path. xdg_autostart_folder picks the folder from the environment. The Autostart
 * objects write that file on enable, remove it on disable, and report enabled when anything exists
 * at its path. The LoginItem fixture runs each rule on both file kinds inside a temporary home
 * folder. It passes in the program path as a callback, so bad and failing lookups can be tested.
 */
#include "platform/login_item.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.hpp"

namespace mirvo::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

TEST(DesktopEntry, PlainPath) {
  EXPECT_EQ(desktop_entry("/usr/bin/mirvo"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Mirvo\n"
            "Exec=\"/usr/bin/mirvo\" --autostart\n");
}

// Example: the quote in "q" becomes \" inside the quotes, and the value escaping then doubles that
// backslash to \\". A tab becomes the two characters \t.
TEST(DesktopEntry, PathIsQuotedThenValueEscaped) {
  // Inside the quotes " ` $ \ get a backslash and % is doubled; then the value's
  // own escaping doubles every backslash and writes control characters as escapes.
  EXPECT_EQ(desktop_entry("/opt/a b/\"q\"$`\\%/x\ty\nz"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Mirvo\n"
            "Exec=\"/opt/a b/\\\\\"q\\\\\"\\\\$\\\\`\\\\\\\\%%/x\\ty\\nz\" --autostart\n");
}

// The string ends at </plist> with no newline after it.
TEST(LaunchAgentPlist, TwelveLinesByteForByte) {
  EXPECT_EQ(
      launch_agent_plist("/Applications/Mirvo.app/Contents/MacOS/mirvo"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "  <dict>\n"
      "  <key>Label</key>\n"
      "  <string>Mirvo</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array><string>/Applications/Mirvo.app/Contents/MacOS/mirvo</string><string>--autostart</string></array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "  </dict>\n"
      "</plist>");
}

// Only &, < and > are escaped; double quotes and apostrophes are kept as they are.
TEST(LaunchAgentPlist, PathIsXmlEscaped) {
  const std::string plist = launch_agent_plist("/Apps/R&D <beta> \"1\" 'x'/mirvo");
  EXPECT_NE(plist.find("<array><string>/Apps/R&amp;D &lt;beta&gt; \"1\" 'x'/mirvo</string><string>--autostart</string>"
                       "</array>\n"),
            std::string::npos)
      << plist;
}

// The path must equal the canonical path from /proc/self/exe, so it is absolute and not a symlink.
TEST(CurrentExecutable, IsTheCanonicalRunningProgram) {
  const auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
  EXPECT_FALSE(fs::is_symlink(*exe));
}

// Sets (or unsets) an environment variable for one test.
class EnvVar {
 public:
  // Saves the old value, if there is one, before overwriting or removing the variable.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Puts the old state back at scope end, so each nested block in a test starts clean.
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Kept as a pointer, so the name passed in must outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgAutostartFolder, FollowsXdgConfigHomeWhenAbsolute) {
  EnvVar home("HOME", "/home/u");
  {
    EnvVar config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(xdg_autostart_folder().value(), "/home/u/.config/autostart");
  }
  {
    EnvVar config("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(xdg_autostart_folder().value(), "/srv/cfg/autostart");
  }
  {
    EnvVar config("XDG_CONFIG_HOME", "relative/cfg");  // ignored, as the XDG rules ask
    EXPECT_EQ(xdg_autostart_folder().value(), "/home/u/.config/autostart");
  }
}

// Without HOME and XDG_CONFIG_HOME no folder exists, and every operation fails with the same text.
TEST(XdgAutostartFolder, UnknownWithoutHome) {
  EnvVar home("HOME", std::nullopt);
  EnvVar config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(xdg_autostart_folder().error(), "unknown path");
  const auto autostart = make_xdg_autostart();
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_EQ(autostart->enable().error(), "unknown path");
  EXPECT_EQ(autostart->disable().error(), "unknown path");
}

TEST(XdgAutostart, DefaultFolderIsUnderHomeConfig) {
  TempDir home;
  fs::create_directories(home / ".config");
  const fs::path program = home.write("bin/mirvo", "");
  EnvVar home_var("HOME", home.path().string());
  EnvVar config("XDG_CONFIG_HOME", std::nullopt);
  // Uses the real folder lookup and passes only the program path in.
  const auto autostart = make_xdg_autostart(xdg_autostart_folder, [&] { return Result<fs::path>(program); });
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(read_file(home / ".config/autostart/Mirvo.desktop"), desktop_entry(program));
}

// Both file kinds follow the same rules; the fixture runs each case on both.
struct Kind {
  const char* name;
  fs::path folder;  // relative to the home folder
  fs::path file;
  // Builds the file text expected for a program path.
  std::string (*content)(const fs::path&);
  bool creates_parents;  // missing folders above the item's folder are made too
};

class LoginItem : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    program = home.write("opt/Mirvo/mirvo", "#!/bin/sh\n");
    // Makes only the folder above the item's folder, so enable itself must create the last folder.
    fs::create_directories((home.path() / GetParam().folder).parent_path());
  }
  std::unique_ptr<Autostart> make(ExecutablePath exe) const {
    // The folder name decides which kind is built; every other folder gets the XDG kind.
    if (GetParam().folder == "Library/LaunchAgents") return make_launch_agent_autostart(home.path(), std::move(exe));
    return make_xdg_autostart([this]() -> Result<fs::path> { return home.path() / GetParam().folder; }, std::move(exe));
  }
  std::unique_ptr<Autostart> make() const {
    return make([this] { return Result<fs::path>(program); });
  }
  fs::path folder() const { return home.path() / GetParam().folder; }
  fs::path file() const { return folder() / GetParam().file; }

  TempDir home;
  fs::path program;
};

// Uses lstat, so a symlink is checked itself rather than its target. The mask keeps the permission
// and special bits.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_P(LoginItem, EnableCreatesFolderAndFileUnderTheUmask) {
  // With umask 027, a folder gets 0777 & ~027 = 0750 and a file gets 0666 & ~027 = 0640. The mask
  // is restored before the asserts, so a failure cannot carry it on.
  const mode_t old_mask = umask(027);
  const auto autostart = make();
  EXPECT_FALSE(autostart->is_enabled());
  const auto r = autostart->enable();
  umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(autostart->is_enabled());
  EXPECT_EQ(read_file(file()), GetParam().content(program));
  EXPECT_EQ(mode_of(folder()), 0750u);
  EXPECT_EQ(mode_of(file()), 0640u);
}

TEST_P(LoginItem, EnableTruncatesAnExistingFile) {
  fs::create_directories(folder());
  // A longer file already there must be fully replaced, not partly overwritten.
  home.write((fs::path(GetParam().folder) / GetParam().file).string(), std::string(5000, 'x'));
  ASSERT_TRUE(make()->enable());
  EXPECT_EQ(read_file(file()), GetParam().content(program));
}

TEST_P(LoginItem, EnableWithoutTheParentFolder) {
  // A fresh account has no ~/.config: the desktop entry makes it; the launch agent
  // creates only its own folder, as the system's Library folder always exists.
  fs::remove_all(folder().parent_path());
  const auto r = make()->enable();
  if (GetParam().creates_parents) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(file()), GetParam().content(program));
  } else {
    ASSERT_FALSE(r);
    // The launch agent does not create the missing parent, so it fails with the system's error
    // text.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(folder().parent_path()));
  }
}

TEST_P(LoginItem, EnableRefusesABadProgramPathAndWritesNothing) {
  const auto relative = make([] { return Result<fs::path>("bin/mirvo"); })->enable();
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "The program's path \"bin/mirvo\" is not absolute");

  const fs::path missing = home / "nowhere/mirvo";
  const auto absent = make([&] { return Result<fs::path>(missing); })->enable();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            "The program's path \"" + missing.string() + "\" does not exist: No such file or directory (os error 2)");

  const auto unresolved = make([] { return Result<fs::path>(fail("exe lookup failed")); })->enable();
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "exe lookup failed");

  // None of the three refused enables created the item's folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_P(LoginItem, DisableRemovesAndAMissingFileIsNoError) {
  const auto autostart = make();
  EXPECT_TRUE(autostart->disable());  // nothing there yet
  ASSERT_TRUE(autostart->enable());
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_TRUE(fs::is_directory(folder()));  // the folder stays
}

TEST_P(LoginItem, AnythingAtThePathCountsAsEnabled) {
  fs::create_directories(folder());
  // A dangling link counts as enabled, and disable removes the link itself.
  fs::create_symlink(home / "no-such-target", file());  // dangling
  EXPECT_TRUE(make()->is_enabled());
  ASSERT_TRUE(make()->disable());
  // A directory in the file's place also counts as enabled.
  fs::create_directories(file() / "inside");
  EXPECT_TRUE(make()->is_enabled());
  const auto r = make()->disable();  // a folder cannot be removed as a file
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoginItem,
                         testing::Values(Kind{"Xdg", ".config/autostart", "Mirvo.desktop", desktop_entry, true},
                                         Kind{"LaunchAgent", "Library/LaunchAgents", "Mirvo.plist", launch_agent_plist,
                                              false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirvo::platform
