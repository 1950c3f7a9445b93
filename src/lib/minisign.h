#pragma once

// Signatures in minisign's format, checked with libsodium: a public key file and a signature file, each handed
// over as the base64 text of the whole file. Only the prehashed form ("ED": Ed25519 over the file's BLAKE2b-512)
// is accepted, so a file of any size is hashed as it streams and never held in memory.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelkor::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the base64 text of a public key file ("untrusted comment: ..." then the key line).
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_file);

// Reads the base64 text of a signature file (comment, signature line, trusted comment, global signature).
std::expected<Signature, std::string> read_signature(std::string_view base64_file);

// Checks the file against the signature and key: key id, algorithm, the signature over the file's hash, and the
// global signature that binds the trusted comment. Errors are sentences for the log, not for users.
std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& signature,
                                             const PublicKey& key);

// Plain base64 (with padding), as minisign writes it; nullopt-like failure for anything else.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace zelkor::minisign
