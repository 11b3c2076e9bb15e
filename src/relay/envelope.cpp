/*
 * Encrypts a text so that only the holder of an X25519 private key can read it, and opens such
 * texts again. Seal makes a one-time key pair, derives an AES key from the shared secret and packs
 * public key, nonce and ciphertext into one Base64 text. Open cuts that text at the same offsets
 * and derives the same key from the other side. Both rely on the same salt order, label and
 * associated data, so a change to one of these makes earlier texts unreadable. Fingerprint stands
 * apart and hashes an Envelope for comparison.
 */
#include "relay/envelope.h"

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"

namespace pelora::relay {
namespace {

constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

// Binds a sealed text to its phone. The bytes must match exactly, so "010-1" and "0101" do not
// open each other's texts.
std::string associatedData(std::string_view phone) {
  std::string aad(sealLabel);
  aad += '|';
  aad += phone;
  return aad;
}

// The AES-256 key for one envelope: HKDF-SHA256 over the shared secret, salted with both
// public keys.
Result<std::string> envelopeKey(std::string_view shared, std::string_view ephemeralPublic,
                                std::string_view adminPublic) {
  // The ephemeral key comes first. Seal and Open must join the two in the same order, or they
  // derive different keys.
  std::string salt(ephemeralPublic);
  salt += adminPublic;
  return crypto::hkdfSha256(shared, salt, sealLabel, keySize);
}

Result<std::string> draw(const RandomSource& random, std::size_t n) {
  auto bytes = random ? random(n) : crypto::randomBytes(n);
  if (!bytes) return fail(bytes.error());
  // Open cuts the text at fixed offsets, so a source that returns too few or too many bytes is
  // refused.
  if (bytes->size() != n) return fail("random source: short read");
  return bytes;
}

// A 32-byte key given as standard Base64 text, or nothing.
std::optional<std::string> decodeKey(std::string_view text) {
  // White space around the key is accepted, for example a line end copied along with it.
  auto raw = base64::decode(text::trim(text));
  if (!raw || raw->size() != keySize) return std::nullopt;
  return *raw;
}

// The text without the ASCII white space around it (a sealed text holds nothing else).
std::string_view trimAscii(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // For "  ab\n" the first index is 2 and the last 3, which gives a length of 2. The last search
  // always finds something, because the first one did.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

Result<std::string> Seal(std::string_view adminKey, std::string_view phone, std::string_view plain,
                         const RandomSource& random) {
  auto adminPublic = decodeKey(adminKey);
  if (!adminPublic) return fail(ErrNoAdminKey);

  // A new key pair for each call makes the same text seal differently each time. Its private half
  // is not part of the output.
  auto ephemeralPrivate = draw(random, keySize);
  if (!ephemeralPrivate) return fail(ephemeralPrivate.error());
  auto ephemeral = crypto::x25519FromPrivate(*ephemeralPrivate);
  if (!ephemeral) return fail(ephemeral.error());
  auto shared = crypto::x25519Shared(ephemeral->privateKey, *adminPublic);
  if (!shared) return fail(shared.error());
  auto key = envelopeKey(*shared, ephemeral->publicKey, *adminPublic);
  if (!key) return fail(key.error());

  // Drawn after the key, so a source with prepared bytes must supply 32 and then 12.
  auto nonce = draw(random, nonceSize);
  if (!nonce) return fail(nonce.error());
  auto sealed = crypto::aesGcmSeal(*key, *nonce, plain, associatedData(phone));
  if (!sealed) return fail(sealed.error());

  std::string out;
  // A text of 100 bytes gives 32 + 12 + 116 = 160 bytes, the last part including the 16-byte tag.
  out.reserve(keySize + nonceSize + sealed->size());
  out += ephemeral->publicKey;
  out += *nonce;
  out += *sealed;
  return base64::encode(out);
}

Result<std::string> Open(std::string_view adminPrivateKey, std::string_view phone, std::string_view sealedText) {
  auto adminPrivate = decodeKey(adminPrivateKey);
  if (!adminPrivate) return fail("admin private key must be standard Base64 of 32 bytes");
  // The public half is derived here because it is part of the salt.
  auto admin = crypto::x25519FromPrivate(*adminPrivate);
  if (!admin) return fail(admin.error());

  auto raw = base64::decode(trimAscii(sealedText));
  if (!raw) return fail(ErrNotOpened.wrapAs("sealed text is not Base64"));
  // The minimum is 60 bytes, the size of a sealed empty text. It also keeps the cuts below within
  // bounds. They are views into *raw, which must stay alive until the end.
  if (raw->size() < keySize + nonceSize + tagSize) return fail(ErrNotOpened.wrapAs("sealed text is too short"));
  std::string_view bytes(*raw);
  std::string_view ephemeralPublic = bytes.substr(0, keySize);
  std::string_view nonce = bytes.substr(keySize, nonceSize);
  std::string_view body = bytes.substr(keySize + nonceSize);

  auto shared = crypto::x25519Shared(admin->privateKey, ephemeralPublic);
  if (!shared) return fail(ErrNotOpened.wrapAs("sealed text has a bad ephemeral key"));
  auto key = envelopeKey(*shared, ephemeralPublic, admin->publicKey);
  if (!key) return fail(key.error());
  auto plain = crypto::aesGcmOpen(*key, nonce, body, associatedData(phone));
  // A wrong phone, a wrong key and altered bytes all end here and cannot be told apart.
  if (!plain) return fail(ErrNotOpened.wrapAs("sealed text does not open: " + plain.error().text()));
  return plain;
}

std::string Fingerprint(const Envelope& e) {
  Envelope copy = e;
  // Cleared on a copy, so that envelopes differing only in At get the same fingerprint and the
  // caller's envelope stays unchanged.
  copy.At.clear();
  return base64::encodeRaw(crypto::sha256(json::encodeCompact(copy)));
}

}  // namespace pelora::relay
