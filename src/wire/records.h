#pragma once
// The records the agent and the management server both hold: a platform account with its
// plain login, and the shop's reply preferences.
#include <string>
#include <string_view>
#include <tuple>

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

  bool operator==(const Account&) const = default;
};
constexpr auto jsonFields(const Account*) {
  return std::make_tuple(json::field("platform", &Account::Platform), json::field("id", &Account::ID),
                         json::field("password", &Account::Password), json::field("savedAt", &Account::SavedAt));
}

// How replies to the shop's reviews are written: "reply.json" on the shop's PC, the "reply" of
// the account envelope, and what the management server writes replies with. All five keys are
// always written, in this order.
struct ReplyPrefs {
  std::string PersonaCode{};  // "yukwae" or "ogul"
  std::string GoodbyeBaemin{};
  std::string GoodbyeCoupangeats{};
  std::string GoodbyeYogiyo{};
  bool CeoOnlyAllowed = false;  // reviews shown to the shop alone may be answered

  bool operator==(const ReplyPrefs&) const = default;
  // The closing greeting for a platform key; empty for any other key.
  const std::string& Goodbye(std::string_view platform) const;
};
constexpr auto jsonFields(const ReplyPrefs*) {
  return std::make_tuple(json::field("personaCode", &ReplyPrefs::PersonaCode),
                         json::field("goodbyeBaemin", &ReplyPrefs::GoodbyeBaemin),
                         json::field("goodbyeCoupangeats", &ReplyPrefs::GoodbyeCoupangeats),
                         json::field("goodbyeYogiyo", &ReplyPrefs::GoodbyeYogiyo),
                         json::field("ceoOnlyAllowed", &ReplyPrefs::CeoOnlyAllowed));
}

// The record's own decoding, which also reads the older form: a single "goodbyeText" greeting
// for all platforms, used when none of the three per-platform keys is present. The decoded
// record replaces `out` wholly. json::decode<ReplyPrefs> and records that hold a ReplyPrefs
// find the overload below by argument-dependent lookup, so they decode the same way.
Status UnmarshalJSON(std::string_view data, ReplyPrefs& out);
Status fromJson(const json::Value& v, ReplyPrefs& out, std::string_view key = "");

}  // namespace pelora::wire
