/*
 * Wraps OpenSSL's hashing, random bytes, key agreement, key derivation, authenticated encryption,
 * signatures and password hashing behind plain string functions. Keys travel as raw 32-byte
 * strings; each call builds its OpenSSL objects from them and frees them on return, so no key
 * state is kept between calls. Most failures pass through sslFail, which also empties OpenSSL's
 * per-thread error queue so that a later failure does not report an old cause.
 */
#include "core/crypto.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace pelora::crypto {
namespace {

// Deleters that let unique_ptr free the OpenSSL objects on every return path, early failures
// included.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct KdfFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// The writable overload: it is chosen for a non-const std::string, which must already have the
// size OpenSSL will fill.
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::unexpected<Error> sslFail(std::string_view what) {
  // Takes the oldest queued error, usually the root cause, and drops the rest. With an empty queue
  // the text is just `what`.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return fail(text);
}

// The buffer is sized from the digest itself, 32 bytes for SHA-256 and 20 for SHA-1.
std::string digest(const EVP_MD* md, std::string_view data) {
  std::string out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), u(out), &len, md, nullptr);
  out.resize(len);
  return out;
}

// Borrows `key`; the caller still frees it. The lengths go in as buffer sizes and come back as the
// sizes written, hence the check afterwards.
Result<KeyPair> rawPair(EVP_PKEY* key) {
  KeyPair kp;
  kp.privateKey.resize(32);
  kp.publicKey.resize(32);
  std::size_t plen = 32, publen = 32;
  if (EVP_PKEY_get_raw_private_key(key, u(kp.privateKey), &plen) != 1 ||
      EVP_PKEY_get_raw_public_key(key, u(kp.publicKey), &publen) != 1 || plen != 32 || publen != 32)
    return sslFail("raw key");
  return kp;
}

// Works for key types whose raw private and public keys are both 32 bytes, as rawPair demands;
// here X25519 and Ed25519.
Result<KeyPair> generate(int type) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return sslFail("key generation");
  Pkey key(raw);
  return rawPair(key.get());
}

}  // namespace

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha1(std::string_view data) { return digest(EVP_sha1(), data); }

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(u(out), static_cast<int>(n)) != 1) return sslFail("random");
  return out;
}

// Different lengths return false at once, so only the contents are compared in constant time, not
// the length.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<KeyPair> x25519Generate() { return generate(EVP_PKEY_X25519); }

// The public key is computed from the private one, so storing the private half is enough to
// restore the pair.
Result<KeyPair> x25519FromPrivate(std::string_view privateKey) {
  if (privateKey.size() != 32) return fail("x25519 private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(privateKey), 32));
  if (!key) return sslFail("x25519 private key");
  return rawPair(key.get());
}

// Both sides get the same 32 bytes, each from its own private key and the other's public key. This
// is raw key agreement output, which is normally run through a KDF such as hkdfSha256 before use
// as a key.
Result<std::string> x25519Shared(std::string_view privateKey, std::string_view peerPublic) {
  if (privateKey.size() != 32 || peerPublic.size() != 32) return fail("x25519 keys must be 32 bytes");
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(privateKey), 32));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(peerPublic), 32));
  if (!priv || !peer) return sslFail("x25519 key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  std::size_t len = 32;
  std::string out(32, '\0');
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), u(out), &len) != 1 || len != 32)
    return sslFail("x25519 derive");
  // An all-zero shared secret means a low-order peer key.
  if (out == std::string(32, '\0')) return fail("x25519: low-order public key");
  return out;
}

// The same inputs give the same output, and a different `info` gives an independent key from one
// secret. HKDF with SHA-256 can yield at most 255 * 32 = 8160 bytes; a longer request fails in the
// derive call.
Result<std::string> hkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                               std::size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return sslFail("hkdf");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return sslFail("hkdf");
  // OpenSSL wants a non-null pointer even for an empty salt or info.
  static const char empty[1] = {0};
  // OSSL_PARAM takes non-const pointers even for inputs, hence the cast; the derivation only reads
  // them.
  auto ptr = [](std::string_view s) { return const_cast<char*>(s.empty() ? empty : s.data()); };
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(secret), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), u(out), length, params) != 1) return sslFail("hkdf derive");
  return out;
}

