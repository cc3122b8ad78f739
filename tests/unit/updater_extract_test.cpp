/*
 * Tests unpacking of update packages, from bytes with extract_package and from a file checked
 * against a digest with extract_package_file. Packages are built with TarBuilder or with GNU tar,
 * and the single top folder is dropped so that its contents land directly in the target folder.
 * The tests check which modes result under several file-creation masks. They also check that
 * entries reaching outside the target folder, special files, hard links and oversized packages are
 * refused, and that sparse entries come out byte for byte as GNU tar writes them. The target sits
 * one level below the test's TempDir, so writes beside it can be found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "support/scoped_umask.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "updater/extract.hpp"

using namespace mirvo::updater;
using mirvo::test::TarBuilder;
using mirvo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Each test unpacks into `root`, itself inside `dir`, so that anything written beside
// the extraction folder (one level up) is caught.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(root); }
  // Every path below `dir`, outside `root`.
  std::vector<std::string> outside() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (!e.path().string().starts_with(root.string())) found.push_back(e.path().string());
    return found;
  }
  TempDir dir;
  fs::path root = dir / "new";
};

mode_t mode_of(const fs::path& p) {
  // lstat reports a link itself rather than its target. Masking with 07777 keeps the permission
  // bits together with the set-user-ID, set-group-ID and sticky bits, and a failed call leaves the
  // zeroed mode 0.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(Extract, DropsTheTopFolderAndKeepsFilesFoldersLinksAndModes) {
  // Contents has no mode given and MacOS is never listed, so it must be made when the program file
  // arrives. Resources reaches a folder only through two relative links, and Locked becomes 0555
  // only after its file has been written.
  const std::string package = TarBuilder()
                                  .dir("Mirvo.app/", 0755)
                                  .dir("Mirvo.app/Contents/")
                                  .file("Mirvo.app/Contents/Info.plist", "<plist/>")
                                  .file("Mirvo.app/Contents/MacOS/mirvo", "#!/bin/sh\n", 0755)  // parent made on demand
                                  .dir("Mirvo.app/Contents/Frameworks/A.framework/Versions/A", 0755)
                                  .symlink("Mirvo.app/Contents/Frameworks/A.framework/Versions/Current", "A")
                                  .symlink("Mirvo.app/Contents/Resources", "Frameworks/A.framework/Versions/Current")
                                  .file("Mirvo.app/Contents/Locked/readme", "r", 0444)
                                  .dir("Mirvo.app/Contents/Locked", 0555)
                                  .bytes();
  ASSERT_TRUE(extract_package(package, root));
  EXPECT_EQ(mirvo::test::read_file(root / "Contents/Info.plist"), "<plist/>");
  EXPECT_EQ(mirvo::test::read_file(root / "Contents/MacOS/mirvo"), "#!/bin/sh\n");
  // Only the owner's execute bit is checked, since the mask decides the rest.
  EXPECT_EQ(mode_of(root / "Contents/MacOS/mirvo") & 0100, 0100u);
  EXPECT_EQ(fs::read_symlink(root / "Contents/Resources"), "Frameworks/A.framework/Versions/Current");
  // is_directory follows both links, Resources and then Current, and ends at Versions/A inside
  // `root`.
  EXPECT_TRUE(fs::is_directory(root / "Contents/Resources"));  // resolves inside
  // The read-only mode arrives after the file inside the folder, yet the folder ends up 0555 and
  // the file is still there.
  EXPECT_EQ(mode_of(root / "Contents/Locked"), 0555u);
  EXPECT_EQ(mode_of(root), 0755u);  // the top folder's mode, not mkdtemp's 0700
  EXPECT_TRUE(outside().empty());
}

// Files and folders get the package's permissions as reduced by the file-creation mask
// (a folder made for an entry below it 0777 so reduced); set-user-ID, set-group-ID and
// sticky bits never.
struct MaskCase {
  mode_t mask;
  mode_t all;  // what 0777 becomes
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << std::oct << c.mask; }
class ExtractUnderMask : public Extract, public ::testing::WithParamInterface<MaskCase> {};

// Example: with mask 027, 0777 becomes 0750, "plain" becomes 0666 & 0750 = 0640, and
// "made/on/demand" stays 0640.
TEST_P(ExtractUnderMask, GivesThePackagesModesAsTheMaskLeavesThem) {
  // The file-creation mask is set to the case's value while the package is unpacked.
  const mirvo::test::ScopedUmask mask(GetParam().mask);
  ASSERT_TRUE(extract_package(TarBuilder()
                                  .dir("A.app/", 0777)
                                  .dir("A.app/d", 03777)
                                  .file("A.app/suid", "x", 04777)
                                  .file("A.app/sgid", "x", 02777)
                                  .file("A.app/plain", "x", 0666)
                                  .file("A.app/made/on/demand", "x", 0640)
                                  .bytes(),
                              root));
  const mode_t all = GetParam().all;
  EXPECT_EQ(mode_of(root), all);
  // 03777 loses its set-group-ID and sticky bits and ends up like a plain 0777 folder.
  EXPECT_EQ(mode_of(root / "d"), all);
  // Likewise, the 04777 and 02777 files lose their special bits and end up as 0777 reduced by the
  // mask.
  EXPECT_EQ(mode_of(root / "suid"), all);
  EXPECT_EQ(mode_of(root / "sgid"), all);
  EXPECT_EQ(mode_of(root / "plain"), 0666 & all);
  // The folders made on demand for made/on/demand get 0777 reduced by the mask, like the top
  // folder.
  EXPECT_EQ(mode_of(root / "made"), all);
  EXPECT_EQ(mode_of(root / "made/on"), all);
  EXPECT_EQ(mode_of(root / "made/on/demand"), 0640 & all);
}

INSTANTIATE_TEST_SUITE_P(Masks, ExtractUnderMask,
                         ::testing::Values(MaskCase{022, 0755}, MaskCase{002, 0775}, MaskCase{027, 0750},
                                           MaskCase{077, 0700}, MaskCase{0, 0777}),
                         [](const auto& info) {
                           std::ostringstream name;
                           // Printed in octal without a leading zero, so mask 022 gives "Umask22"
                           // and mask 0 gives "Umask0".
                           name << "Umask" << std::oct << info.param.mask;
                           return name.str();
                         });

// What the unpacking reads of a package file is what was verified: a file changed
// after the check (whole, or only by bytes after the archive's end) is refused.
TEST_F(Extract, APackageFileChangedAfterItWasVerifiedIsRefused) {
  // Hashes the given bytes exactly as the verification would, giving the digest the file is
  // checked against.
  const auto digest_of = [](const std::string& bytes) {
    PackageHasher hasher;
    hasher.update(bytes);
    return hasher.finish();
  };
  const std::string verified = TarBuilder().file("A.app/mirvo", "verified").bytes();
  const std::string other = TarBuilder().file("A.app/mirvo", "replaced").bytes();
  const fs::path file = dir.write("package.tar.gz", verified);

  // With an unchanged file and a matching digest, unpacking succeeds.
  const auto same = extract_package_file(file, digest_of(verified), root);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(mirvo::test::read_file(root / "mirvo"), "verified");

  // First a different archive, then the verified archive with bytes appended. Either way the
  // file's digest no longer matches the verified one.
  for (const auto& changed : {other, verified + "trailing bytes"}) {
    dir.write("package.tar.gz", changed);
    // Each round gets an empty target folder, which is removed again at the end of the round.
    fs::create_directory(dir / "later");
    const auto result = extract_package_file(file, digest_of(verified), dir / "later");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the package changed after it was verified");
    fs::remove_all(dir / "later");
  }
}

TEST_F(Extract, LaterDuplicateReplacesAFileWithoutFollowingALink) {
  fs::create_directory(dir / "victim");
  // Two entries share a path, a link to "y" followed by a regular file.
  const std::string package = TarBuilder().symlink("A.app/x", "y").file("A.app/x", "plain").bytes();
  ASSERT_TRUE(extract_package(package, root));
  // The later file replaces the link itself instead of being written through it, so "y" is never
  // created.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "x")));
  EXPECT_FALSE(fs::exists(root / "y"));
}

struct HostileCase {
  const char* name;
  std::function<std::string()> package;
  // Looked up with find, so an empty reason matches any error text.
  const char* reason;  // part of the error text
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, IsRefusedAndWritesNothingOutside) {
  // Uses its own TempDir instead of the fixture, and every path under it must lie inside `root`.
  TempDir dir;
  const fs::path root = dir / "new";
  fs::create_directory(root);
  const auto result = extract_package(GetParam().package(), root);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(GetParam().reason), std::string::npos) << result.error();
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().string().starts_with(root.string())) << "written outside: " << e.path();
  // The absolute-path case names this file, so its absence shows nothing was written there.
  EXPECT_FALSE(fs::exists("/tmp/mirvo-escaped"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostileArchive,
    ::testing::Values(
        HostileCase{"DotDot", [] { return TarBuilder().file("A.app/../../escaped", "x").bytes(); }, "\"..\""},
        HostileCase{"DotDotInside", [] { return TarBuilder().file("A.app/a/../b", "x").bytes(); }, "\"..\""},
        HostileCase{"AbsolutePath", [] { return TarBuilder().file("/tmp/mirvo-escaped", "x").bytes(); }, "absolute"},
        HostileCase{"AbsoluteLink", [] { return TarBuilder().symlink("A.app/l", "/etc").bytes(); }, "absolute"},
        HostileCase{"LinkAbove", [] { return TarBuilder().symlink("A.app/sub/l", "../../x").bytes(); }, "outside"},
        HostileCase{"LinkThenWriteThroughIt",
                    [] { return TarBuilder().symlink("A.app/l", ".").file("A.app/l/f", "x").bytes(); },
                    "symbolic link"},
        // Each link stays inside on its own, but "q" goes through "p" (the root) and up.
        HostileCase{"LinkChainThatClimbs",
                    [] { return TarBuilder().symlink("A.app/q", "p/..").symlink("A.app/p", ".").bytes(); }, "outside"},
        HostileCase{"LinkLoop", [] { return TarBuilder().symlink("A.app/a", "b/x").symlink("A.app/b", "a/y").bytes(); },
                    "outside"},
        HostileCase{"HardLink", [] { return TarBuilder().file("A.app/f", "x").hardlink("A.app/h", "A.app/f").bytes(); },
                    "hard link"},
        HostileCase{"Fifo", [] { return TarBuilder().special("A.app/fifo", AE_IFIFO).bytes(); }, "only folders"},
        HostileCase{"CharDevice", [] { return TarBuilder().special("A.app/null", AE_IFCHR).bytes(); }, "only folders"},
        HostileCase{"BlockDevice", [] { return TarBuilder().special("A.app/sda", AE_IFBLK).bytes(); }, "only folders"},
        HostileCase{"TopEntryIsAFile", [] { return TarBuilder().file("A.app", "x").bytes(); }, "not a folder"},
        HostileCase{"NotAnArchive", [] { return std::string("not a tar at all, just text"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Sparse files as GNU tar writes them for pax (`tar --format=pax -S`): each is unpacked
// at its archived size with exactly the bytes GNU tar itself unpacks.
struct SparseCase {
  const char* name;
  const char* make;  // shell commands that make "f" in the current folder
};
void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }
class SparseEntry : public Extract, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(SparseEntry, IsUnpackedAtItsSizeWithGnuTarsBytes) {
  const fs::path src = dir / "src", gnu = dir / "gnu";
  fs::create_directories(src / "A.app");
  fs::create_directories(gnu);
  // Runs the case's shell commands inside src/A.app, which makes the file "f".
  const std::string make = "cd '" + (src / "A.app").string() + "' && " + GetParam().make;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // GNU tar packs A.app with sparse detection in pax format and unpacks it again into "gnu",
  // giving the reference bytes.
  const std::string pack = "cd '" + src.string() + "' && tar --format=pax -S -czf ../sparse.tar.gz A.app && cd '" +
                           gnu.string() + "' && tar -xzf ../sparse.tar.gz";
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;

  const auto result = extract_package(mirvo::test::read_file(dir / "sparse.tar.gz"), root);
  ASSERT_TRUE(result) << result.error();
  const std::string expected = mirvo::test::read_file(gnu / "A.app/f");
  // First confirms that GNU tar's own round trip keeps the source bytes.
  EXPECT_EQ(expected, mirvo::test::read_file(src / "A.app/f"));
  EXPECT_EQ(fs::file_size(root / "f"), expected.size());
  // Compared with == rather than EXPECT_EQ so that a failure does not print megabytes of data.
  EXPECT_TRUE(mirvo::test::read_file(root / "f") == expected) << "the unpacked bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    GnuTar, SparseEntry,
    ::testing::Values(
        // 8 MiB with 1 MiB of data at the start: a trailing hole.
        SparseCase{"TrailingHole", "head -c 1048576 /dev/urandom > f && truncate -s 8M f"},
        SparseCase{"HoleBetweenData",
                   "head -c 70000 /dev/urandom > f && truncate -s 5M f && head -c 3000 /dev/urandom >> f"},
        SparseCase{"OnlyAHole", "truncate -s 3M f"},
        SparseCase{"LeadingHoleThenTrailingHole", "truncate -s 2M f && printf data >> f && truncate -s 6M f"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sparse entry counts at its size against the bound on the unpacked size, however
// little data it carries.
TEST_F(Extract, SparseEntryCountsAtItsSize) {
  const std::string make = "mkdir -p '" + (dir / "src/A.app").string() + "' && cd '" + (dir / "src").string() +
                           "' && truncate -s 3M A.app/f && tar --format=pax -S -czf ../sparse.tar.gz A.app";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // The bound is 2 << 20 = 2097152 bytes. A 3 MiB file that is all hole carries almost no data but
  // still counts as 3145728.
  const auto result = extract_package(mirvo::test::read_file(dir / "sparse.tar.gz"), root, std::uint64_t{2} << 20);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the package unpacks to more than 2097152 bytes");
  // The refused entry is not left behind.
  EXPECT_FALSE(fs::exists(root / "f"));
}

// A deep tree with many entries unpacks whole, each entry in its place.
TEST_F(Extract, DeepTreeWithManyEntries) {
  TarBuilder package;
  std::string path = "A.app";
  // Builds 300 nested "d" folders. The folder at depth k holds "f" with the text k-1.
  for (int i = 0; i < 300; ++i) {
    path += "/d";
    package.dir(path + "/");
    package.file(path + "/f", std::to_string(i));
  }
  package.symlink(path + "/up", "../../../f");
  ASSERT_TRUE(extract_package(package.bytes(), root));
  fs::path p = root;
  for (int i = 0; i < 300; ++i) {
    p /= "d";
    ASSERT_EQ(mirvo::test::read_file(p / "f"), std::to_string(i)) << i;
  }
  // Reading through the link proves the link landed in the deepest folder and resolves inside
  // `root`.
  EXPECT_EQ(mirvo::test::read_file(p / "up"), "296");
}

TEST_F(Extract, UnpackedSizeIsBounded) {
  // Two files of 600 bytes each unpack to 1200 bytes in total.
  const std::string package =
      TarBuilder().file("A.app/a", std::string(600, 'a')).file("A.app/b", std::string(600, 'b')).bytes();
  // 1200 exceeds the bound of 1000, so the package is refused.
  const auto result = extract_package(package, root, 1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the package unpacks to more than 1000 bytes");
  const fs::path other = dir / "other";
  fs::create_directory(other);
  // With a bound of exactly 1200 the same package unpacks, so a total equal to the bound is
  // allowed.
  EXPECT_TRUE(extract_package(package, other, 1200));
}

}  // namespace
