#include "updater/digest.hpp"

#include <algorithm>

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

Sha256::Sha256() {
  prepare_sodium();
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(std::string_view bytes) { crypto_hash_sha256_update(&state_, bytes_of(bytes), bytes.size()); }

void Sha256::update_zeros(std::uint64_t count) {
  static constexpr std::array<char, 1 << 16> kZeros{};
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    update(std::string_view(kZeros.data(), n));
    count -= n;
  }
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

}  // namespace mirvo::updater
