// Seal and Open of one envelope, beside the bare OpenSSL calls doing the same work: a fresh
// X25519 key, key agreement, HKDF-SHA256, AES-256-GCM and standard Base64 each way.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "relay/envelope.h"

namespace {

using namespace pelora;

// Times relay::Seal and relay::Open against bareSeal and bareOpen, which produce and read the same
// envelope with direct OpenSSL calls. Both sides share one admin key pair and this phone. An
// envelope is the Base64 of a 32-byte ephemeral public key, a 12-byte nonce, the ciphertext and a
// 16-byte tag. The key comes from the X25519 secret through HKDF, salted with both public keys.
// BM_BareOpen checks that each side opens what the other sealed before it times anything.
const std::string phone = "01012345678";

// One key pair in two forms: the relay calls take Base64 text, the bare ones the raw 32 bytes, so
// the bare side spends no time decoding keys.
struct Admin {
  std::string publicText, privateText;  // Base64
  std::string publicRaw, privateRaw;
};

// Generated on the first call and shared by all benchmarks after that; throws when no key can be
// made.
const Admin& admin() {
  static const Admin a = [] {
    auto pair = crypto::x25519Generate();
    if (!pair) throw std::runtime_error(pair.error().text());
    return Admin{base64::encode(pair->publicKey), base64::encode(pair->privateKey), pair->publicKey, pair->privateKey};
  }();
  return a;
}

// Repeats account records until there are at least n bytes, then cuts to exactly n. The text may
// end in the middle of a record; what counts is that its length matches the benchmark's argument.
std::string plaintext(std::size_t n) {
  std::string s = R"({"v":1,"phone":"01012345678","shopName":"맛집","at":"2024-05-01T10:00:00Z","accounts":[)";
  while (s.size() < n) s += R"({"platform":"baemin","id":"owner","password":"pw","savedAt":"2024-05-01T00:00:00Z"},)";
  s.resize(n);
  return s;
}

// ---- bare OpenSSL ---------------------------------------------------------------------

struct Pkey {
  // Freeing null does nothing, so a holder that was never filled can be destroyed. Do not copy
  // these holders: each copy would free the same handle again.
  EVP_PKEY* p = nullptr;
  ~Pkey() { EVP_PKEY_free(p); }
};
struct PkeyCtx {
  EVP_PKEY_CTX* p = nullptr;
  ~PkeyCtx() { EVP_PKEY_CTX_free(p); }
};
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtx {
  // Must be declared before p, whose initializer uses it.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* p = EVP_KDF_CTX_new(kdf);
  ~KdfCtx() {
    EVP_KDF_CTX_free(p);
    EVP_KDF_free(kdf);
  }
};

// OpenSSL works on unsigned char. Strings written through this overload must already have their
// full size, as OpenSSL writes into the buffer without growing the string.
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void check(bool ok) {
  if (!ok) throw std::runtime_error("openssl");
}

// X25519 agreement between a raw private key and a raw public key, 32 bytes each. The shared
// secret is not used as a cipher key itself; it goes through hkdf first.
std::string derive(const std::string& priv, const std::string& peer) {
  Pkey k, p;
  k.p = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(priv), 32);
  p.p = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(peer), 32);
  PkeyCtx ctx;
  ctx.p = EVP_PKEY_CTX_new(k.p, nullptr);
  std::string out(32, '\0');
  std::size_t len = 32;
  check(ctx.p && EVP_PKEY_derive_init(ctx.p) == 1 && EVP_PKEY_derive_set_peer(ctx.p, p.p) == 1 &&
        EVP_PKEY_derive(ctx.p, u(out), &len) == 1);
  return out;
}

// Takes copies because OSSL_PARAM wants non-const pointers. The parameters point into these
// strings and the local arrays, which must live until the derive call returns.
std::string hkdf(std::string shared, std::string salt) {
  KdfCtx ctx;
  char md[] = "SHA256";
  char info[] = "vanto-relay-v1";
  // Length 0 tells OpenSSL to measure the digest name with strlen.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, md, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, std::strlen(info)),
                         OSSL_PARAM_construct_end()};
  std::string key(32, '\0');
  check(EVP_KDF_derive(ctx.p, u(key), 32, params) == 1);
  return key;
}

