#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/process_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/bundle.hpp"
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
    files.write("apps/Mirvo.app/Contents/MacOS/mirvo", "old program");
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

  // The old bundle, untouched.
  void expect_old_bundle() const {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/mirvo"), "old program");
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
  std::vector<std::string> temp_leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(temp_root)) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir files;
  TempDir served;
  UpdateServer server{served.path()};
  KeyPair key{files, "release"};
  fs::path bundle = files / "apps/Mirvo.app";
  fs::path executable = bundle / "Contents/MacOS/mirvo";
  fs::path temp_root = files / "tmp";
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

// A fake pkexec on PATH that records its arguments, then refuses or runs them (with
// `faults` first on PATH, when given, so that a step of the command can fail).
class Elevated : public Install {
 protected:
  void fake_pkexec(bool grant, const std::optional<fs::path>& faults = std::nullopt) {
    const fs::path bin = files / "bin";
    const std::string run = faults ? "PATH=" + q(*faults) + ":\"$PATH\" exec \"$@\"" : "exec \"$@\"";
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
};

TEST_F(Elevated, RefusedPromptFailsAndKeepsTheOldBundle) {
  fake_pkexec(false);
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Failed to move the new app into place");
  const std::string cmd = elevated_shell_command();
  EXPECT_TRUE(cmd.starts_with("mv -f -- " + q(bundle) + " '" + temp_root.string() + "/.mirvo-update-backup-")) << cmd;
  EXPECT_NE(cmd.find("&& { mv -f -- '" + temp_root.string() + "/.mirvo-update-new-"), std::string::npos) << cmd;
}

TEST_F(Elevated, GrantedPromptMovesTheNewBundleIn) {
  fake_pkexec(true);
  const auto result = install_update(config(), offer(), environment());
  ASSERT_TRUE(result) << result.error();
  expect_new_bundle();
  EXPECT_TRUE(temp_leftovers().empty());
}

// The administrator's command fails after its first step (the old bundle is already
// moved aside): the old bundle comes back and nothing is left over.
TEST_F(Elevated, FailureAfterTheFirstStepPutsTheOldBundleBack) {
  const fs::path faults = files / "faults";
  mirvo::test::write_script(faults, "mv",
                            "for a; do case \"$a\" in *.mirvo-update-new-*) echo refused >&2; exit 1;; esac; done\n"
                            "exec /bin/mv \"$@\"");
  fake_pkexec(true, faults);
  const auto result = install_update(config(), offer(), environment());
  expect_refused(result, "Failed to move the new app into place");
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
  EXPECT_NE(cmd.find("mv -f -- '" + (files / "cwd/-rf/.mirvo-update-new-").string()), std::string::npos) << cmd;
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
  EXPECT_TRUE(read_file(out / "pkexec.args").starts_with("sh\n-c\nmv -f -- " + q(bundle) + " '" + mount.string()))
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
