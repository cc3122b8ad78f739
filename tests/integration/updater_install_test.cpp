#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/process_runner.hpp"
#include "support/in_child.hpp"
#include "support/scoped_env.hpp"
#include "support/small_filesystem.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/administrator.hpp"
#include "updater/bundle.hpp"
#include "updater/extract.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

using namespace mirvo::updater;
using mirvo::test::read_file;
using mirvo::test::TarBuilder;
using mirvo::test::TempDir;
using mirvo::test::UpdateServer;
namespace fs = std::filesystem;

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unbase64(std::string_view text) { return decode_base64(text).value(); }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string q(const fs::path& p) { return mirvo::updater::shell_quote(p.string()); }

// A passwordless minisign key pair made by the minisign tool.
struct KeyPair {
  explicit KeyPair(const TempDir& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    run("minisign -G -W -f -p " + q(pub) + " -s " + q(sec) + " >/dev/null");
  }
  // The configured form: Base64 of the public-key file's text.
  std::string configured() const { return base64(read_file(pub)); }
  // Signs `file` and returns the signature file's text.
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    const fs::path sig = file.string() + ".minisig";
    fs::remove(sig);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(sec) + " -m " + q(file) + " -x " + q(sig) +
        " -t " + q(trusted_comment) + " >/dev/null");
    return read_file(sig);
  }
  fs::path pub, sec;
};

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string unlines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Flips one bit of the byte at `index` of the Base64 line `line` of a signature file.
std::string flip_in_line(const std::string& sig, std::size_t line, std::size_t index) {
  auto lines = lines_of(sig);
  std::string raw = unbase64(lines[line]);
  raw[index] = static_cast<char>(raw[index] ^ 0x01);
  lines[line] = base64(raw);
  return unlines(lines);
}

const std::string kInfoPlist =
    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>CFBundleExecutable</key>\n"
    "  <string>mirvo-next</string>\n</dict>\n</plist>\n";

std::string new_package() {
  return TarBuilder()
      .dir("Mirvo.app/")
      .dir("Mirvo.app/Contents/")
      .file("Mirvo.app/Contents/Info.plist", kInfoPlist)
      .dir("Mirvo.app/Contents/MacOS/")
      .file("Mirvo.app/Contents/MacOS/mirvo-next", "#!/bin/sh\necho new\n", 0755)
      .file("Mirvo.app/Contents/Resources/new.txt", "new")
      .bytes();
}

// Refuses the first rename of the installed bundle (as a read-only parent folder
// would for an ordinary user; tests run as root, where permission bits stop nothing),
// or fails the rename that puts the new bundle in place.
class FaultyFiles : public BundleFiles {
 public:
  std::function<std::error_code(const fs::path&, const fs::path&)> fault;
  std::vector<std::pair<fs::path, fs::path>> calls;
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    calls.emplace_back(from, to);
    if (fault)
      if (const auto ec = fault(from, to)) return ec;
    return real.rename(from, to);
  }
  SystemBundleFiles real;
};

class Install : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // The installed (old) bundle.
    files.write("apps/Mirvo.app/Contents/Info.plist",
                "<plist><dict><key>CFBundleExecutable</key><string>mirvo</string></dict></plist>");
    files.write("apps/Mirvo.app/Contents/MacOS/mirvo", old_program);
    files.write("apps/Mirvo.app/Contents/Resources/old.txt", "old");
    fs::create_directories(temp_root);
    publish(new_package());
  }

  // Puts `package` on the server and signs it; returns the offer for it.
  void publish(const std::string& package,
               const std::string& comment = "timestamp:1\tfile:Mirvo.app.tar.gz\tversion:0.2.0", bool legacy = false) {
    package_bytes = package;
    const fs::path p = served.write("pkg/Mirvo.app.tar.gz", package);
    signature_text = key.sign(p, comment, legacy);
  }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server.url("updates/latest.json");
    c.public_key = key.configured();
    c.current_version = "0.1.17";
    c.target = PlatformTarget{"linux", "x86_64", "app"};
    c.ca_file = server.cert_file();
    return c;
  }
  UpdateOffer offer(const std::string& version = "0.2.0") const {
    UpdateOffer o;
    o.current_version = "0.1.17";
    o.version = version;
    o.url = server.url("pkg/Mirvo.app.tar.gz");
    o.signature = base64(signature_text);
    return o;
  }
  InstallEnvironment environment() {
    InstallEnvironment env(executable, bundle_files, runner);
    env.elevation = Elevation::pkexec;
    env.temp_root = temp_root;
    return env;
  }

  // The installed program becomes the updater tool, which is also the administrator's
  // side of an installation (as the real program is), owned by root, 0755.
  void install_the_tool_as_program() {
    old_program = read_file(UPDATER_INSTALL_TOOL);
    files.write("apps/Mirvo.app/Contents/MacOS/mirvo", old_program);
    fs::permissions(executable, fs::perms(0755));
  }

  // The old bundle, untouched.
  void expect_old_bundle() const {
    EXPECT_TRUE(read_file(bundle / "Contents/MacOS/mirvo") == old_program);
    EXPECT_EQ(read_file(bundle / "Contents/Resources/old.txt"), "old");
    EXPECT_FALSE(fs::exists(bundle / "Contents/MacOS/mirvo-next"));
  }
  void expect_new_bundle() const {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/mirvo-next"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(bundle / "Contents/Resources/new.txt"), "new");
    EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/old.txt"));
    EXPECT_FALSE(fs::exists(bundle / "Contents/MacOS/mirvo"));
  }
  // A failed installation with this text that left the old bundle and no temporary folders.
  void expect_refused(const mirvo::Result<void>& result, const std::string& error) const {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    expect_old_bundle();
    EXPECT_TRUE(temp_leftovers().empty());
  }
  std::vector<std::string> temp_leftovers() const { return names_in(temp_root); }

  TempDir files;
  TempDir served;
  UpdateServer server{served.path()};
  KeyPair key{files, "release"};
  fs::path bundle = files / "apps/Mirvo.app";
  fs::path executable = bundle / "Contents/MacOS/mirvo";
  fs::path temp_root = files / "tmp";
  std::string old_program = "old program";
  std::string package_bytes;
  std::string signature_text;
  FaultyFiles bundle_files;
  mirvo::platform::linux::SpawnProcessRunner runner;
};

