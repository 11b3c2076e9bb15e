#pragma once
// The link run: logs into each of a shop's platform accounts through a login operation and turns
// each login's entry kind into the account's link state and reason. Platforms are visited in
// the order baemin, coupangeats, yogiyo, whatever the order of the accounts.
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.h"
#include "wire/vocabulary.h"
#include "reading/shop_read.h"

namespace pelora::reading::link {

// One account: the platform under any of its aliases ("bm", "쿠팡", …), plain ID and password.
using Account = reading::Account;

struct Assignment {
  std::string Phone;
  std::string ShopName;  // not read by the run
  std::string SendID;    // copied into every result
  std::vector<Account> Accounts;
};

struct Result {
  std::string Phone;
  std::string Platform;  // the platform key, never the alias
  std::string SendID;
  std::string SavedAt;
  std::string Link;
  std::string Reason;

  bool operator==(const Result&) const = default;
};
constexpr auto jsonFields(const Result*) {
  return std::make_tuple(json::field("phone", &Result::Phone), json::field("platform", &Result::Platform),
                         json::field("sendId", &Result::SendID), json::field("savedAt", &Result::SavedAt),
                         json::field("link", &Result::Link), json::field("reason", &Result::Reason));
}

// Logs into one account and answers its entry kind ("ok", "credentials", "captcha", "locked",
// "form", "other"). Takes the platform key, the ID and the password as the account holds them.
using Login = std::function<std::string(std::string_view platform, std::string_view id, std::string_view password)>;

// The link state and reason of an entry kind (trimmed, compared exactly): "ok" and "complete"
// link; "credentials", "captcha", "locked" and "form" are refusals with the kind as reason;
// anything else waits with reason "other".
std::pair<std::string, std::string> Outcome(std::string_view kind);

// One result per account whose platform is known, in platform order and, within a platform, in
// the caller's order. Logins run one after another on the caller's thread.
std::vector<Result> Run(const Assignment& a, const Login& login);

}  // namespace pelora::reading::link
