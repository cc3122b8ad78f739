/*
 * Digests package bytes piece by piece with libsodium's generic hash at its maximum output length,
 * and opens a package file for reading. A PackageHasher is built, fed pieces through update in
 * read order, and read out by finish; open_package_file checks the descriptor it opened, not the
 * path.
 */
#include "updater/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/os_error.hpp"

namespace mirvo::updater {
namespace {

const unsigned char* bytes_of(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// Lets libsodium pick its fastest implementations, once; the hashes work either way.
void prepare_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

}  // namespace

PackageHasher::PackageHasher() {
  prepare_sodium();
  // No key (null, length 0), so the digest depends on the bytes alone.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void PackageHasher::update(std::string_view bytes) {
  crypto_generichash_update(&state_, bytes_of(bytes), bytes.size());
}

PackageDigest PackageHasher::finish() {
  PackageDigest digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

Result<platform::linux::UniqueFd> open_package_file(const std::string& path) {
  platform::linux::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno) + " at path \"" + path + "\"");
  struct stat st {};
  // Checking the open descriptor means the type refused or accepted is that of the file actually
  // read.
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno) + " at path \"" + path + "\"");
  if (!S_ISREG(st.st_mode)) return fail("the package is not a regular file");
  return fd;
}

}  // namespace mirvo::updater