// The caller supplies the nonce and must not use one twice with the same key, since GCM loses its
// protection then. `aad` is authenticated but not part of the result, so the opener has to pass
// the same bytes.
Result<std::string> aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain,
                               std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return fail("aes-gcm: key must be 32 bytes and nonce 12");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Room for the tag behind the ciphertext, which is as long as the plaintext: 5 bytes in give 21
  // out, and an empty input gives the 16-byte tag alone.
  std::string out(plain.size() + 16, '\0');
  // The order matters: cipher first, then the nonce length, then key and nonce, and the additional
  // data before any plaintext. A null output pointer is what marks data as additional.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1))
    return sslFail("aes-gcm seal");
  int total = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), u(out), &len, u(plain), static_cast<int>(plain.size())) != 1)
      return sslFail("aes-gcm seal");
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), u(out) + total, &len) != 1) return sslFail("aes-gcm seal");
  total += len;
  // The tag exists only after the final step, so it is fetched last and written right behind the
  // ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, u(out) + total) != 1) return sslFail("aes-gcm tag");
  out.resize(static_cast<std::size_t>(total) + 16);
  return out;
}

Result<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                               std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return fail("aes-gcm: key must be 32 bytes and nonce 12");
  // Too short to hold a tag; reported with the same text as a failed check.
  if (sealed.size() < 16) return fail("aes-gcm: message authentication failed");
  std::string_view body = sealed.substr(0, sealed.size() - 16);
  // A copy, because the call that sets the tag takes a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - 16));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::string out(body.size() + 16, '\0');
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1))
    return sslFail("aes-gcm open");
  int total = 0;
  if (!body.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), u(out), &len, u(body), static_cast<int>(body.size())) != 1)
      return sslFail("aes-gcm open");
    total = len;
  }
  // The final step compares the tag, so it must be set before. The text decrypted so far is
  // unverified until then, and on failure it is dropped with `out` and never returned.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, u(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u(out) + total, &len) != 1) {
    ERR_clear_error();
    return fail("aes-gcm: message authentication failed");
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

Result<KeyPair> ed25519Generate() { return generate(EVP_PKEY_ED25519); }

// `privateKey` is the 32-byte seed, as KeyPair holds it, not the 64-byte form some libraries use.
Result<std::string> ed25519Sign(std::string_view privateKey, std::string_view message) {
  if (privateKey.size() != 32) return fail("ed25519 private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u(privateKey), 32));
  MdCtx ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  std::size_t len = 64;
  // No digest is named, because Ed25519 hashes internally; it also takes the message in one call
  // rather than in pieces.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), u(sig), &len, u(message), message.size()) != 1)
    return sslFail("ed25519 sign");
  return sig;
}

// Wrong sizes, an unusable key and a wrong signature all give plain false.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u(publicKey), 32));
  MdCtx ctx(EVP_MD_CTX_new());
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), u(signature), signature.size(), u(message), message.size()) == 1;
  // A rejected signature can leave entries in the error queue, which a later sslFail would
  // otherwise report as its own.
  ERR_clear_error();
  return ok;
}

Result<std::string> scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r,
                           std::uint64_t p, std::size_t length) {
  std::string out(length, '\0');
  // The 256 MiB is a memory ceiling. scrypt needs roughly 128 * n * r bytes: n = 32768 with r = 8
  // takes 32 MiB, while n = 262144 with r = 8 goes just over the limit and fails. n must be a
  // power of two above 1.
  if (EVP_PBE_scrypt(password.data(), password.size(), u(salt), salt.size(), n, r, p, 256ull * 1024 * 1024, u(out),
                     length) != 1)
    return sslFail("scrypt");
  return out;
}

}  // namespace pelora::crypto
