#pragma once
// The two digests of an installation: BLAKE2b-512 of the package file (what a pre-hashed
// minisign signature signs, and what the unpacking checks it read), and SHA-256 as
// sha256sum writes it (the administrator's check of the unpacked tree).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirvo::updater {

using PackageDigest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// BLAKE2b-512 over bytes that arrive in pieces.
class PackageHasher {
 public:
  PackageHasher();
  void update(std::string_view bytes);
  PackageDigest finish();

 private:
  crypto_generichash_state state_;
};

// SHA-256 over bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  void update_zeros(std::uint64_t count);
  // The digest in lower-case hexadecimal, as sha256sum prints it.
  std::string finish_hex();

 private:
  crypto_hash_sha256_state state_;
};

}  // namespace mirvo::updater
