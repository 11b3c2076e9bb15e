#include "control/access.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/text.h"

namespace pelora::control {
namespace {

// 32 random bytes as 64 hexadecimal digits; "" when the random source fails.
std::string randomKey() {
  auto bytes = crypto::randomBytes(32);
  return bytes ? text::hex(*bytes) : std::string();
}

}  // namespace

Access::Access(const Clock* clock) : clock_(clock), secret_(randomKey()) {}

std::string Access::entry() {
  std::string token = randomKey();
  if (token.empty() || secret_.empty()) return "";
  std::lock_guard lock(mu_);
  if (entries_.size() >= entriesKept) entries_.erase(entries_.begin());
  entries_.push_back({token, clock_->steady()});
  return std::string(entryPath) + "?once=" + token;
}

bool Access::redeem(std::string_view token) {
  if (token.empty()) return false;
  std::lock_guard lock(mu_);
  const Instant now = clock_->steady();
  std::erase_if(entries_, [&](const Entry& e) { return now - e.made > entryLife; });
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return crypto::constantTimeEqual(e.token, token); });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool Access::admits(const Request& r) const {
  if (secret_.empty()) return false;
  return crypto::constantTimeEqual(cookieValue(r, accessCookie), secret_);
}

std::string Access::cookie() const {
  return std::string(accessCookie) + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string cookieValue(const Request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (!text::equalFold(k, "Cookie")) continue;
    for (const auto& part : text::split(v, ';')) {
      auto eq = part.find('=');
      if (eq == std::string::npos) continue;
      if (text::trim(std::string_view(part).substr(0, eq)) == name) return text::trim(std::string_view(part).substr(eq + 1));
    }
  }
  return "";
}

}  // namespace pelora::control
