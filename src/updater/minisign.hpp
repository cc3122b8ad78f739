#pragma once
// minisign public keys and signatures (Ed25519; "ED" pre-hashed with BLAKE2b-512,
// "Ed" over the data itself) and their verification with libsodium.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/digest.hpp"
#include "util/result.hpp"

namespace mirvo::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 (with padding) to bytes.
Result<std::string> decode_base64(std::string_view text);

// The text of a public-key file: "untrusted comment: ..." and a Base64 line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The configured forms: Base64 of the file texts above.
Result<PublicKey> decode_public_key(std::string_view base64);
Result<Signature> decode_signature(std::string_view base64);

// Checks the key id, the signature over `data` and the global signature over the
// signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same over a file's bytes; answers the BLAKE2b-512 digest of exactly the bytes that
// were verified, so that a later reader of the file can tell whether it still holds
// them. A pre-hashed signature signs that digest, which is made from the file read in
// pieces; for the legacy form, the file is read whole into memory, verified and digested
// there (a file that another process changes meanwhile cannot give a digest of other
// bytes than the verified ones).
Result<PackageDigest> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// The value of the first tab-separated field of the trusted comment that begins with
// "version:", if any, with surrounding white space removed.
std::optional<std::string> signed_version(const Signature& signature);

}  // namespace mirvo::updater
