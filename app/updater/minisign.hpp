// Checking a minisign signature (the signature files the release maker's `minisign -S` writes)
// against the public key this build trusts. The cryptography is OpenSSL's (Ed25519 and
// BLAKE2b-512); only the file formats are read here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessork::app::updater {

/// A minisign public key: the key id a signature names, and the Ed25519 key itself.
struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

/// One signature file: the signature of the file (over the file itself in the legacy form,
/// over its BLAKE2b-512 digest in the prehashed form), the trusted comment and the global
/// signature that binds the comment to it.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

/// Reads a public key given as its Base64 line ("RW…"), as the whole two-line minisign.pub
/// text, or as the Base64 of that text.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

/// Reads the four lines of a .minisig file.
std::expected<Signature, std::string> parse_signature(std::string_view text);

/// A key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<unsigned char, 8>& id);

/// Whether `message` carries `signature` by `key`: the key ids match, the signature holds for
/// the file (in its form) and the global signature holds for the signature and the trusted
/// comment. The error says which of them failed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view message);

}  // namespace tessork::app::updater
