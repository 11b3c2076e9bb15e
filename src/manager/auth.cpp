#include "manager/auth.h"

#include <charconv>
#include <optional>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/text.h"

namespace pelora::manager {
namespace {

constexpr std::size_t saltSize = 16;
constexpr std::size_t hashSize = 32;

bool parseNumber(std::string_view s, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be a number: "8x" stops early and an empty part is an error.
  return ec == std::errc() && p == s.data() + s.size();
}

std::optional<PasswordCost> costOf(const std::vector<std::string>& parts) {
  PasswordCost cost;
  if (parts.size() != 6 || parts[0] != "scrypt" || !parseNumber(parts[1], cost.n) || !parseNumber(parts[2], cost.r) ||
      !parseNumber(parts[3], cost.p))
    return std::nullopt;
  return cost;
}

}  // namespace

Result<std::string> hashPassword(std::string_view password, const PasswordCost& cost) {
  auto salt = crypto::randomBytes(saltSize);
  if (!salt) return fail(salt.error());
  auto h = crypto::scrypt(password, *salt, cost.n, cost.r, cost.p, hashSize);
  if (!h) return fail(h.error());
  return "scrypt$" + std::to_string(cost.n) + "$" + std::to_string(cost.r) + "$" + std::to_string(cost.p) + "$" +
         base64::encode(*salt) + "$" + base64::encode(*h);
}

bool needsRehash(std::string_view stored, const PasswordCost& cost) {
  auto was = costOf(text::split(stored, '$'));
  return was && (was->n != cost.n || was->r != cost.r || was->p != cost.p);
}

Result<bool> verifyPassword(std::string_view password, std::string_view stored) {
  auto parts = text::split(stored, '$');
  auto found = costOf(parts);
  if (!found) return fail("stored password hash has an unknown form");
  PasswordCost cost = *found;
  auto salt = base64::decode(parts[4]);
  auto want = base64::decode(parts[5]);
  if (!salt || !want || want->empty()) return fail("stored password hash has an unknown form");
  auto got = crypto::scrypt(password, *salt, cost.n, cost.r, cost.p, want->size());
  if (!got) return fail(got.error());
  return crypto::constantTimeEqual(*got, *want);
}

Result<std::string> newToken() {
  auto raw = crypto::randomBytes(32);
  if (!raw) return fail(raw.error());
  return base64::encodeRaw(*raw);
}

std::string tokenHash(std::string_view token) { return text::hex(crypto::sha256(token)); }

bool tokenMatches(std::string_view token, const std::vector<std::string>& hashes) {
  if (token.empty()) return false;
  std::string h = tokenHash(token);
  bool hit = false;
  // No early exit, so the time taken does not tell which entry matched.
  for (const auto& stored : hashes) hit |= crypto::constantTimeEqual(h, stored);
  return hit;
}

}  // namespace pelora::manager
