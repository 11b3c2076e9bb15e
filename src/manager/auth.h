#pragma once
// Shop passwords (scrypt, salted, parameters kept with the hash) and relay tokens (random,
// kept only as SHA-256 hashes and compared in constant time).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace pelora::manager {

// scrypt's cost as today's guidance has it: N = 2^17 and r = 8 take 128 MiB and about a third
// of a second of one core per check. Hashes made with other parameters keep working and are
// made anew at their next successful check (needsRehash).
struct PasswordCost {
  std::uint64_t n = 1u << 17;
  std::uint64_t r = 8;
  std::uint64_t p = 1;
};

// "scrypt$N$r$p$salt$hash", salt and hash in standard Base64.
Result<std::string> hashPassword(std::string_view password, const PasswordCost& cost);
// False for a wrong password; an error for a stored text that is not one of our hashes.
Result<bool> verifyPassword(std::string_view password, std::string_view stored);
// Whether `stored` was made with parameters other than `cost`.
bool needsRehash(std::string_view stored, const PasswordCost& cost);

// A new relay token: 32 random bytes as unpadded standard Base64 (43 characters).
Result<std::string> newToken();
// The stored form of a token: hex SHA-256.
std::string tokenHash(std::string_view token);
// Whether `token` hashes to one of `hashes`; every candidate is compared in constant time.
bool tokenMatches(std::string_view token, const std::vector<std::string>& hashes);

}  // namespace pelora::manager
