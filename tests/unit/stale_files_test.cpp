/*
 * Checks host::remove_stale_files. The function receives the fixed folders, an optional path of
 * the running executable and the current time, and deletes leftover update folders and report
 * drafts. Each parameterized case builds one entry with its make function inside a fresh temporary
 * folder, backdates everything in it with set_changed, runs the removal with the same `now`, and
 * compares whether the entry still exists with the case's expectation. Every case also checks that
 * the file in "outside" and the bundle's MacOS folder survive. The fixture makes these folders
 * under its TempDir and points TMPDIR at their "tmp" folder.
 */
#include "host/stale_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/memory/fixed_folders.hpp"
#include "support/in_child.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

namespace {

// Sets when everything at and below `path` was last changed (links themselves).
void set_changed(const fs::path& path, Clock::time_point when) {
  // Only whole seconds are kept, with nanoseconds zero. The same value fills both slots, which
  // utimensat takes as access and modification time.
  const timespec at{Clock::to_time_t(when), 0};
  const timespec times[2] = {at, at};
  // symlink_status keeps a link to a folder from being walked, so only the link's own time changes
  // and the target in "outside" is not backdated.
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes a file, making its folders.
void put(const fs::path& path, const std::string& content) {
  // Parents are made first because ofstream does not create folders. The temporary stream is
  // flushed and closed at the end of the statement.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// One thing in a folder where the program makes temporary files: whether a start removes it.
struct LeftoverCase {
  const char* name;
  const char* folder;  // "tmp" (the system's temporary folder), "apps" (the bundle's folder) or "Downloads"
  const char* entry;
  // Builds the entry at its path. `outside` is the folder a link may point at, and its "kept" file
  // must survive.
  void (*make)(const fs::path& entry, const fs::path& outside);
  Clock::duration age;  // since everything in it last changed
  // The expected outcome: true when the start must delete the entry.
  bool removed;
};

// Lets gtest show the case name instead of the struct's raw bytes.
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

void download(const fs::path& p, const fs::path&) { put(p / "package.tar.gz", "partial"); }
void unpacked_read_only(const fs::path& p, const fs::path&) {
  put(p / "Contents/MacOS/mirvo", "x");
  // Leaves both folders without write permission; the cases using this still expect the whole tree
  // to be removed.
  fs::permissions(p / "Contents/MacOS", fs::perms(0555));
  fs::permissions(p / "Contents", fs::perms(0500));
}
void folder(const fs::path& p, const fs::path&) { fs::create_directory(p); }
void old_bundle(const fs::path& p, const fs::path&) { put(p / "Mirvo.app/id", "old"); }
void file(const fs::path& p, const fs::path&) { put(p, "draft"); }
// A link into "outside": removing it must delete only the link, and the later check on
// outside/kept confirms that.
void link_to_folder(const fs::path& p, const fs::path& outside) { fs::create_directory_symlink(outside, p); }
void link_to_file(const fs::path& p, const fs::path& outside) { fs::create_symlink(outside / "kept", p); }
void of_another_user(const fs::path& p, const fs::path& outside) {
  download(p, outside);
  // lchown changes the owner of each entry itself, not of a link's target. Giving files to
  // test::kNobody needs enough privilege.
  for (const auto& e : fs::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), test::kNobody, test::kNobody);
  ::lchown(p.c_str(), test::kNobody, test::kNobody);
}

class StaleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"tmp", "apps/Mirvo.app/Contents/MacOS", "Downloads", "outside"})
      fs::create_directories(dir / f);
    // Its content is read back after every removal, to show that nothing reached through a link
    // was touched.
    put(dir / "outside/kept", "kept");
  }
  test::TempDir dir;
  // Members are built in declaration order, so `dir` exists before the folders and TMPDIR are
  // derived from it.
  platform::memory::FixedFolders folders = platform::memory::FixedFolders::under(dir.path());
  test::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
};

class Leftover : public StaleFiles, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftover, IsRemovedAtStartOnlyWhenItIsOursAndStale) {
  const fs::path entry = dir / GetParam().folder / GetParam().entry;
  GetParam().make(entry, dir / "outside");
  // One `now` serves both the backdating and the removal, so an entry is exactly kOld or kFresh
  // old with no drift between calls.
  const auto now = Clock::now();
  set_changed(entry, now - GetParam().age);

