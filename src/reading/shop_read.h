#pragma once
// What the reader loop hands to the shop read and what comes back.
//
// The shop read visits every platform account of one shop once: it logs into each platform's
// owner site (or, for Yogiyo, asks the owner API), reads the unanswered reviews, keeps them in
// the shop's reviews files under the reader directory and picks the alerts. It returns one
// result per account visited, in platform order, carrying the account's link state and, when
// the reviews were read and accepted, the reviews and alerts.
//
// The reader loop holds the shop read as a function value (`ReadShop`) and its shutdown close
// as another (`CloseShopRead`); the agent's start-up puts the real ones in, tests their own.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "relay/client.h"
#include "relay/envelope.h"

namespace pelora::reading {

// One account to read: the platform key as the store keeps it, the plain ID and password, and
// the savedAt of the account version handed over.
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

// One unanswered review. It travels to the management server field for field, so it is the
// relay's review record itself.
using Review = relay::ReadReview;

// One alert for the owner (platform key, rating, author, kind "low" or "partner", createdAt),
// the same five fields the status view carries.
using Alert = relay::Alert;

// The outcome of one account.
struct Result {
  std::string Platform{};  // platform key
  std::string SavedAt{};   // as handed in
  std::string Link{};      // link state of the login ("연동대기", "연동불가", "연동확인")
  std::string Reason{};    // its reason ("", "other", "credentials", "captcha", "locked", "form")
  bool Read = false;       // this read's list was accepted and saved
  std::vector<Review> Reviews{};  // the accepted list; empty when Read is false
  std::vector<Alert> Alerts{};    // alerts of the accepted list; empty when Read is false
};

// Progress lines of a read ("배민 리뷰 읽는 중" …); may be called at any time during the read.
using Note = std::function<void(std::string_view line)>;

// Reads the accounts of the shop with `phone`. `dataDir` is the reader directory (browser
// profiles and saved reviews live there). Returns when every account is done; may take
// minutes. Only one read runs at a time in the process.
using ReadShop = std::function<std::vector<Result>(const std::filesystem::path& dataDir, std::string_view phone,
                                                   const std::vector<Account>& accounts, const Note& note)>;

// Closes the login browser of the reader directory `dataDir` for shutdown.
using CloseShopRead = std::function<void(const std::filesystem::path& dataDir)>;

}  // namespace pelora::reading