TEST_F(Install, ReplacesTheBundleAndRestartsTheExecutableNamedByTheNewInfoPlist) {
  std::optional<std::uint64_t> announced;
  std::size_t received = 0;
  bool ended = false;
  InstallProgress progress;
  progress.on_start = [&](std::optional<std::uint64_t> n) { announced = n; };
  progress.on_chunk = [&](std::size_t n) { received += n; };
  progress.on_end = [&] { ended = true; };

  const auto result = install_update(config(), offer(), environment(), progress);
  ASSERT_TRUE(result) << result.error();
  expect_new_bundle();
  EXPECT_TRUE(temp_leftovers().empty());
  EXPECT_EQ(announced, package_bytes.size());
  EXPECT_EQ(received, package_bytes.size());
  EXPECT_TRUE(ended);
  EXPECT_NE(server.requests().find("/pkg/Mirvo.app.tar.gz\tapplication/octet-stream\tmirvo-updater/0.1.17"),
            std::string::npos);

  const auto restart = restart_command(executable, {"--autostart"});
  ASSERT_TRUE(restart) << restart.error();
  EXPECT_EQ(restart->program, (bundle / "Contents/MacOS/mirvo-next").string());
  EXPECT_EQ(restart->arguments, std::vector<std::string>{"--autostart"});
}

TEST_F(Install, TheSameOfferCanBeInstalledAgain) {
  const auto o = offer();
  ASSERT_TRUE(install_update(config(), o, environment()));
  const auto again = install_update(config(), o, environment());
  ASSERT_TRUE(again) << again.error();
  expect_new_bundle();
}

TEST_F(Install, LegacySignatureIsAccepted) {
  publish(new_package(), "timestamp:1\tversion:0.2.0", true);
  ASSERT_TRUE(parse_signature(signature_text).value().prehashed == false);
  const auto result = install_update(config(), offer(), environment());
  ASSERT_TRUE(result) << result.error();
  expect_new_bundle();
}

TEST_F(Install, TrustedCommentWithoutVersionIsAccepted) {
  publish(new_package(), "timestamp:1\tfile:Mirvo.app.tar.gz");
  const auto result = install_update(config(), offer(), environment());
  ASSERT_TRUE(result) << result.error();
  expect_new_bundle();
}

TEST_F(Install, SignedVersionWithLeadingVMatches) {
  publish(new_package(), "file:x\tversion:v0.2.0\tversion:9.9.9");
  const auto result = install_update(config(), offer(), environment());
  ASSERT_TRUE(result) << result.error();
}

TEST_F(Install, TrustedCommentNamingAnotherVersionIsRefusedWithTheTamperText) {
  publish(new_package(), "timestamp:1\tversion:0.1.5");
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result,
                 "The update was signed for version 0.1.5 but the update endpoint announced version 0.2.0. The "
                 "endpoint response may have been tampered with to force installing a different release.");
}

TEST_F(Install, DownloadFailureNamesTheStatus) {
  auto o = offer();
  o.url = server.url("pkg/missing.tar.gz");
  const auto result = install_update(config(), o, environment());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download request failed with status: 404 Not Found");
  served.write("pkg/gone.tar.gz.status", "410");
  o.url = server.url("pkg/gone.tar.gz");
  EXPECT_EQ(install_update(config(), o, environment()).error(), "Download request failed with status: 410 Gone");
  expect_old_bundle();
}

