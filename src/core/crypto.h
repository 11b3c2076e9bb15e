#pragma once
// Thin wrappers over OpenSSL 3. Byte strings travel as std::string.
#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::crypto {

std::string sha256(std::string_view data);
std::string sha1(std::string_view data);
Result<std::string> randomBytes(std::size_t n);
bool constantTimeEqual(std::string_view a, std::string_view b);

struct KeyPair {
  std::string privateKey;  // 32 raw bytes
  std::string publicKey;   // 32 raw bytes
};

Result<KeyPair> x25519Generate();
Result<KeyPair> x25519FromPrivate(std::string_view privateKey);
Result<std::string> x25519Shared(std::string_view privateKey, std::string_view peerPublic);

Result<std::string> hkdfSha256(std::string_view secret, std::string_view salt, std::string_view info, std::size_t length);

// AES-256-GCM with a 12-byte nonce; the result is ciphertext followed by the 16-byte tag.
Result<std::string> aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain, std::string_view aad);
Result<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed, std::string_view aad);

Result<KeyPair> ed25519Generate();
Result<std::string> ed25519Sign(std::string_view privateKey, std::string_view message);
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// scrypt (N, r, p) for password hashes.
Result<std::string> scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r,
                           std::uint64_t p, std::size_t length);

}  // namespace pelora::crypto
