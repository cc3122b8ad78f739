// The updater's bounds under a hostile package, as a table: the memory that a large
// download takes (streamed to a file and verified from there) and the CPU time that a
// deep tree takes to unpack.
//
//   mirvo_updater_bench [package MiB (default 256)] [depth (1000)] [files (1000)]
#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/extract.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace mirvo::updater;

namespace {

// ru_maxrss is the process's peak in KiB on Linux, so this is the highest resident size so far in
// MiB. It never goes down, so a later reading shows only a new peak.
double max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// User plus system CPU time of this process, in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// True only when the shell ran the command and it exited with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Reads the whole file into memory before hashing, which the small deep archive allows.
PackageDigest digest_of(const fs::path& file) {
  PackageHasher hasher;
  hasher.update(mirvo::test::read_file(file));
  return hasher.finish();
}

std::string base64(const std::string& bytes) {
  // The encoded length from libsodium counts the terminating NUL that sodium_bin2base64 writes, so
  // the resize below drops that one byte.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const int depth = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int files = argc > 3 ? std::atoi(argv[3]) : 1000;
  // libsodium must be initialised before its base64 or any other call.
  if (sodium_init() < 0) return 1;
  mirvo::test::TempDir dir;

  // A package of `mib` MiB of random bytes, signed with a fresh key, served over HTTPS.
  const fs::path site = dir / "site", package = site / "pkg.tar.gz";
  fs::create_directories(site);
  const std::string key = (dir / "k").string();
  // The three commands run in order, and || stops at the first failure: random package bytes, then
  // a key pair made without a password, then a signature over the package.
  if (!run("head -c " + std::to_string(mib) + "M /dev/urandom > '" + package.string() + "'") ||
      !run("minisign -G -W -f -p '" + key + ".pub' -s '" + key + ".key' >/dev/null") ||
      !run("minisign -S -s '" + key + ".key' -m '" + package.string() + "' -t version:0.2.0 >/dev/null")) {
    std::fputs("could not make the signed package (needs minisign)\n", stderr);
    return 1;
  }
  mirvo::test::UpdateServer server(site);
  UpdaterConfig config;
  // The whole key file, and below the whole signature file, are passed as base64 of their bytes.
  config.public_key = base64(mirvo::test::read_file(key + ".pub"));
  config.current_version = "0.1.17";
  config.ca_file = server.cert_file();
  UpdateOffer offer;
  offer.version = "0.2.0";
  offer.url = server.url("pkg.tar.gz");
  offer.signature = base64(mirvo::test::read_file(package.string() + ".minisig"));

  // Taken before the download, so the after value shows whether download and verification raised
  // the peak.
  const double rss_before = max_rss_mib();
  const fs::path downloaded = dir / "downloaded";
  const auto got = download_package(config, offer, downloaded);
  // Verification runs only on a completed download; otherwise the download's error is carried, so
  // the one check below covers both steps.
  const auto verified = got ? verify_package(downloaded, offer, config.public_key) : mirvo::fail(got.error());
  const double rss_after = max_rss_mib();
  if (!verified) {
    std::fprintf(stderr, "download failed: %s\n", verified.error().c_str());
    return 1;
  }

  // A chain of `depth` folders with `files` files at its bottom.
  mirvo::test::TarBuilder tar;
  std::string path = "A.app";
  // path grows by "/d" on each pass, so with depth 2 the entries are "A.app/d/" and "A.app/d/d/",
  // and the files land in the deepest folder.
  for (int i = 0; i < depth; ++i) tar.dir((path += "/d") + "/");
  for (int i = 0; i < files; ++i) tar.file(path + "/f" + std::to_string(i), "x");
  const fs::path deep = dir / "deep.tar.gz";
  {
    const std::string bytes = tar.bytes();
    std::FILE* f = std::fopen(deep.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  fs::create_directory(dir / "out");
  // The measured span also includes digest_of, which hashes the archive before
  // extract_package_file starts.
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const auto unpacked = extract_package_file(deep, digest_of(deep), dir / "out");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (!unpacked) {
    std::fprintf(stderr, "unpacking failed: %s\n", unpacked.error().c_str());
    return 1;
  }

  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| download and verify of a %ld MiB package: peak resident memory before (MiB) | %.1f |\n", mib,
              rss_before);
  // Shifting by 20 turns the byte cap into MiB.
  std::printf("| the same after (MiB; the download cap is %zu MiB) | %.1f |\n", kMaxPackageBytes >> 20, rss_after);
  // One entry per folder plus one per file, so the defaults give 2000.
  std::printf("| unpacking %d entries, %d folders deep: CPU time (s) | %.2f |\n", depth + files, depth, cpu);
  std::printf("| the same: wall time (s) | %.2f |\n", wall);
  return 0;
}