// Every altered or foreign signature is refused before anything on disk changes.
struct TamperCase {
  const char* name;
  std::function<void(Install&, UpdateOffer&, UpdaterConfig&)> alter;
  const char* error;
};
void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class Tampered : public Install, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(Tampered, IsRefusedAndChangesNothing) {
  auto o = offer();
  auto c = config();
  GetParam().alter(*this, o, c);
  const auto result = install_update(c, o, environment());
  expect_refused(result, GetParam().error);
  EXPECT_TRUE(bundle_files.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, Tampered,
    ::testing::Values(
        TamperCase{"OtherKey",
                   [](Install& t, UpdateOffer& o, UpdaterConfig&) {
                     KeyPair other(t.files, "other");
                     o.signature = base64(other.sign(t.served / "pkg/Mirvo.app.tar.gz", "version:0.2.0"));
                   },
                   "the signature was made with a different key than the configured public key"},
        TamperCase{"OtherKeyWithTheSameKeyId",
                   [](Install& t, UpdateOffer& o, UpdaterConfig&) {
                     // A foreign signature relabelled with the configured key's id.
                     KeyPair other(t.files, "other");
                     auto lines = lines_of(other.sign(t.served / "pkg/Mirvo.app.tar.gz", "version:0.2.0"));
                     std::string raw = unbase64(lines[1]);
                     raw.replace(2, 8, unbase64(lines_of(read_file(t.key.pub))[1]).substr(2, 8));
                     lines[1] = base64(raw);
                     o.signature = base64(unlines(lines));
                   },
                   "signature verification failed"},
        TamperCase{"PackageByte",
                   [](Install& t, UpdateOffer&, UpdaterConfig&) {
                     std::string p = t.package_bytes;
                     p[p.size() / 2] = static_cast<char>(p[p.size() / 2] ^ 0x20);
                     t.served.write("pkg/Mirvo.app.tar.gz", p);
                   },
                   "signature verification failed"},
        TamperCase{"SignatureByte",
                   [](Install& t, UpdateOffer& o, UpdaterConfig&) {
                     o.signature = base64(flip_in_line(t.signature_text, 1, 40));
                   },
                   "signature verification failed"},
        TamperCase{"TrustedComment",
                   [](Install& t, UpdateOffer& o, UpdaterConfig&) {
                     auto lines = lines_of(t.signature_text);
                     lines[2].back() = '1';  // "version:0.2.0" -> "version:0.2.1"
                     o.signature = base64(unlines(lines));
                     o.version = "0.2.1";
                   },
                   "the global signature over the trusted comment is invalid"},
        TamperCase{"GlobalSignatureByte",
                   [](Install& t, UpdateOffer& o, UpdaterConfig&) {
                     o.signature = base64(flip_in_line(t.signature_text, 3, 10));
                   },
                   "the global signature over the trusted comment is invalid"},
        TamperCase{"SignatureNotBase64", [](Install&, UpdateOffer& o, UpdaterConfig&) { o.signature = "not*base64"; },
                   "invalid Base64 encoding"},
        TamperCase{"SignatureNotMinisign",
                   [](Install&, UpdateOffer& o, UpdaterConfig&) { o.signature = base64("hello\n"); },
                   "invalid signature: expected untrusted comment, signature, trusted comment and global signature "
                   "lines"},
        TamperCase{
            "PublicKeyNotMinisign",
            [](Install&, UpdateOffer&, UpdaterConfig& c) { c.public_key = base64("untrusted comment: x\nAAAA\n"); },
            "invalid public key: wrong length"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fake pkexec on PATH that records its arguments, then refuses or runs them.
class Elevated : public Install {
 protected:
  // A granted prompt runs the command as this process's user (root), with the installed
  // program's key, and with `rename_fault` (rename_fault.cpp) when given.
  void fake_pkexec(bool grant, const char* rename_fault = nullptr) {
    const fs::path bin = files / "bin";
    install_the_tool_as_program();
    key_.emplace("MIRVO_TEST_ADMINISTRATOR_KEY", key.configured());
    const std::string run =
        rename_fault ? "LD_PRELOAD=" + q(RENAME_FAULT) + " MIRVO_TEST_RENAME_FAULT=" + rename_fault + " exec \"$@\""
                     : "exec \"$@\"";
    mirvo::test::write_script(
        bin, "pkexec", "printf '%s\\n' \"$@\" > " + q(files / "pkexec.args") + "\n" + (grant ? run : "exit 126"));
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", bin.string() + ":" + (old ? old : ""));
    bundle_files.fault = [this](const fs::path& from, const fs::path&) {
      return from == bundle ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
    };
  }
  // The shell command that the fake pkexec was given.
  std::string elevated_shell_command() const {
    const auto args = lines_of(read_file(files / "pkexec.args"));
    EXPECT_GE(args.size(), 3u);
    if (args.size() < 3 || args[0] != "sh" || args[1] != "-c") return "";
    std::vector<std::string> rest(args.begin() + 2, args.end());
    std::string joined = unlines(rest);
    joined.pop_back();
    return joined;
  }
  std::optional<mirvo::test::ScopedEnv> path_;
  std::optional<mirvo::test::ScopedEnv> key_;
};

TEST_F(Elevated, RefusedPromptFailsAndKeepsTheOldBundle) {
  fake_pkexec(false);
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Failed to move the new app into place");
  const std::string cmd = elevated_shell_command();
  EXPECT_TRUE(cmd.starts_with("p=" + q(bundle.parent_path()) + " n='Mirvo.app' e='mirvo' k='" + temp_root.string() +
                              "/.mirvo-update-download-"))
      << cmd;
}

TEST_F(Elevated, GrantedPromptMovesTheNewBundleIn) {
  fake_pkexec(true);
  const auto result = install_update(config(), offer(), environment());
  ASSERT_TRUE(result) << result.error();
  expect_new_bundle();
  EXPECT_TRUE(temp_leftovers().empty());
}

// The administrator's exchange of the two bundles fails: the old bundle stays and
// nothing is left over, neither in the temporary folder nor beside the bundle.
TEST_F(Elevated, AFailedExchangeKeepsTheOldBundle) {
  fake_pkexec(true, "fail");
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Failed to move the new app into place");
  EXPECT_EQ(names_in(bundle.parent_path()), std::vector<std::string>{"Mirvo.app"});
}

// A relative temporary folder whose name looks like an option ("TMPDIR=-rf") reaches
// the administrator's command as absolute paths after "--".
TEST_F(Elevated, RelativeTemporaryFolderNamedLikeAnOption) {
  fake_pkexec(true);
  fs::create_directories(files / "cwd/-rf");
  const mirvo::test::ScopedCurrentDir cwd(files / "cwd");
  const mirvo::test::ScopedEnv tmpdir("TMPDIR", "-rf");
  auto env = environment();
  env.temp_root.clear();
  const auto result = install_update(config(), offer(), env);
  ASSERT_TRUE(result) << result.error();
  expect_new_bundle();
  EXPECT_TRUE(fs::is_empty(files / "cwd/-rf"));
  const std::string cmd = elevated_shell_command();
  EXPECT_NE(cmd.find(" k='" + (files / "cwd/-rf/.mirvo-update-download-").string()), std::string::npos) << cmd;
}

// A user who may not write the bundle's folder, with the temporary folder on another
// file system (a tmpfs, as /tmp often is): the administrator's prompt comes, rather than
// a cross-device error from the first rename. Run as an ordinary user in a user and
// mount namespace of its own, where the tmpfs is mounted as TMPDIR.
TEST_F(Elevated, UnwritableFolderWithTheTemporaryFolderOnAnotherFileSystem) {
  if (std::system("command -v setpriv >/dev/null && command -v unshare >/dev/null") != 0)
    GTEST_SKIP() << "needs setpriv and unshare";
  const fs::path bin = files / "bin", out = files / "out", mount = files / "tmpfs";
  for (const auto& d : {bin, out, mount}) fs::create_directories(d);
  mirvo::test::write_script(bin, "pkexec", "printf '%s\\n' \"$@\" > " + q(out / "pkexec.args") + "\nexit 126");
  fs::copy_file(server.cert_file(), files / "ca.pem");
  for (const auto& p : {files.path(), files / "apps", bin, bin / "pkexec", mount, files / "ca.pem"})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  fs::permissions(out, fs::perms::all);

  const std::string install = std::string(UPDATER_INSTALL_TOOL) + " " + q(executable) + " " + q(offer().url) + " " +
                              q(offer().signature) + " " + q(key.configured()) + " " + q(files / "ca.pem") + " 0.2.0";
  const std::string inner = "mount -t tmpfs tmpfs " + q(mount) + " && TMPDIR=" + q(mount) + " PATH=" + q(bin) +
                            ":\"$PATH\" " + install + " > " + q(out / "result");
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups -- unshare -r -m -- sh -c " + q(inner);
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "user namespaces are not available here";

  const auto lines = lines_of(read_file(out / "result"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Failed to move the new app into place");
  EXPECT_EQ(lines.size(), 1u) << "left in the temporary folder: " << read_file(out / "result");
  EXPECT_TRUE(
      read_file(out / "pkexec.args")
          .starts_with("sh\n-c\np=" + q(bundle.parent_path()) + " n='Mirvo.app' e='mirvo' k='" + mount.string()))
      << read_file(out / "pkexec.args");
  expect_old_bundle();
}

TEST_F(Install, OtherMoveFailureEndsWithTheFileSystemMessage) {
  bundle_files.fault = [this](const fs::path& from, const fs::path&) {
    return from == bundle ? std::make_error_code(std::errc::device_or_resource_busy) : std::error_code{};
  };
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Device or resource busy (os error 16)");
}

TEST_F(Install, FailedFinalRenameMovesTheOldBundleBack) {
  bundle_files.fault = [this](const fs::path& from, const fs::path& to) {
    return to == bundle && from.filename().string().starts_with(".mirvo-update-new-")
               ? std::make_error_code(std::errc::io_error)
               : std::error_code{};
  };
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Input/output error (os error 5)");
}

TEST_F(Install, WhenEvenTheRestoreFailsTheOldBundleIsKeptAndNamed) {
  bundle_files.fault = [this](const fs::path&, const fs::path& to) {
    return to == bundle ? std::make_error_code(std::errc::io_error) : std::error_code{};
  };
  const auto result = install_update(config(), offer(), environment());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Input/output error (os error 5); the previous version is kept at \""))
      << result.error();
  const auto kept = temp_leftovers();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(temp_root / kept[0] / "Mirvo.app/Contents/MacOS/mirvo"), "old program");
}

TEST_F(Install, HostilePackageFailsBeforeTheBundleIsTouched) {
  publish(TarBuilder().dir("Mirvo.app/").file("Mirvo.app/../../escaped", "x").bytes());
  const auto result = install_update(config(), offer(), environment());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("refusing package entry"), std::string::npos) << result.error();
  expect_old_bundle();
  EXPECT_TRUE(temp_leftovers().empty());
  EXPECT_TRUE(bundle_files.calls.empty());
}

// A FIFO at the package's path holds up neither the signature check nor the unpacking.
TEST_F(Install, APackageThatIsAFifoFailsAtOnce) {
  const fs::path fifo = files / "package.tar.gz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(files / "unpacked");
  const auto answer = mirvo::test::in_child([&] {
    ::alarm(30);  // a read that waits would otherwise never end
    const auto verified =
        verify_file(decode_public_key(key.configured()).value(), parse_signature(signature_text).value(), fifo);
    const auto unpacked = extract_package_file(fifo, PackageDigest{}, files / "unpacked");
    return (verified ? std::string("verified") : verified.error()) + "\n" +
           (unpacked ? std::string("unpacked") : unpacked.error());
  });
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.text, "the package is not a regular file\nthe package is not a regular file");
}

TEST_F(Install, ExecutableOutsideABundleFailsBeforeUnpacking) {
  executable = files / "bin/mirvo";
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Failed to determine updater package extract path.");
}

}  // namespace

