#pragma once
// The records the agent and the management server both hold: a platform account with its
// plain login, and the shop's reply preferences.
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace pelora::wire {

// One platform account with its plain login: the store hands it over in memory, the reader logs
// in with it, and it travels inside the sealed account envelope (ID and password both empty when
// the shop's PC reads the reviews itself). Never written to disk.
struct Account {
  std::string Platform{};
  std::string ID{};
  std::string Password{};
  std::string SavedAt{};
  // The shops under this login that the owner left out (their platform shop numbers): not read,
  // not shown, not answered. Left out when empty: every shop is read.
  std::vector<std::string> LeftOutShops{};

  bool operator==(const Account&) const = default;
};
constexpr auto jsonFields(const Account*) {
  return std::make_tuple(json::field("platform", &Account::Platform), json::field("id", &Account::ID),
                         json::field("password", &Account::Password), json::field("savedAt", &Account::SavedAt),
                         json::field("leftOutShops", &Account::LeftOutShops, json::Omit::empty));
}

// How replies to the shop's reviews are written: "reply.json" on the shop's PC, the "reply" of
// the account envelope, and what the management server writes replies with. The first five keys
// are always written, in this order.
struct ReplyPrefs {
  std::string PersonaCode{};  // "yukwae" or "ogul"
  std::string GoodbyeBaemin{};
  std::string GoodbyeCoupangeats{};
  std::string GoodbyeYogiyo{};
  bool CeoOnlyAllowed = false;  // reviews shown to the shop alone may be answered
  // Closing greetings of single shops under an account, by "platform/platformShopId"; a shop
  // without one closes with its platform's. Left out when empty.
  std::map<std::string, std::string> ShopGoodbyes{};

  bool operator==(const ReplyPrefs&) const = default;
  // The closing greeting for a platform key; empty for any other key.
  const std::string& Goodbye(std::string_view platform) const;
  // The closing greeting of one shop: its own, else its platform's.
  const std::string& Goodbye(std::string_view platform, std::string_view platformShopId) const;
};
constexpr auto jsonFields(const ReplyPrefs*) {
  return std::make_tuple(json::field("personaCode", &ReplyPrefs::PersonaCode),
                         json::field("goodbyeBaemin", &ReplyPrefs::GoodbyeBaemin),
                         json::field("goodbyeCoupangeats", &ReplyPrefs::GoodbyeCoupangeats),
                         json::field("goodbyeYogiyo", &ReplyPrefs::GoodbyeYogiyo),
                         json::field("ceoOnlyAllowed", &ReplyPrefs::CeoOnlyAllowed),
                         json::field("shopGoodbyes", &ReplyPrefs::ShopGoodbyes, json::Omit::empty));
}

// The record's own decoding, which also reads the older form: a single "goodbyeText" greeting
// for all platforms, used when none of the three per-platform keys is present. The decoded
// record replaces `out` wholly. json::decode<ReplyPrefs> and records that hold a ReplyPrefs
// find the overload below by argument-dependent lookup, so they decode the same way.
Status UnmarshalJSON(std::string_view data, ReplyPrefs& out);
Status fromJson(const json::Value& v, ReplyPrefs& out, std::string_view key = "");

}  // namespace pelora::wire