std::string bareSeal(const std::string& adminPublic, const std::string& plain) {
  std::string eph(32, '\0'), nonce(12, '\0');
  // Any 32 random bytes serve as an X25519 private key, so no separate key generation call is
  // needed.
  check(RAND_bytes(u(eph), 32) == 1);
  Pkey k;
  k.p = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(eph), 32);
  std::string ephPub(32, '\0');
  std::size_t len = 32;
  check(k.p && EVP_PKEY_get_raw_public_key(k.p, u(ephPub), &len) == 1);
  // The salt is the ephemeral public key followed by the admin one. bareOpen must join them in the
  // same order, or it gets another key.
  std::string key = hkdf(derive(eph, adminPublic), ephPub + adminPublic);
  check(RAND_bytes(u(nonce), 12) == 1);
  // The phone is authenticated but not stored in the envelope, so opening under another phone
  // fails at the tag.
  std::string aad = "vanto-relay-v1|" + phone;

  std::string out = ephPub + nonce;
  // 44 is the key and nonce in front, 16 the tag behind: 512 bytes of plaintext make 572.
  out.resize(44 + plain.size() + 16);
  CipherCtx c;
  int n = 0, m = 0;
  // The order matters: cipher, nonce length, then key and nonce. The update with a null output
  // feeds the associated data and has to precede the plaintext, and the tag can be fetched only
  // after the final call.
  check(EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.p, nullptr, nullptr, u(key), u(nonce)) == 1 &&
        EVP_EncryptUpdate(c.p, nullptr, &n, u(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(c.p, u(out) + 44, &n, u(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(c.p, u(out) + 44 + n, &m) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, 16, u(out) + 44 + plain.size()) == 1);
  // 572 bytes give 4 * (574 / 3) = 764 characters. The extra one is for the terminating zero that
  // EVP_EncodeBlock writes but leaves out of its return value.
  std::string text(4 * ((out.size() + 2) / 3) + 1, '\0');
  int tl = EVP_EncodeBlock(u(text), u(out), static_cast<int>(out.size()));
  text.resize(static_cast<std::size_t>(tl));
  return text;
}

std::string bareOpen(const std::string& adminPrivate, const std::string& text) {
  // Open is given the private key alone, so the public half (part of the salt) is derived here too.
  Pkey a;
  a.p = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(adminPrivate), 32);
  std::string adminPublic(32, '\0');
  std::size_t alen = 32;
  check(a.p && EVP_PKEY_get_raw_public_key(a.p, u(adminPublic), &alen) == 1);
  std::string raw(text.size() / 4 * 3, '\0');
  int rl = EVP_DecodeBlock(u(raw), u(text), static_cast<int>(text.size()));
  // 60 is key, nonce and tag with an empty body. The -1 that the decoder returns for bad input
  // fails here too.
  check(rl >= 60);
  // EVP_DecodeBlock counts padding as zero bytes: 764 characters decode to 573, and the single =
  // brings that back to 572.
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  raw.resize(static_cast<std::size_t>(rl) - pad);
  std::string ephPub = raw.substr(0, 32), nonce = raw.substr(32, 12);
  // Between the 44 bytes in front and the 16 behind, 572 bytes leave a body of 512.
  std::string body = raw.substr(44, raw.size() - 60), tag = raw.substr(raw.size() - 16);
  std::string key = hkdf(derive(adminPrivate, ephPub), ephPub + adminPublic);
  std::string aad = "vanto-relay-v1|" + phone;
  std::string out(body.size() + 16, '\0');
  CipherCtx c;
  int n = 0, m = 0;
  // The tag must be set before the final call, which compares it. On a mismatch check throws, so
  // the decrypted bytes do not leave this function.
  check(EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.p, nullptr, nullptr, u(key), u(nonce)) == 1 &&
        EVP_DecryptUpdate(c.p, nullptr, &n, u(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(c.p, u(out), &n, u(body), static_cast<int>(body.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.p, u(out) + n, &m) == 1);
  out.resize(body.size());
  return out;
}

// ---- benchmarks -----------------------------------------------------------------------

void BM_Seal(benchmark::State& state) {
  std::string plain = plaintext(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto s = relay::Seal(admin().publicText, phone, plain);
    if (!s) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s);
  }
  // Counts plaintext bytes, not the longer Base64 envelope.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BareSeal(benchmark::State& state) {
  std::string plain = plaintext(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bareSeal(admin().publicRaw, plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Open(benchmark::State& state) {
  std::string plain = plaintext(static_cast<std::size_t>(state.range(0)));
  // Sealed once, outside the timed loop; every iteration opens this same envelope.
  std::string sealed = *relay::Seal(admin().publicText, phone, plain);
  for (auto _ : state) {
    auto p = relay::Open(admin().privateText, phone, sealed);
    // This comparison is timed along with Open, whereas BM_BareOpen compares once before its loop.
    if (!p || *p != plain) state.SkipWithError("does not open");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BareOpen(benchmark::State& state) {
  std::string plain = plaintext(static_cast<std::size_t>(state.range(0)));
  std::string sealed = *relay::Seal(admin().publicText, phone, plain);
  // Checks both directions, so a difference in layout, salt, info or associated data shows up
  // here. After SkipWithError the loop below does not run.
  if (bareOpen(admin().privateRaw, sealed) != plain ||
      *relay::Open(admin().privateText, phone, bareSeal(admin().publicRaw, plain)) != plain)
    state.SkipWithError("bare and relay forms differ");
  for (auto _ : state) benchmark::DoNotOptimize(bareOpen(admin().privateRaw, sealed));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Two plaintext sizes: at 512 bytes the key work weighs most, at 65536 the cipher and Base64 count
// for more.
BENCHMARK(BM_Seal)->Arg(512)->Arg(64 << 10);
BENCHMARK(BM_BareSeal)->Arg(512)->Arg(64 << 10);
BENCHMARK(BM_Open)->Arg(512)->Arg(64 << 10);
BENCHMARK(BM_BareOpen)->Arg(512)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