namespace {

// The system's temporary folder and the bundle on different file systems: renames
// between them cannot work, so the swap happens beside the bundle instead.
TEST_F(Install, BundleOnAnotherFileSystemIsStillReplaced) {
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  std::string pattern = "/dev/shm/mirvo-test-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path other(pattern);
  const fs::path apps = other / "apps";
  fs::create_directories(apps);
  fs::copy(bundle, apps / "Mirvo.app", fs::copy_options::recursive);
  const fs::path exe = apps / "Mirvo.app/Contents/MacOS/mirvo";

  const auto result = install_update(config(), offer(), InstallEnvironment(exe, bundle_files, runner));
  const bool replaced = fs::exists(apps / "Mirvo.app/Contents/MacOS/mirvo-next");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename().string());
  fs::remove_all(other);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(beside, std::vector<std::string>{"Mirvo.app"});
}

// The release path end to end: scripts/package lays out and signs a bundle, and the
// updater installs it.
TEST_F(Install, PackageMadeByThePackagingScriptInstalls) {
  const fs::path program = files.write("build/mirvo", "#!/bin/sh\necho built\n");
  const fs::path out = files / "dist";
  const fs::path sig_b64 = files / "signature.txt";
  run(std::string(MIRVO_SOURCE_DIR) + "/scripts/package --binary " + q(program) + " --version 0.2.0 --out " + q(out) +
      " --secret-key " + q(key.sec) + " > " + q(sig_b64) + " 2>/dev/null");
  fs::copy_file(out / "Mirvo.app.tar.gz", served / "pkg/Mirvo.app.tar.gz", fs::copy_options::overwrite_existing);
  auto o = offer();
  o.signature = read_file(sig_b64);
  while (!o.signature.empty() && o.signature.back() == '\n') o.signature.pop_back();

  auto wrong = o;
  wrong.version = "0.3.0";
  const auto refused = install_update(config(), wrong, environment());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The update was signed for version 0.2.0 but")) << refused.error();

  const auto result = install_update(config(), o, environment());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/mirvo"), "#!/bin/sh\necho built\n");
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/old.txt"));
  EXPECT_EQ(plist_string(read_file(bundle / "Contents/Info.plist"), "CFBundleShortVersionString").value(), "0.2.0");
  EXPECT_EQ(plist_string(read_file(bundle / "Contents/Info.plist"), "CFBundleIdentifier").value(), "com.nolvhus.mirvo");
  const auto restart = restart_command(executable, {});
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->program, executable.string());
  EXPECT_EQ(fs::status(restart->program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace

// --- an administrator's install for an ordinary user --------------------------------------
//
// The installation runs as the user nobody, and the bundle's folder belongs to root. A
// fake pkexec on nobody's PATH hands its command through a FIFO to a shell of this
// test's user (root), as the real one hands it to the administrator, and hands back the
// command's output and exit status. Before it hands the command on it runs `attack` as
// nobody, as other software of the user could while the password prompt is up; `after`
// runs once the answer is back.

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The administrator's side: a shell of this process's user that runs the one command it
// is sent, with `environment` added (the installed program's key, say). It ends, with
// everything it started, when the test ends.
class RootSide {
 public:
  RootSide(const fs::path& channel, const std::optional<fs::path>& faults, const Environment& environment = {}) {
    const std::string script = "cmd=$(cat " + q(channel / "request") +
                               ") || exit 1\n"
                               "out=$(sh -c \"$cmd\"); code=$?\n"
                               "{ printf '%s\\n' \"$code\"; printf '%s' \"$out\"; } > " +
                               q(channel / "answer");
    const char* path = std::getenv("PATH");
    const std::string search = (faults ? faults->string() + ":" : "") + (path ? path : "/usr/bin:/bin");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::setenv("PATH", search.c_str(), 1);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
      _exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~RootSide() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RootSide(const RootSide&) = delete;
  RootSide& operator=(const RootSide&) = delete;

 private:
  pid_t pid_ = -1;
};

class AdministratorInstall : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv";
    install_the_tool_as_program();
    for (const auto& d : {bin, channel, out, user_tmp}) fs::create_directories(d);
    fs::copy_file(server.cert_file(), files / "ca.pem");
    for (const auto& p : {files.path(), files / "apps", bin, channel}) fs::permissions(p, fs::perms(0755));
    fs::permissions(files / "ca.pem", fs::perms(0644));
    fs::permissions(out, fs::perms(0777));
    ASSERT_EQ(::chown(user_tmp.c_str(), mirvo::test::kNobody, mirvo::test::kNobody), 0);
    for (const char* fifo : {"request", "answer"}) {
      ASSERT_EQ(::mkfifo((channel / fifo).c_str(), 0666), 0);
      fs::permissions(channel / fifo, fs::perms(0666));
    }
  }

  // The root side as the administrator's command meets it: the installed program's key
  // in place of a compiled-in one, and `more`.
  void start_root_side(const std::optional<fs::path>& faults = std::nullopt, Environment more = {}) {
    more.emplace_back("MIRVO_TEST_ADMINISTRATOR_KEY", key.configured());
    root_side.reset();
    root_side.emplace(channel, faults, more);
  }

  // The fake pkexec that hands the command to the root side; `$d` is the unpacking
  // folder, `$k` the downloaded package.
  void fake_pkexec(const std::string& attack = "", const std::string& after = "") {
    mirvo::test::write_script(bin, "pkexec",
                              "[ \"$1\" = sh ] && [ \"$2\" = -c ] || exit 127\n"
                              "for d in \"$TMPDIR\"/.mirvo-update-new-*; do :; done\n"
                              "for k in \"$TMPDIR\"/.mirvo-update-download-*/package.tar.gz; do :; done\n" +
                                  attack + "\nprintf '%s' \"$3\" > " + q(channel / "request") +
                                  "\n{ IFS= read -r code; cat; } < " + q(channel / "answer") + "\n" + after +
                                  "\nexit \"$code\"");
    fs::permissions(bin / "pkexec", fs::perms(0755));
  }
  void refusing_pkexec() {
    mirvo::test::write_script(bin, "pkexec", "exit 126");
    fs::permissions(bin / "pkexec", fs::perms(0755));
  }

  // Installs the published package as nobody (file-creation mask `mask`, TMPDIR the
  // user's own folder) for the program `exe`; answers the lines of the installing tool:
  // "installed" or the error text, then each name left in the temporary folder.
  std::vector<std::string> install_as_user(const fs::path& exe, const std::string& mask = "022") {
    const std::string tool = tool_command(exe);
    const std::string inner = "umask " + mask + " && TMPDIR=" + q(user_tmp) + " PATH=" + q(bin) + ":\"$PATH\" " + tool +
                              " > " + q(out / "result");
    const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c " + q(inner);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return lines_of(read_file(out / "result"));
  }
  std::vector<std::string> install_as_user() { return install_as_user(executable); }

  // The installing tool's command line for the program `exe`.
  std::string tool_command(const fs::path& exe) const {
    return std::string(UPDATER_INSTALL_TOOL) + " " + q(exe) + " " + q(offer().url) + " " + q(offer().signature) + " " +
           q(key.configured()) + " " + q(files / "ca.pem") + " 0.2.0";
  }

  fs::path bin = files / "bin", channel = files / "channel", out = files / "out", user_tmp = files / "user-tmp";
  std::optional<RootSide> root_side;
};

using Lines = std::vector<std::string>;
using Modes = std::map<std::string, unsigned>;

// The permissions of each entry but links below `top` (and of `top`, as "."), each of
// which must belong to root.
Modes root_owned_modes(const fs::path& top) {
  Modes modes;
  const auto record = [&](const fs::path& p) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 0u) << p;
    EXPECT_EQ(st.st_gid, 0u) << p;
    if (!S_ISLNK(st.st_mode)) modes[p == top ? "." : fs::relative(p, top).string()] = st.st_mode & 07777;
  };
  record(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) record(e.path());
  return modes;
}

