/*
 * Reads minisign key and signature files and checks signatures against them with libsodium.
 * lines_of splits the text forms into lines; decode_base64 decodes their Base64 lines, which are
 * then cut into fixed-size arrays. The configured forms add one more layer of Base64 around those
 * texts. verify and verify_file both check the key id first, then pass the signed message (the
 * data, or its digest when pre-hashed) to check_signatures.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits file text into lines, accepting "\n" and "\r\n" and a missing final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final newline adds no empty line: "a\n" gives one line, while "a\n\n" gives "a" and "". One
  // '\r' at the end of each line is dropped.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<std::string> decode_text(std::string_view base64, std::string_view what) {
  auto bytes = decode_base64(base64);
  if (!bytes) return fail(bytes.error());
  // The decoded text must be UTF-8 because it is then read as lines.
  if (!utf8::is_valid(*bytes)) return fail("the " + std::string(what) + " is not valid UTF-8 text");
  return bytes;
}

// Copies exactly N bytes. Callers pass slices whose length was checked beforehand, such as 8 for a
// key id.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

// sodium_init answers 0 on first success and 1 when already initialised, so only a negative value
// means failure.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Every 4 Base64 characters give at most 3 bytes, so text.size() / 4 * 3 + 3 is enough room. A
  // 56-character key line gets 45 bytes and decodes to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so decoding stops at the first non-Base64 character. Requiring
  // `end` at the text's end turns any trailing text into an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid Base64 encoding");
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail("invalid public key: expected an untrusted comment line and a key line");
  // Blank lines after the key line are allowed; any other text fails.
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail("invalid public key: unexpected text after the key line");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("invalid public key: " + raw.error());
  // The 42 bytes are a 2-byte algorithm id, an 8-byte key id and a 32-byte Ed25519 key, cut apart
  // at offsets 2 and 10 below.
  if (raw->size() != 42) return fail("invalid public key: wrong length");
  if (raw->substr(0, 2) != "Ed") return fail("invalid public key: unsupported signature algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("invalid signature: expected untrusted comment, signature, trusted comment and global signature lines");
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail("invalid signature: unexpected text after the global signature");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("invalid signature: " + raw.error());
  // The 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
  if (raw->size() != 74) return fail("invalid signature: wrong length");
  Signature sig;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm == "Ed")
    sig.prehashed = false;
  else
    return fail("invalid signature: unsupported signature algorithm");
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  // The comment is kept verbatim after the prefix, since the global signature covers exactly these
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return fail("invalid signature: global signature: " + global.error());
  if (global->size() != 64) return fail("invalid signature: global signature has the wrong length");
  copy_into(sig.global_signature, *global);
  return sig;
}

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = decode_text(base64, "public key");
  if (!text) return fail(text.error());
  return parse_public_key(*text);
}

Result<Signature> decode_signature(std::string_view base64) {
  auto text = decode_text(base64, "signature");
  if (!text) return fail(text.error());
  return parse_signature(*text);
}

namespace {

Result<void> check_key(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  // A mismatched key id fails before any cryptographic check, so the message names the real cause
  // instead of reporting a bad signature.
  if (key.key_id != sig.key_id)
    return fail("the signature was made with a different key than the configured public key");
  return {};
}

// The signature over `message` (the data, or its BLAKE2b-512 digest when pre-hashed),
// then the global signature over the signature and the trusted comment.
Result<void> check_signatures(const PublicKey& key, const Signature& sig, const unsigned char* message,
                              std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return fail("signature verification failed");
  // The global message is the 64 signature bytes followed by the trusted comment's bytes, in that
  // order.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("the global signature over the trusted comment is invalid");
  return {};
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto ok = check_key(key, sig); !ok) return ok;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return check_signatures(key, sig, bytes, data.size());
  PackageHasher hasher;
  hasher.update(data);
  const PackageDigest digest = hasher.finish();
  return check_signatures(key, sig, digest.data(), digest.size());
}

Result<PackageDigest> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  // The key id is checked before the file is opened, so a wrong key reads nothing.
  if (auto ok = check_key(key, sig); !ok) return fail(ok.error());
  const auto fd = open_package_file(file.string());
  if (!fd) return fail(fd.error());
  PackageHasher hasher;
  std::string whole;  // the legacy form's message
  // The file is read in 64 KiB pieces, and reads interrupted by a signal are retried. Every piece
  // feeds the digest; only the legacy form also keeps it in memory.
  std::vector<char> buffer(std::size_t{1} << 16);
  while (true) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    hasher.update(piece);
    if (!sig.prehashed) whole.append(piece);
  }
  const PackageDigest digest = hasher.finish();
  const auto checked =
      sig.prehashed ? check_signatures(key, sig, digest.data(), digest.size())
                    : check_signatures(key, sig, reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
  if (!checked) return fail(checked.error());
  return digest;
}

// Splits the comment at tabs. In "timestamp:1\tversion: 1.2.0" the second field matches and
// "1.2.0" is answered. The match is case-sensitive and the first hit wins.
std::optional<std::string> signed_version(const Signature& signature) {
  std::string_view rest = signature.trusted_comment;
  while (true) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) return std::string(text::trim(field.substr(8)));
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace mirvo::updater
