// Checking a minisign signature (the signature files the release maker's `minisign -S` writes)
// against the public key this build trusts. The cryptography is OpenSSL's (Ed25519 and
// BLAKE2b-512); only the file formats are read here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_result.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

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
TextResult<PublicKey> parse_public_key(std::string_view text);

/// Reads the four lines of a .minisig file byte for byte: nothing is trimmed (the trusted
/// comment is signed as it stands), and a control character other than a tab, or a fifth line,
/// refuses it.
TextResult<Signature> parse_signature(std::string_view text);

/// A key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<unsigned char, 8>& id);

using Digest = std::array<unsigned char, 64>;

/// BLAKE2b-512 fed piece by piece, as a download arrives: what a prehashed signature signs.
class Blake2b {
 public:
  Blake2b();
  ~Blake2b();
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  void update(std::string_view bytes);
  /// The digest; none when OpenSSL failed on the way.
  std::optional<Digest> finish();

 private:
  ::evp_md_ctx_st* ctx_;
  bool ok_ = false;
};

/// Whether the signature is by `key` and its trusted comment is the one signed with it: known
/// before the file is fetched.
TextResult<void> verify_comment(const PublicKey& key, const Signature& signature);

/// Whether the file's signature holds: over `digest` (the file's BLAKE2b-512, computed as it
/// streamed) in the prehashed form, over `message` (the whole file) in the legacy one; a
/// prehashed signature without a digest hashes `message`.
TextResult<void> verify_file(const PublicKey& key, const Signature& signature,
                             std::string_view message, const Digest* digest);

/// Both of the above over a file held whole. The error says which failed.
TextResult<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace tessork::app::updater