  // The executable sits in apps/Mirvo.app/Contents/MacOS, which makes "apps" the folder beside the
  // bundle.
  host::remove_stale_files(folders, dir / "apps/Mirvo.app/Contents/MacOS/mirvo", now);

  // symlink_status makes a link count as present even when its target is gone, so a removed link
  // is told apart from a kept one.
  EXPECT_EQ(!fs::exists(fs::symlink_status(entry)), GetParam().removed);
  EXPECT_EQ(test::read_file(dir / "outside/kept"), "kept");
  EXPECT_TRUE(fs::exists(dir / "apps/Mirvo.app/Contents/MacOS"));
}

// Old entries are removed and fresh ones kept, so the removal's age limit lies above ten minutes
// and at most two hours.
constexpr auto kOld = 2h;
constexpr auto kFresh = 10min;

// Each case runs as its own test, named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, Leftover,
    ::testing::Values(
        LeftoverCase{"Download", "tmp", ".mirvo-update-download-Ab12Cd", download, kOld, true},
        LeftoverCase{"ReadOnlyUnpacking", "tmp", ".mirvo-update-new-Ab12Cd", unpacked_read_only, kOld, true},
        LeftoverCase{"UnpackingBesideTheBundle", "apps", ".mirvo-update-new-Ab12Cd", unpacked_read_only, kOld, true},
        LeftoverCase{"EmptyBackup", "tmp", ".mirvo-update-backup-Ab12Cd", folder, kOld, true},
        LeftoverCase{"ReportDraft", "Downloads", ".Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", file, kOld, true},
        // Kept: it may be the only copy of the old version.
        LeftoverCase{"BackupHoldingABundle", "tmp", ".mirvo-update-backup-Ab12Cd", old_bundle, kOld, false},
        // Kept: another instance may still be at work.
        LeftoverCase{"FreshDownload", "tmp", ".mirvo-update-download-Ab12Cd", download, kFresh, false},
        LeftoverCase{"FreshReportDraft", "Downloads", ".Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", file, kFresh, false},
        // Kept: not ours.
        LeftoverCase{"OfAnotherUser", "tmp", ".mirvo-update-download-Ab12Cd", of_another_user, kOld, false},
        LeftoverCase{"LinkNamedLikeOurFolder", "tmp", ".mirvo-update-new-Ab12Cd", link_to_folder, kOld, false},
        LeftoverCase{"LinkNamedLikeADraft", "Downloads", ".Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", link_to_file, kOld,
                     false},
        LeftoverCase{"FolderNamedLikeADraft", "Downloads", ".Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", folder, kOld,
                     false},
        LeftoverCase{"FileNamedLikeOurFolder", "tmp", ".mirvo-update-new-Ab12Cd", file, kOld, false},
        LeftoverCase{"ShorterRandomPart", "tmp", ".mirvo-update-new-Ab12C", download, kOld, false},
        LeftoverCase{"OtherCharacters", "tmp", ".mirvo-update-new-Ab1-Cd", download, kOld, false},
        LeftoverCase{"WithoutTheDot", "tmp", "mirvo-update-new-Ab12Cd", download, kOld, false},
        LeftoverCase{"UpdaterNameInDownloads", "Downloads", ".mirvo-update-new-Ab12Cd", download, kOld, false},
        LeftoverCase{"DraftNameInTheTemporaryFolder", "tmp", ".Mirvo-fejlrapport.txt.0a1b2c3d4e.tmp", file, kOld,
                     false},
        LeftoverCase{"TheReportItself", "Downloads", "Mirvo-fejlrapport.txt", file, kOld, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A download still being written keeps its folder, however old the folder itself is.
TEST_F(StaleFiles, AFolderWithSomethingFreshInItStays) {
  const fs::path entry = dir / "tmp/.mirvo-update-download-Ab12Cd";
  download(entry, {});
  const auto now = Clock::now();
  // The folder is backdated first and the file inside is then made fresh again, because
  // set_changed on a folder also backdates everything below it.
  set_changed(entry, now - kOld);
  set_changed(entry / "package.tar.gz", now - kFresh);

  // No executable path is given, so this call has no running bundle to look beside.
  host::remove_stale_files(folders, std::nullopt, now);

  EXPECT_TRUE(fs::exists(entry / "package.tar.gz"));
}

}  // namespace
