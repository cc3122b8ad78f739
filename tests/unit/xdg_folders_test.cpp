/*
 * Tests XdgFolders over an injected XdgEnvironment made of a variable lookup and a
 * password-database home, so every case controls exactly what is set, empty or absent. Data and
 * log folders are checked across the combinations of HOME, the account home and XDG_DATA_HOME;
 * parse_download_dir is checked on user-dirs text alone; and download_dir is checked against real
 * files in a temporary home, including entries that cannot be read. The last test drops the
 * injection and changes the process environment between calls to show the paths are looked up on
 * each call.
 */
#include "platform/linux/xdg_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
using platform::linux::XdgEnvironment;
using platform::linux::XdgFolders;
namespace fs = std::filesystem;

namespace {

// The identifier becomes the last component of the data folder, as the HomeOnly case shows.
constexpr const char* kId = "com.nolvhus.mirvo";

// An environment made of a variable table and an optional password-database home.
XdgEnvironment environment(std::map<std::string, std::string> variables, std::optional<std::string> account = {}) {
  // The map is captured by value, so the lookup outlives the caller's table; a name missing from
  // the map reads as unset, while a present empty value comes back as "", which lets the cases
  // tell an empty variable from an absent one.
  return {[variables](const char* name) -> std::optional<std::string> {
            const auto it = variables.find(name);
            if (it == variables.end()) return std::nullopt;
            return it->second;
          },
          [account] { return account; }};
}

struct DataCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::optional<std::string> account;
  // An empty expectation marks the cases where no home can be found at all.
  std::string data;  // empty: "unknown path"
};

class AppDataFolder : public ::testing::TestWithParam<DataCase> {};

TEST_P(AppDataFolder, FollowsTheBaseDirectoryConvention) {
  const XdgFolders folders(kId, environment(GetParam().variables, GetParam().account));
  const auto data = folders.app_data_dir();
  const auto logs = folders.app_log_dir();
  // Without a home every folder call, downloads included, fails with the same "unknown path"
  // error; otherwise logs is always the data folder plus "logs".
  if (GetParam().data.empty()) {
    EXPECT_EQ(data, std::unexpected("unknown path"));
    EXPECT_EQ(logs, std::unexpected("unknown path"));
    EXPECT_EQ(folders.download_dir(), std::unexpected("unknown path"));
  } else {
    EXPECT_EQ(data, fs::path(GetParam().data));
    EXPECT_EQ(logs, fs::path(GetParam().data) / "logs");
  }
}

// HOME wins when set and non-empty, else the account home is used; XDG_DATA_HOME counts only when
// absolute and non-empty. An absolute XDG_DATA_HOME alone still yields "unknown path" when no home
// is known.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataFolder,
    ::testing::Values(
        DataCase{"HomeOnly", {{"HOME", "/home/u"}}, {}, "/home/u/.local/share/com.nolvhus.mirvo"},
        DataCase{"DataHome", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}}, {}, "/d/com.nolvhus.mirvo"},
        DataCase{"RelativeDataHomeIgnored",
                 {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "d"}},
                 {},
                 "/home/u/.local/share/com.nolvhus.mirvo"},
        DataCase{"EmptyDataHomeIgnored",
                 {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}},
                 {},
                 "/home/u/.local/share/com.nolvhus.mirvo"},
        DataCase{"AccountHomeWithoutHomeVariable", {}, "/var/lib/u", "/var/lib/u/.local/share/com.nolvhus.mirvo"},
        DataCase{
            "AccountHomeWhenHomeIsEmpty", {{"HOME", ""}}, "/var/lib/u", "/var/lib/u/.local/share/com.nolvhus.mirvo"},
        DataCase{"HomeVariableWins", {{"HOME", "/home/u"}}, "/var/lib/u", "/home/u/.local/share/com.nolvhus.mirvo"},
        DataCase{"NoHome", {}, {}, ""}, DataCase{"NoHomeEvenWithDataHome", {{"XDG_DATA_HOME", "/d"}}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XdgFolders, IdentifierNamesTheFolder) {
  const XdgFolders folders("org.example.other", environment({{"HOME", "/h"}}));
  EXPECT_EQ(folders.app_data_dir(), fs::path("/h/.local/share/org.example.other"));
}

struct UserDirsCase {
  const char* name;
  std::string text;
  std::string expected;  // empty: none named
};

class DownloadEntry : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(DownloadEntry, IsReadFromUserDirs) {
  // The second argument is what "$HOME" expands to.
  const auto dir = platform::linux::parse_download_dir(GetParam().text, "/home/u");
  if (GetParam().expected.empty())
    EXPECT_EQ(dir, std::nullopt);
  else
    EXPECT_EQ(dir, fs::path(GetParam().expected));
}

