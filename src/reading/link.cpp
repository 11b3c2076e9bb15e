/*
 * Sorts accounts into one group per platform, logs into them group by group, and maps each login's
 * answer to a link state and reason.
 */
#include "reading/link.h"

#include <array>

#include "core/platforms.h"
#include "core/text.h"

namespace pelora::reading::link {

std::pair<std::string, std::string> Outcome(std::string_view kind) {
  std::string k = text::trim(kind);
  if (k == "ok" || k == "complete") return {std::string(wire::linkOK), ""};
  if (wire::blockedReason(k)) return {std::string(wire::linkBlocked), k};
  return {std::string(wire::linkWaiting), std::string(wire::reasonOther)};
}

std::vector<Result> Run(const Assignment& a, const Login& login) {
  std::vector<Result> out;
  // An empty std::function would throw when called, so a missing login gives no results.
  if (a.Accounts.empty() || !login) return out;
  std::array<std::vector<const Account*>, platforms::order.size()> groups;
  for (const auto& acc : a.Accounts) {
    std::string key = platforms::canonical(acc.Platform);
    if (key.empty()) continue;
    // The groups hold pointers into a.Accounts, which must not change during the run. Accounts
    // given as yogiyo, baemin are visited as baemin, yogiyo.
    groups[static_cast<std::size_t>(platforms::rank(key))].push_back(&acc);
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string key(platforms::order[i]);
    for (const Account* acc : groups[i]) {
      auto [state, reason] = Outcome(login(key, acc->ID, acc->Password));
      out.push_back({a.Phone, key, a.SendID, acc->SavedAt, std::move(state), std::move(reason)});
    }
  }
  return out;
}

}  // namespace pelora::reading::link