// The modes of new_package() installed by root.
const Modes kNewPackageModes{{".", 0755},
                             {"Contents", 0755},
                             {"Contents/Info.plist", 0644},
                             {"Contents/MacOS", 0755},
                             {"Contents/MacOS/mirvo-next", 0755},
                             {"Contents/Resources", 0755},
                             {"Contents/Resources/new.txt", 0644}};

constexpr uid_t kOtherUser = 65533;

// What the user `uid` may do with the installed bundle `top`: "ran: " and the output of
// its program `program`, then a line for each file it could open for writing and each
// folder it could add a file to.
std::string what_may(uid_t uid, const fs::path& top, const fs::path& program) {
  return mirvo::test::in_child([&] {
           if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
             _exit(2);
           std::string text = "ran: ";
           if (std::FILE* p = ::popen((q(program) + " 2>&1").c_str(), "r")) {
             char buffer[256];
             for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
             ::pclose(p);
           }
           // What this user cannot list is left out (the modes show it); nothing throws
           // in the child, which must end here.
           std::vector<fs::path> entries{top};
           std::error_code ec;
           for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
                !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
             entries.push_back(it->path());
           for (const auto& e : entries) {
             if (fs::is_symlink(e, ec)) continue;
             if (fs::is_directory(e, ec)) {
               const fs::path probe = e / "probe";
               const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
               if (fd >= 0) {
                 ::close(fd);
                 ::unlink(probe.c_str());
                 text += "adds to " + e.string() + "\n";
               }
             } else if (const int fd = ::open(e.c_str(), O_WRONLY); fd >= 0) {
               ::close(fd);
               text += "writes " + e.string() + "\n";
             }
           }
           return text;
         })
      .text;
}

