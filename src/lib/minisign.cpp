/*
 * Unpacks key and signature files into fixed-size fields and checks a file against them. Base64 is
 * undone twice, once for the whole file and once for the lines inside it that hold binary data.
 * The two readers judge only the shape, by line count, prefixes and lengths; `verify_file` then
 * compares the key ids and checks both signatures. Failures are returned as text in the
 * `expected`.
 */
#include "lib/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace zelkor::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t HASH_CHUNK = 64 * 1024;

bool ready() {
  // `sodium_init` returns 1 when the library was already started, hence `>= 0`. The static runs it
  // once, and a failure is remembered for later calls as well.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

// The file's lines without their line ends ("\r\n" too); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this exit `end + 1` would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// There is no bounds check: `from` must hold at least `at + N` bytes, so callers test its size
// first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::string& from, std::size_t at) {
  std::memcpy(out.data(), from.data() + at, N);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!ready()) return std::unexpected(std::string("the signature library did not start"));
  // Three bytes for every four characters, plus three to spare: 56 characters get 45 bytes, of
  // which a key line fills 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the call succeeds even when it stops early at a foreign character, so
  // `end` must be compared too. No characters are set to be ignored, so even a trailing line break
  // is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("not base64"));
  }
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected("the public key is " + file.error());
  // The lines are views into `*file`, which must stay alive and unchanged while they are used.
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
    return std::unexpected(std::string("the public key is not a minisign key file"));
  }
  auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the public key line is not an Ed25519 key"));
  }
  PublicKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.key, *raw, 10);
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected("the signature is " + file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global line is a bare
  // 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(std::string("the signature lines have the wrong length"));
  }
  Signature signature;
  copy_bytes(signature.algorithm, *raw, 0);
  copy_bytes(signature.key_id, *raw, 2);
  copy_bytes(signature.signature, *raw, 10);
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_bytes(signature.global_signature, *global, 0);
  return signature;
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& signature,
                                             const PublicKey& key) {
  if (!ready()) return std::unexpected(std::string("the signature library did not start"));
  // Equal ids prove nothing by themselves; a mismatch just gives a clearer error before the file
  // is read.
  if (signature.key_id != key.key_id) return std::unexpected(std::string("signed with another key"));
  // The legacy "Ed" form signs the whole file as one message; only the hashed form streams.
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
    return std::unexpected(std::string("not the hashed signature form"));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::string("the file cannot be read"));
  crypto_generichash_state state;
  // The output length is an input to BLAKE2b, so it must be the same here and in the final call.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(HASH_CHUNK);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and sets the fail bit, yet its bytes count: 100 KiB
    // arrives as 65536 and then 36864 bytes.
    auto got = in.gcount();
    if (got > 0) crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()), got);
  }
  // `bad` and not `fail`, because reaching the end of the file sets the fail bit as well.
  if (in.bad()) return std::unexpected(std::string("the file cannot be read"));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the file's signature does not verify"));
  }
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, in that order, so a comment taken from another signature does not verify.
  std::string bound(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  bound += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(bound.data()), bound.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  }
  return {};
}

}  // namespace zelkor::minisign