// "$HOME" expands only as a whole word, so "$HOMEDIR/x" stays relative and is rejected; "$HOME/"
// yields the home without its slash; escaped quotes are unescaped, leading blanks and CRLF are
// tolerated, "#" lines are skipped, and the last XDG_DOWNLOAD_DIR line wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadEntry,
    ::testing::Values(
        UserDirsCase{"HomeRelative", "XDG_DESKTOP_DIR=\"$HOME/Skrivebord\"\nXDG_DOWNLOAD_DIR=\"$HOME/Hentet\"\n",
                     "/home/u/Hentet"},
        UserDirsCase{"WithSpaceAndEscape", "XDG_DOWNLOAD_DIR=\"$HOME/Mine \\\"filer\\\"\"", "/home/u/Mine \"filer\""},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
        UserDirsCase{"HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"},
        UserDirsCase{"Unquoted", "  XDG_DOWNLOAD_DIR=$HOME/Downloads\r\n", "/home/u/Downloads"},
        UserDirsCase{"CommentIgnored", "# XDG_DOWNLOAD_DIR=\"/nope\"\nXDG_DOWNLOAD_DIR=\"$HOME/Ja\"", "/home/u/Ja"},
        UserDirsCase{"LastWins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", "/b"},
        UserDirsCase{"RelativeIgnored", "XDG_DOWNLOAD_DIR=\"Downloads\"", ""},
        UserDirsCase{"OtherVariableOnly", "XDG_DOWNLOAD_DIRECTORY=\"/x\"\nXDG_MUSIC_DIR=\"$HOME/M\"", ""},
        UserDirsCase{"HomePrefixOfLongerName", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"", ""}, UserDirsCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XdgFolders, DownloadsComeFromTheUserDirsFileInTheConfigFolder) {
  test::TempDir home;
  home.write("cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Overførsler\"\n");
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromDotConfig\"\n");
  const std::string h = home.path().string();

  // An absolute XDG_CONFIG_HOME is searched first; when unset or relative, HOME/.config is used
  // instead.
  EXPECT_EQ(XdgFolders(kId, environment({{"HOME", h}, {"XDG_CONFIG_HOME", h + "/cfg"}})).download_dir(),
            home / "Overførsler");
  EXPECT_EQ(XdgFolders(kId, environment({{"HOME", h}})).download_dir(), home / "FromDotConfig");
  EXPECT_EQ(XdgFolders(kId, environment({{"HOME", h}, {"XDG_CONFIG_HOME", "cfg"}})).download_dir(),
            home / "FromDotConfig");
  // An absolute config home without the file falls back to HOME/Downloads and does not go on to
  // .config.
  EXPECT_EQ(XdgFolders(kId, environment({{"HOME", h}, {"XDG_CONFIG_HOME", h + "/none"}})).download_dir(),
            home / "Downloads");
}

// What stands where the user directories file is expected but cannot be read names no
// folder, as a missing file: a folder, or a FIFO (no writer: a blocking read would wait
// for good).
TEST(XdgFolders, DownloadsFallBackWhenTheUserDirsFileCannotBeRead) {
  test::TempDir home;
  const std::string h = home.path().string();
  const auto downloads = [&] { return XdgFolders(kId, environment({{"HOME", h}})).download_dir(); };
  // A directory sits where the file is expected.
  fs::create_directories(home / ".config/user-dirs.dirs");
  EXPECT_EQ(downloads(), home / "Downloads") << "a folder";
  fs::remove(home / ".config/user-dirs.dirs");
  // ASSERT stops here if the FIFO cannot be made, since the next check would otherwise only repeat
  // the missing-file case.
  ASSERT_EQ(::mkfifo((home / ".config/user-dirs.dirs").c_str(), 0600), 0);
  EXPECT_EQ(downloads(), home / "Downloads") << "a FIFO";
}

TEST(XdgFolders, SystemEnvironmentReadsTheProcessEnvironment) {
  test::TempDir home;
  test::ScopedEnv home_var("HOME", home.path().string());
  test::ScopedEnv config_var("XDG_CONFIG_HOME", (home / "c").string());
  // Held in an optional so it can be dropped and made anew halfway through, changing XDG_DATA_HOME
  // between calls on the same folders object.
  std::optional<test::ScopedEnv> data_var;
  data_var.emplace("XDG_DATA_HOME", std::nullopt);
  // Without an injected environment the process environment is read.
  const XdgFolders folders(kId);

  EXPECT_EQ(folders.app_data_dir(), home / ".local/share/com.nolvhus.mirvo");
  // The config home "c" has no user-dirs file yet, so downloads fall back to HOME/Downloads.
  EXPECT_EQ(folders.download_dir(), home / "Downloads");
  // Resolved afresh on every call.
  data_var.reset();
  data_var.emplace("XDG_DATA_HOME", (home / "d").string());
  home.write("c/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Hent\"");
  // The same object now sees the new data home and the new file, so nothing was cached at
  // construction or at the first call.
  EXPECT_EQ(folders.app_log_dir(), home / "d/com.nolvhus.mirvo/logs");
  EXPECT_EQ(folders.download_dir(), home / "Hent");
}

}  // namespace