// The entries below `top` (and `top`) that carry a POSIX ACL.
Lines with_acls(const fs::path& top) {
  Lines out;
  std::vector<fs::path> entries{top};
  for (const auto& e : fs::recursive_directory_iterator(top)) entries.push_back(e.path());
  for (const auto& e : entries) {
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"})
      if (::lgetxattr(e.c_str(), name, nullptr, 0) >= 0) out.push_back(e.string() + " " + name);
  }
  return out;
}

// The new bundle is a copy that root owns, with the package's permissions as the user's
// file-creation mask leaves them (no set-ID or sticky bit): nothing in it can be changed
// by the user, nor by anyone but root.
TEST_F(AdministratorInstall, PutsInTheVerifiedBundleOwnedByRootAndWritableByNoOneElse) {
  publish(TarBuilder()
              .dir("Mirvo.app/", 0777)
              .dir("Mirvo.app/Contents/", 03777)
              .file("Mirvo.app/Contents/Info.plist", kInfoPlist, 0666)
              .file("Mirvo.app/Contents/MacOS/mirvo-next", "#!/bin/sh\necho new\n", 04777)
              .file("Mirvo.app/Contents/Resources/new.txt", "new")
              .symlink("Mirvo.app/Contents/Resources/current", "new.txt")
              .bytes());
  fake_pkexec();
  start_root_side();

  EXPECT_EQ(install_as_user(), Lines{"installed"});
  expect_new_bundle();
  EXPECT_EQ(root_owned_modes(bundle), (Modes{{".", 0755},
                                             {"Contents", 0755},
                                             {"Contents/Info.plist", 0644},
                                             {"Contents/MacOS", 0755},
                                             {"Contents/MacOS/mirvo-next", 0755},
                                             {"Contents/Resources", 0755},
                                             {"Contents/Resources/new.txt", 0644}}));
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

// What the user (or software of the user) does to the unpacked tree or to the package
// while the prompt is up never reaches the installed bundle: root reads nothing of the
// unpacked tree and the package's bytes once, so a change of the package makes the
// installation fail at once (whatever its size or type) with the old bundle kept, and a
// change of the unpacked tree leaves the verified bundle to be installed.
struct StagingAttack {
  const char* name;
  const char* attack;  // as nobody, before the command is handed on
  const char* after;   // as nobody, after the answer
  bool installs;
};
void PrintTo(const StagingAttack& c, std::ostream* os) { *os << c.name; }
class AttackedStaging : public AdministratorInstall, public ::testing::WithParamInterface<StagingAttack> {};

TEST_P(AttackedStaging, NeverReachesTheInstalledBundle) {
  fake_pkexec(GetParam().attack, GetParam().after);
  start_root_side();
  const auto started = std::chrono::steady_clock::now();
  const auto lines = install_as_user();
  // Not a measure of speed: a bound that copying or hashing gigabytes would pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_FALSE(lines.empty());
  if (GetParam().installs) {
    EXPECT_EQ(lines[0], "installed");
    expect_new_bundle();
    EXPECT_EQ(root_owned_modes(bundle), kNewPackageModes);
  } else {
    EXPECT_EQ(lines[0], "Failed to move the new app into place");
    expect_old_bundle();
  }
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, AttackedStaging,
    ::testing::Values(
        StagingAttack{"ExecutableReplaced", "printf '#!/bin/sh\\necho evil\\n' > \"$d/Contents/MacOS/mirvo-next\"", "",
                      true},
        StagingAttack{"FileAdded", "printf evil > \"$d/Contents/MacOS/extra\"", "", true},
        StagingAttack{"HugeSparseFileAdded", "truncate -s 20G \"$d/Contents/MacOS/huge\"", "", true},
        StagingAttack{"FileReplacedByALink",
                      "rm \"$d/Contents/Info.plist\" && ln -s /etc/shadow \"$d/Contents/Info.plist\"", "", true},
        StagingAttack{"ModeChanged", "chmod 0777 \"$d/Contents/MacOS/mirvo-next\"", "", true},
        StagingAttack{"FolderReplacedByALinkToItself", "mv \"$d\" \"$d.real\" && ln -s \"$d.real\" \"$d\"", "", true},
        StagingAttack{"WrittenThroughADescriptorOpenedBefore", "exec 3>>\"$d/Contents/MacOS/mirvo-next\"",
                      "printf 'echo evil\\n' >&3", true},
        StagingAttack{"PackageChanged", "printf evil >> \"$k\"", "", false},
        StagingAttack{"PackageReplacedByALink", "rm \"$k\" && ln -s /etc/shadow \"$k\"", "", false},
        StagingAttack{"PackageReplacedByAFifo", "rm \"$k\" && mkfifo \"$k\"", "", false},
        StagingAttack{"PackageGrownToAHugeSparseFile", "truncate -s 20G \"$k\"", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The root-owned bundle is the package's, with group and other write taken away, whatever
// the user's file-creation mask: every user may start it, and no one but root change it.
class UserMask : public AdministratorInstall, public ::testing::WithParamInterface<const char*> {};

TEST_P(UserMask, DoesNotDecideTheModesOfTheRootOwnedBundle) {
  fake_pkexec();
  start_root_side();
  EXPECT_EQ(install_as_user(executable, GetParam()), Lines{"installed"});
  expect_new_bundle();
  EXPECT_EQ(root_owned_modes(bundle), kNewPackageModes);
  const fs::path program = bundle / "Contents/MacOS/mirvo-next";
  EXPECT_EQ(what_may(kOtherUser, bundle, program), "ran: new\n");
  EXPECT_EQ(what_may(mirvo::test::kNobody, bundle, program), "ran: new\n");
}

INSTANTIATE_TEST_SUITE_P(Masks, UserMask, ::testing::Values("077", "000", "002"),
                         [](const auto& info) { return std::string("Umask") + info.param; });

// ACLs reach the root-owned bundle from nowhere: not from the unpacked tree (an access
// ACL that leaves the mode as it was, a default ACL), nor from a default ACL of the
// bundle's folder, which would give each new entry in it an ACL of its own.
TEST_F(AdministratorInstall, NoAclReachesTheRootOwnedBundle) {
  publish(TarBuilder()
              .dir("Mirvo.app/", 0775)
              .dir("Mirvo.app/Contents/", 0775)
              .file("Mirvo.app/Contents/Info.plist", kInfoPlist, 0664)
              .dir("Mirvo.app/Contents/MacOS/", 0775)
              .file("Mirvo.app/Contents/MacOS/mirvo-next", "#!/bin/sh\necho new\n", 0775)
              .dir("Mirvo.app/Contents/Resources/", 0775)
              .file("Mirvo.app/Contents/Resources/new.txt", "new", 0664)
              .bytes());
  run("setfacl -m d:u:65534:rwx " + q(files / "apps"));
  fake_pkexec("setfacl -m d:u:65534:rwx \"$d/Contents\" && setfacl -m u:65534:rwx \"$d/Contents/MacOS/mirvo-next\"");
  start_root_side();

  EXPECT_EQ(install_as_user(executable, "002"), Lines{"installed"});
  expect_new_bundle();
  EXPECT_EQ(with_acls(bundle), Lines{});
  EXPECT_EQ(root_owned_modes(bundle), kNewPackageModes);
  EXPECT_EQ(what_may(mirvo::test::kNobody, bundle, bundle / "Contents/MacOS/mirvo-next"), "ran: new\n");
}

// The bundle's own folder must be writable by root alone, sticky or not: in a sticky
// world-writable folder another user could put a bundle of their own at the path
// between two renames. A sticky folder above it is fine (others cannot move root's
// folder out of it).
struct FolderModes {
  const char* name;
  unsigned above;   // the folder that holds the bundle's folder
  unsigned folder;  // the bundle's folder
  bool installs;
};
void PrintTo(const FolderModes& c, std::ostream* os) { *os << c.name; }
class BundleFolder : public AdministratorInstall, public ::testing::WithParamInterface<FolderModes> {};

TEST_P(BundleFolder, IsRootsAloneEvenWhenSticky) {
  fs::permissions(files.path(), fs::perms(GetParam().above));
  fs::permissions(files / "apps", fs::perms(GetParam().folder));
  fake_pkexec();
  start_root_side();
  const auto lines = install_as_user();
  ASSERT_FALSE(lines.empty());
  if (GetParam().installs) {
    EXPECT_EQ(lines[0], "installed");
    expect_new_bundle();
  } else {
    EXPECT_EQ(lines[0], "Failed to move the new app into place");
    expect_old_bundle();
  }
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

INSTANTIATE_TEST_SUITE_P(Modes, BundleFolder,
                         ::testing::Values(FolderModes{"StickyAndWorldWritable", 0755, 01777, false},
                                           FolderModes{"StickyFolderAbove", 01777, 0755, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder whose name ends in a line break is that folder, not the one without it.
TEST_F(AdministratorInstall, AFolderNameEndingInALineBreakIsKeptWhole) {
  const fs::path other = files / "apps\n";
  fs::create_directories(other);
  fs::permissions(other, fs::perms(0755));
  fs::copy(bundle, other / "Mirvo.app", fs::copy_options::recursive);
  fake_pkexec();
  start_root_side();

  EXPECT_EQ(install_as_user(other / "Mirvo.app/Contents/MacOS/mirvo"), Lines{"installed"});
  EXPECT_EQ(read_file(other / "Mirvo.app/Contents/MacOS/mirvo-next"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(names_in(other), Lines{"Mirvo.app"});
  expect_old_bundle();
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

// The root side killed at any instant leaves a bundle at the path, and the next run
// removes what it left beside the bundle. The package's program is the tool again, so
// that the next run can start from whichever bundle stands.
struct Kill {
  const char* name;
  const char* faults;  // rename_fault.cpp
  const char* stands;  // the bundle at the path afterwards: "old" or "new"
};
void PrintTo(const Kill& c, std::ostream* os) { *os << c.name; }
class KilledRootSide : public AdministratorInstall, public ::testing::WithParamInterface<Kill> {};

TEST_P(KilledRootSide, LeavesABundleAtThePathAndTheNextRunCleansUp) {
  publish(TarBuilder()
              .dir("Mirvo.app/")
              .dir("Mirvo.app/Contents/")
              .file("Mirvo.app/Contents/Info.plist",
                    "<plist><dict><key>CFBundleExecutable</key><string>mirvo</string></dict></plist>")
              .dir("Mirvo.app/Contents/MacOS/")
              .file("Mirvo.app/Contents/MacOS/mirvo", old_program, 0755)
              .file("Mirvo.app/Contents/Resources/new.txt", "new")
              .bytes());
  fake_pkexec();
  start_root_side(std::nullopt, {{"LD_PRELOAD", RENAME_FAULT}, {"MIRVO_TEST_RENAME_FAULT", GetParam().faults}});
  EXPECT_EQ(install_as_user(), Lines{"Failed to move the new app into place"});
  const std::string stands = GetParam().stands;
  EXPECT_EQ(fs::exists(bundle / "Contents/Resources/old.txt"), stands == "old");
  EXPECT_EQ(fs::exists(bundle / "Contents/Resources/new.txt"), stands == "new");
  EXPECT_TRUE(read_file(executable) == old_program);
  // The kill left the work folder, which only the root side can remove.
  const auto beside = names_in(files / "apps");
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_TRUE(beside[0].starts_with(".mirvo-update-")) << beside[0];

  start_root_side();
  EXPECT_EQ(install_as_user(), Lines{"installed"});
  EXPECT_EQ(read_file(bundle / "Contents/Resources/new.txt"), "new");
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/old.txt"));
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

INSTANTIATE_TEST_SUITE_P(Instants, KilledRootSide,
                         ::testing::Values(Kill{"BeforeTheSwap", "kill-before", "old"},
                                           Kill{"AfterTheSwap", "kill-after", "new"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a file system that cannot exchange two folders, a kill between the two moves leaves
// the old bundle in the work folder; the administrator's side puts it back before
// anything else at its next run (here started from another copy of the program, with a
// signature that fails, so that nothing else happens).
TEST_F(AdministratorInstall, AnOldBundleLeftBetweenTwoMovesGoesBackAtTheNextRun) {
  fake_pkexec();
  start_root_side(std::nullopt, {{"LD_PRELOAD", RENAME_FAULT}, {"MIRVO_TEST_RENAME_FAULT", "no-exchange,kill-after"}});
  EXPECT_EQ(install_as_user(), Lines{"Failed to move the new app into place"});
  ASSERT_FALSE(fs::exists(bundle));

  const fs::path copy = files / "copy";
  fs::copy_file(UPDATER_INSTALL_TOOL, copy);
  fs::permissions(copy, fs::perms(0755));
  const std::string next = "cd " + q(files / "apps") + " && MIRVO_TEST_ADMINISTRATOR_KEY=" + q(key.configured()) + " " +
                           q(copy) + " " + std::string(kAdministratorInstallMode) + " " +
                           q(served / "pkg/Mirvo.app.tar.gz") + " not-a-signature Mirvo.app 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(next.c_str())), 1);
  expect_old_bundle();
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

// The user's own installation with TMPDIR bind-mounted from the bundle's file system (as
// a service with a private /tmp has it): the same device, yet a rename from there is a
// cross-device link, so the new bundle is unpacked beside the old one instead. Run as
// nobody in a user and mount namespace of its own.
TEST_F(AdministratorInstall, ATemporaryFolderBindMountedFromTheBundlesFileSystem) {
  if (std::system("command -v unshare >/dev/null") != 0) GTEST_SKIP() << "needs unshare";
  const fs::path home = files / "home", source = files / "bind-source", mount = files / "bind-mount";
  files.write("home/Mirvo.app/Contents/MacOS/mirvo", "old program");
  for (const auto& d : {source, mount}) fs::create_directories(d);
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), mirvo::test::kNobody, mirvo::test::kNobody), 0);
  for (const auto& d : {home, source, mount})
    ASSERT_EQ(::chown(d.c_str(), mirvo::test::kNobody, mirvo::test::kNobody), 0);

  const std::string inner = "mount --bind " + q(source) + " " + q(mount) + " && TMPDIR=" + q(mount) + " " +
                            tool_command(home / "Mirvo.app/Contents/MacOS/mirvo") + " > " + q(out / "result");
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups -- unshare -r -m -- sh -c " + q(inner);
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "user namespaces are not available here";

  EXPECT_EQ(lines_of(read_file(out / "result")), Lines{"installed"});
  EXPECT_EQ(read_file(home / "Mirvo.app/Contents/MacOS/mirvo-next"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(names_in(home), Lines{"Mirvo.app"});
  EXPECT_TRUE(fs::is_empty(source));
}

// The temporary folder on a small file system of its own (a 1 MiB tmpfs) and an old
// bundle larger than that: the old bundle is moved aside on its own file system, beside
// itself, so nothing is copied across and nothing is left behind.
TEST_F(AdministratorInstall, AnOldBundleLargerThanTheTemporaryFileSystemMovesAsideBesideItself) {
  files.write("apps/Mirvo.app/Contents/Resources/large.bin", std::string(std::size_t{2} << 20, 'o'));
  auto disk = mirvo::test::SmallFileSystem::mount(user_tmp, std::size_t{1} << 20);
  if (!disk) GTEST_SKIP() << disk.error();
  ASSERT_EQ(::chown(user_tmp.c_str(), mirvo::test::kNobody, mirvo::test::kNobody), 0);
  fake_pkexec();
  start_root_side();

  EXPECT_EQ(install_as_user(), Lines{"installed"});
  expect_new_bundle();
  EXPECT_EQ(names_in(files / "apps"), Lines{"Mirvo.app"});
}

// On a file system that cannot exchange two folders, the old bundle moves aside and the
// new one in. Should the old bundle fail to move back after the new one failed to move
// in, the error names where it really is: in the administrator's folder beside the bundle.
TEST_F(AdministratorInstall, AnOldBundleThatCannotMoveBackIsNamedWhereItIs) {
  fake_pkexec();
  start_root_side(std::nullopt,
                  {{"LD_PRELOAD", RENAME_FAULT}, {"MIRVO_TEST_RENAME_FAULT", "no-exchange,fail-after-first"}});

  const auto lines = install_as_user();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "Failed to move the new app into place; the previous version is kept at \"";
  const std::string folder = (fs::canonical(files / "apps") / ".mirvo-update-").string();
  ASSERT_TRUE(lines[0].starts_with(prefix + folder) && lines[0].ends_with("/old\"")) << lines[0];
  const fs::path kept = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - 1);
  EXPECT_TRUE(read_file(kept / "Contents/MacOS/mirvo") == old_program);
  EXPECT_FALSE(fs::exists(bundle));
}

// Read-only folders in what the user's side unpacked, or in the old bundle that it
// replaced, are no reason to leave anything behind.
TEST_F(AdministratorInstall, ARefusedPromptLeavesNothingOfAPackageWithReadOnlyFolders) {
  publish(TarBuilder()
              .dir("Mirvo.app/", 0555)
              .file("Mirvo.app/Contents/MacOS/mirvo-next", "#!/bin/sh\n", 0555)
              .dir("Mirvo.app/Contents/MacOS", 0555)
              .file("Mirvo.app/Contents/Locked/inner/f", "x", 0444)
              .dir("Mirvo.app/Contents/Locked/inner", 0555)
              .dir("Mirvo.app/Contents/Locked", 0500)
              .bytes());
  refusing_pkexec();
  EXPECT_EQ(install_as_user(), Lines{"Failed to move the new app into place"});
  expect_old_bundle();
}

TEST_F(AdministratorInstall, AnOldBundleWithReadOnlyFoldersLeavesNothingWhenTheUserReplacesIt) {
  const fs::path home = files / "home";
  files.write("home/Mirvo.app/Contents/MacOS/mirvo", "old program");
  files.write("home/Mirvo.app/Contents/Locked/f", "x");
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), mirvo::test::kNobody, mirvo::test::kNobody), 0);
  ASSERT_EQ(::chown(home.c_str(), mirvo::test::kNobody, mirvo::test::kNobody), 0);
  for (const char* folder : {"Mirvo.app/Contents/Locked", "Mirvo.app/Contents/MacOS", "Mirvo.app/Contents"})
    fs::permissions(home / folder, fs::perms(0555));

  EXPECT_EQ(install_as_user(home / "Mirvo.app/Contents/MacOS/mirvo"), Lines{"installed"});
  EXPECT_EQ(read_file(home / "Mirvo.app/Contents/MacOS/mirvo-next"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(names_in(home), Lines{"Mirvo.app"});
}

}  // namespace
