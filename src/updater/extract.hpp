#pragma once
// Unpacking an update package (a gzip-compressed tar of one top folder) into a folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/digest.hpp"
#include "util/result.hpp"

namespace mirvo::updater {

inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;  // 2 GiB of file data

// Writes every entry below `destination` (an existing, empty folder) with the first
// path component (the archive's top folder) dropped. Only folders, regular files and
// symbolic links that stay inside `destination` are accepted; an entry with "..", an
// absolute path, a hard link, a device, a FIFO or a socket fails the whole unpacking,
// as does more file data than `max_bytes` (counted at the files' sizes). Set-user-ID,
// set-group-ID and sticky bits are dropped; every file and folder gets the archived
// permissions as reduced by the file-creation mask (a folder made for an entry below it
// 0777 so reduced). Every file is written at its archived size with its exact bytes (the
// holes of a sparse entry as zeros). The top folder's own permissions, when the archive
// has an entry for it, go to `destination` (else 0755, reduced by the mask). On failure,
// `destination` may hold part of the files.
Result<void> extract_package(std::string_view archive, const std::filesystem::path& destination,
                             std::uint64_t max_bytes = kMaxUnpackedBytes);
// The same, read from a package file piece by piece. Every byte read is digested, and
// the unpacking fails ("the package changed after it was verified") unless the file
// held exactly the bytes of `verified` (the digest that the signature check answered).
// The file is opened as open_package_file (digest.hpp) opens it: a FIFO or a device is
// refused at once.
Result<void> extract_package_file(const std::filesystem::path& archive, const PackageDigest& verified,
                                  const std::filesystem::path& destination,
                                  std::uint64_t max_bytes = kMaxUnpackedBytes);

}  // namespace mirvo::updater
