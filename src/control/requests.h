#pragma once
// The JSON bodies the control page sends. Keys are matched case-insensitively; unknown keys
// are ignored and missing ones leave the field as it is.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "relay/client.h"

namespace pelora::control {

// The 400 answer of a reply-settings change that cannot be used.
inline constexpr std::string_view msgCheckInput = "내용을 확인해 주세요.";

// POST /api/signup: the page sends the fields of "pos-signup" under the same names.
using SignupRequest = relay::Signup;
// POST /api/pos-login
struct LoginRequest {
  std::string Phone;
  std::string Password;
};
constexpr auto jsonFields(const LoginRequest*) {
  return std::make_tuple(json::field("phone", &LoginRequest::Phone), json::field("password", &LoginRequest::Password));
}

// POST /api/platform-accounts
struct AccountSave {
  std::string Platform;
  std::string ID;
  std::string Password;
};
constexpr auto jsonFields(const AccountSave*) {
  return std::make_tuple(json::field("platform", &AccountSave::Platform), json::field("id", &AccountSave::ID),
                         json::field("password", &AccountSave::Password));
}

// DELETE /api/platform-accounts
struct AccountDelete {
  std::string Platform;
};
constexpr auto jsonFields(const AccountDelete*) {
  return std::make_tuple(json::field("platform", &AccountDelete::Platform));
}

// POST /api/read-now: one platform's accounts, or every one when empty or absent.
struct ReadNowRequest {
  std::string Platform;
};
constexpr auto jsonFields(const ReadNowRequest*) {
  return std::make_tuple(json::field("platform", &ReadNowRequest::Platform));
}

// POST /api/settings: every field may be absent (or null); the three greetings are required.
// The shops' own greetings ("platform/shop number" → greeting), when given, replace the stored
// ones whole; absent, they stay.
struct ReplyChange {
  std::optional<std::string> PersonaCode;
  std::optional<std::string> GoodbyeBaemin;
  std::optional<std::string> GoodbyeCoupangeats;
  std::optional<std::string> GoodbyeYogiyo;
  std::optional<bool> CeoOnlyAllowed;
  std::optional<std::map<std::string, std::string>> ShopGoodbyes;
};
constexpr auto jsonFields(const ReplyChange*) {
  return std::make_tuple(json::field("personaCode", &ReplyChange::PersonaCode),
                         json::field("goodbyeBaemin", &ReplyChange::GoodbyeBaemin),
                         json::field("goodbyeCoupangeats", &ReplyChange::GoodbyeCoupangeats),
                         json::field("goodbyeYogiyo", &ReplyChange::GoodbyeYogiyo),
                         json::field("ceoOnlyAllowed", &ReplyChange::CeoOnlyAllowed),
                         json::field("shopGoodbyes", &ReplyChange::ShopGoodbyes));
}

// POST /api/replies: the owner's press of "등록" for one review's reply, with the review's shop
// as the board gave it (absent from older pages: the account's one shop). Whether the text is
// the owner's own or one of the candidates unchanged is read off the text; `edited` from older
// pages is taken and not used.
struct ReplyPress {
  std::string Platform{};
  std::string PlatformReviewID{};
  std::string Text{};
  bool Edited = false;
  std::string PlatformShopID{};
};
constexpr auto jsonFields(const ReplyPress*) {
  return std::make_tuple(json::field("platform", &ReplyPress::Platform),
                         json::field("platformReviewId", &ReplyPress::PlatformReviewID),
                         json::field("text", &ReplyPress::Text), json::field("edited", &ReplyPress::Edited),
                         json::field("platformShopId", &ReplyPress::PlatformShopID));
}

// POST /api/shop-choice: one shop under a platform login left out of the reading, or taken back.
struct ShopChoiceChange {
  std::string Platform{};
  std::string PlatformShopID{};
  bool LeftOut = false;
};
constexpr auto jsonFields(const ShopChoiceChange*) {
  return std::make_tuple(json::field("platform", &ShopChoiceChange::Platform),
                         json::field("platformShopId", &ShopChoiceChange::PlatformShopID),
                         json::field("leftOut", &ShopChoiceChange::LeftOut));
}

// POST /api/replies/all: the replies of the board as filtered, pressed at once.
struct ReplyBatch {
  std::vector<ReplyPress> Replies{};
};
constexpr auto jsonFields(const ReplyBatch*) { return std::make_tuple(json::field("replies", &ReplyBatch::Replies)); }

// DELETE /api/replies: the replies still waiting in the queue are taken back.
struct ReplyCancel {};
constexpr auto jsonFields(const ReplyCancel*) { return std::make_tuple(); }

// POST /api/post-rules: the owner's rule; missing fields keep their stored values.
struct RulesChange {
  std::optional<bool> AutoPost{};
  std::optional<int> Hours{};
  std::optional<int> DailyCap{};
};
constexpr auto jsonFields(const RulesChange*) {
  return std::make_tuple(json::field("autoPost", &RulesChange::AutoPost), json::field("hours", &RulesChange::Hours),
                         json::field("dailyCap", &RulesChange::DailyCap));
}

}  // namespace pelora::control
