/*
 * Checks the crypto and Base64 helpers in two ways. Key derivation, key exchange, digests and
 * encodings are compared with fixed expected outputs, while sealing and signing are checked by
 * opening or verifying what was just made, and by showing that a changed input is refused. Binary
 * inputs are written as hex and turned into bytes by unhex, and results go back through text::hex
 * so that a mismatch prints readably.
 */
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"

namespace pelora {
namespace {

// Reads two digits per byte, so "0b0c" gives the bytes 0x0b and 0x0c. An odd last digit is dropped
// by the loop bound, and std::stoi throws on a pair that does not start as a number.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Crypto, HkdfMatchesRfc5869Case1) {
  auto okm = crypto::hkdfSha256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), unhex("000102030405060708090a0b0c"),
                                unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(text::hex(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, X25519MatchesRfc7748) {
  auto alice = crypto::x25519FromPrivate(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = crypto::x25519FromPrivate(unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(text::hex(alice->publicKey), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto shared = crypto::x25519Shared(alice->privateKey, bob->publicKey);
  ASSERT_TRUE(shared);
  EXPECT_EQ(text::hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_FALSE(crypto::x25519Shared(alice->privateKey, std::string(32, '\0')));
}

TEST(Crypto, AesGcmOpensOnlyWhatItSealed) {
  std::string key(32, 'k'), nonce(12, 'n');
  auto sealed = crypto::aesGcmSeal(key, nonce, "hello", "aad");
  ASSERT_TRUE(sealed);
  // GCM ciphertext is as long as the plaintext and the tag adds 16 bytes, so "hello" seals to 21.
  EXPECT_EQ(sealed->size(), 5u + 16u);
  EXPECT_EQ(crypto::aesGcmOpen(key, nonce, *sealed, "aad").value(), "hello");
  // The additional data is covered by the tag, so other data fails even with the right key, nonce
  // and ciphertext.
  EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, *sealed, "other"));
  std::string tampered = *sealed;
  tampered[0] ^= 1;
  EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, tampered, "aad"));
  // An empty plaintext still has a tag to check, so opening it must succeed with an empty string,
  // which differs from a failure.
  auto empty = crypto::aesGcmSeal(key, nonce, "", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(crypto::aesGcmOpen(key, nonce, *empty, "").value(), "");
}

TEST(Crypto, Ed25519SignsAndVerifies) {
  auto kp = crypto::ed25519Generate();
  ASSERT_TRUE(kp);
  auto sig = crypto::ed25519Sign(kp->privateKey, "manifest");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(crypto::ed25519Verify(kp->publicKey, "manifest", *sig));
  EXPECT_FALSE(crypto::ed25519Verify(kp->publicKey, "manifesT", *sig));
  // A signature of the wrong length, 5 bytes here where Ed25519 has 64, has to give false.
  EXPECT_FALSE(crypto::ed25519Verify(kp->publicKey, "manifest", "short"));
}

TEST(Crypto, DigestsAndConstantTimeCompare) {
  EXPECT_EQ(text::hex(crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(text::hex(crypto::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(crypto::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "ab"));
}

TEST(Base64, StandardAndRawForms) {
  struct Case { std::string plain, padded, raw; };
  // One, two and three bytes cover the three padding lengths. The bytes ff fe encode to slashes,
  // which pins the standard alphabet and not the URL one.
  for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                        Case{"foo", "Zm9v", "Zm9v"}, Case{"\xff\xfe", "//4=", "//4"}}) {
    EXPECT_EQ(base64::encode(c.plain), c.padded);
    EXPECT_EQ(base64::encodeRaw(c.plain), c.raw);
    EXPECT_EQ(base64::decode(c.padded).value(), c.plain);
    EXPECT_EQ(base64::decodeRaw(c.raw).value(), c.plain);
  }
  // Decoding is strict: padding may not be missing or short, one digit cannot fill a byte, and
  // "Zh==" is refused because the unused low bits of 'h' (33, binary 100001) are not zero as they
  // are in "Zg==".
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zh=="}) EXPECT_FALSE(base64::decode(bad)) << bad;
  EXPECT_FALSE(base64::decodeRaw("Zg=="));
}

}  // namespace
}  // namespace pelora
