/*
 * Turns minisign key and signature text into fixed-size fields and checks Ed25519 signatures with
 * OpenSSL. The two parsers settle every length and marker, so the verify functions work on arrays
 * of known size. verify_comment() needs no file content and can run before the file is there.
 * verify_file() takes either the whole message or a digest, which Blake2b can gather chunk by
 * chunk. Only verify_comment() compares key ids, so a caller that runs the two halves itself needs
 * both.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/text.hpp"

namespace tessork::app::updater {

namespace {

using Bytes = std::vector<unsigned char>;

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

/// Strict standard Base64 (padding required), decoded by OpenSSL. OpenSSL itself would skip
/// white space around the text: nothing but the alphabet is let through to it.
TextResult<Bytes> base64(std::string_view text) {
  // Ruling out empty text here also keeps text.back() below valid.
  if (text.empty() || text.size() % 4 != 0 || !std::ranges::all_of(text, is_base64_char))
    return Fail("not Base64 text");
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return Fail("not Base64 text");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // A 74-byte signature is 100 characters: they decode to 75 bytes, and the one "=" takes off the
  // last.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Used for key text, where stray blanks and "\r" at a line end do no harm. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(trim_line_end(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

/// The lines of a signature file exactly as they are: split at each "\n" and nothing taken off,
/// since the trusted comment is signed byte for byte. A last "\n" ends the last line.
std::vector<std::string_view> exact_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// `sig` must point to 64 bytes. The digest type stays null because Ed25519 does its own hashing
// and takes the message in one call. An OpenSSL failure also counts as a mismatch: only a return
// of exactly 1 passes.
bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* sig,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space is part of the prefix, so what follows it is exactly the comment that was
// signed.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

// Accepts the bare key line, the two-line key text, or the Base64 of that whole text.
TextResult<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line = trim_line_end(core::text::trim(text));
  // Declared out here because `line` may go on pointing into it after the block below.
  std::string unwrapped;
  // A bare key is 42 bytes, so 56 Base64 characters; anything longer than 60 can only be the
  // wrapped form.
  if (!line.starts_with(kUntrusted) && line.size() > 60) {
    // The Base64 of the whole minisign.pub text.
    auto decoded = base64(line);
    if (!decoded) return Fail(decoded.error());
    unwrapped.assign(decoded->begin(), decoded->end());
    line = unwrapped;
  }
  if (line.starts_with(kUntrusted)) {
    const auto all = lines(line);
    if (all.size() < 2) return Fail("the key text has no key line");
    line = all[1];
  }
  auto bytes = base64(line);
  if (!bytes) return Fail(bytes.error());
  // Two algorithm bytes, 8 of key id and 32 of key make 42.
  if (bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return Fail("not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

TextResult<Signature> parse_signature(std::string_view text) {
  const auto all = exact_lines(text);
  if (all.size() < 4) return Fail("it has fewer than four lines");
  // One final "\n" adds no line, but a blank line after it counts as a fifth and is refused.
  if (all.size() > 4) return Fail("it has more than four lines");
  for (const auto line : all)
    // minisign's own trusted comments separate their fields with tabs.
    if (std::ranges::any_of(line, [](char c) {
          // Without the cast, UTF-8 bytes would be negative where char is signed and count as
          // control characters. "\r" is refused too, so a file with CRLF line ends does not parse.
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        }))
      return Fail("a line of it holds a control character");
  if (!all[0].starts_with(kUntrusted)) return Fail("its first line is not an untrusted comment");
  auto sig = base64(all[1]);
  if (!sig) return Fail("its signature line is " + sig.error());
  // Two algorithm bytes, 8 of key id and 64 of signature make 74. "Ed" signs the file itself, "ED"
  // its BLAKE2b-512 digest.
  if (sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return Fail("its signature line is not an Ed25519 signature");
  if (!all[2].starts_with(kTrusted)) return Fail("its third line is not a trusted comment");
  auto global = base64(all[3]);
  if (!global || global->size() != 64)
    return Fail("its global signature is not an Ed25519 signature");
  Signature s;
  s.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(all[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Walks the bytes from last to first: 01 02 03 04 05 06 07 08 prints as 0807060504030201.
  std::string out;
  // minisign prints the id as a little-endian number.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  return out;
}

// A failure here or in update() stays in ok_ and surfaces only as an empty result from finish().
Blake2b::Blake2b() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_blake2b512(), nullptr) == 1;
}

Blake2b::~Blake2b() {
  EVP_MD_CTX_free(ctx_);
}

void Blake2b::update(std::string_view bytes) {
  ok_ = ok_ && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1;
}

std::optional<Digest> Blake2b::finish() {
  Digest d{};
  unsigned int size = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, d.data(), &size) != 1 || size != d.size())
    return std::nullopt;
  // The context is spent: later updates do nothing and a second finish() returns nothing.
  ok_ = false;
  return d;
}

TextResult<void> verify_comment(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.id)
    return Fail(core::text::cat("it was signed with the key ", key_id_text(signature.key_id),
                                ", not with this build's key ", key_id_text(key.id)));
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  // The global signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this one file signature and stops it being moved to another.
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), global))
    return Fail("its trusted comment does not match its signature");
  return {};
}

// With a prehashed signature and a digest given, `message` is not read; otherwise it must be the
// whole file. A digest given for a signature that is not prehashed is ignored.
TextResult<void> verify_file(const PublicKey& key, const Signature& signature,
                             std::string_view message, const Digest* digest) {
  std::string_view signed_text = message;
  // Lives outside the block because `digest` and `signed_text` may point to it until the check at
  // the end.
  Digest computed{};
  if (signature.prehashed) {
    if (!digest) {
      Blake2b h;
      h.update(message);
      auto d = h.finish();
      if (!d) return Fail("cannot compute the file's BLAKE2b-512 digest");
      computed = *d;
      digest = &computed;
    }
    // The signed text is the 64 raw digest bytes, not their hex form.
    signed_text = std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size());
  }
  if (!ed25519_verify(key.key, signature.signature.data(), signed_text))
    return Fail("its signature does not match the downloaded file");
  return {};
}

TextResult<void> verify(const PublicKey& key, const Signature& signature,
                        std::string_view message) {
  // Going first, this reports a wrong key by its id instead of as a file mismatch, and spares
  // hashing the message.
  auto comment = verify_comment(key, signature);
  if (!comment) return comment;
  return verify_file(key, signature, message, nullptr);
}

}  // namespace tessork::app::updater
