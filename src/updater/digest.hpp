#pragma once
// The digest of a package file: BLAKE2b-512, what a pre-hashed minisign signature signs
// and what the unpacking checks it read; and how a package file is opened.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.hpp"
#include "util/result.hpp"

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

// Opens a package file for reading without following a link or waiting (a FIFO or a
// device at its path would otherwise hold the reader up): anything but a regular file is
// refused ("the package is not a regular file").
Result<platform::linux::UniqueFd> open_package_file(const std::string& path);

}  // namespace mirvo::updater
