#pragma once
// Review extraction: what a platform reading brings back (the JSON text of a page script, or of
// the Yogiyo owner-API reader) becomes the list of the shop's unanswered reviews that can still
// be answered, kept per platform in the shop's reviews folder. Also hands out the page scripts.
//
// Page scripts live in js/ and are built into the program, one that reads a shop's unanswered
// reviews and one that lists the shops under the logged-in account:
//   baemin      js/baemin_reviews.js       js/baemin_shops.js
//   coupangeats js/coupangeats_reviews.js  js/coupangeats_shops.js
//   yogiyo      js/yogiyo_reviews.js       js/yogiyo_shops.js
// A script that needs an origin of the platform's sites writes it as one of the JSON string
// literals "@baeminLogin@", "@coupangStore@", "@yogiyoSite@" or "@yogiyoApi@" (double quotes
// included); FetchExpr puts the configured origin, as a JSON string, in each, and the shop to
// read in "@shop@" ("" the screen as it opens: the account's one shop).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/timefmt.h"
#include "reading/days.h"

namespace pelora::reading::review {

// One unanswered review.
struct Review {
  std::string Platform;          // baemin, coupangeats or yogiyo
  std::string PlatformReviewID;  // never empty, never "0"
  int Rating = 0;                // 1 to 5
  std::string Content;
  std::string Author;
  bool PartnerOnly = false;      // shown to the shop alone (Baemin)
  std::string CreatedAt;         // YYYY-MM-DD or empty
  std::string OrderedMenu;       // menu names joined by ", "
  std::string OrderCount;        // Coupang Eats only, as the rest below
  std::string Menu;
  std::string OrderNo;
  std::string Receive;           // 배달, 포장, 픽업
  std::vector<std::string> Images;
  // The shop under the account (the platform's shop number and name); empty in lists kept
  // before an account could hold several: the account's one shop.
  std::string PlatformShopID{};
  std::string PlatformShopName{};

  bool operator==(const Review&) const = default;
};
constexpr auto jsonFields(const Review*) {
  using json::Omit;
  return std::make_tuple(
      json::field("platform", &Review::Platform), json::field("platformReviewId", &Review::PlatformReviewID),
      json::field("rating", &Review::Rating), json::field("content", &Review::Content),
      json::field("author", &Review::Author), json::field("partnerOnly", &Review::PartnerOnly, Omit::empty),
      json::field("createdAt", &Review::CreatedAt, Omit::empty),
      json::field("orderedMenu", &Review::OrderedMenu, Omit::empty),
      json::field("orderCount", &Review::OrderCount, Omit::empty), json::field("menu", &Review::Menu, Omit::empty),
      json::field("orderNo", &Review::OrderNo, Omit::empty), json::field("receive", &Review::Receive, Omit::empty),
      json::field("images", &Review::Images, Omit::empty),
      json::field("platformShopId", &Review::PlatformShopID, Omit::empty),
      json::field("platformShopName", &Review::PlatformShopName, Omit::empty));
}

// The unanswered reviews in `raw`, read as the platform's result form ("baemin", "yogiyo",
// "coupang" or "coupangeats", trimmed, any letter case). Nothing when the platform is another
// name or the text is not of that form (wrong beginning, not JSON, a member of the wrong type).
// An empty list means the form was right and nothing is waiting for an answer. `now` decides
// which Coupang Eats reviews are still open for a reply.
std::optional<std::vector<Review>> Take(std::string_view platform, std::string_view raw, Time now);
std::optional<std::vector<Review>> Take(std::string_view platform, std::string_view raw);

// How far a reading went: the rows it went through (the page script's "rows", else the rows of
// its list) and the rows the site listed (the script's "listed": the tab's count, the table's
// total, the owner API's total; -1 when the site said none). Fewer rows than listed is a partial
// read: the site stopped before the end of its list.
struct Extent {
  std::int64_t rows = 0;
  std::int64_t listed = -1;
  bool partial() const { return listed >= 0 && rows < listed; }
};
// The extent of a reading's text, read as the platform's result form; nothing when the text is
// not of that form.
std::optional<Extent> ReadExtent(std::string_view platform, std::string_view raw);

// The day up to which a partial read went down a list that runs newest first: the oldest
// CreatedAt of its reviews, "" when one of them has none (or there are none).
std::string ReadTo(const std::vector<Review>& read);
// Whether a review that a partial read up to `readTo` did not meet may still lie beyond what
// it read (and so is not to be taken as answered): when either day is unknown, or the review's
// day is not after `readTo`.
bool BeyondRead(std::string_view createdAt, std::string_view readTo);

// Error of Save without a folder or platform.
inline const Error ErrNoSavePlace = Error::sentinel("저장 위치가 없습니다");
inline constexpr std::string_view reviewsDirName = "reviews";

// Writes the list as one compact JSON array to dir/reviews/<platform>.json (folder 0700, file
// 0600), replacing the earlier list in one step.
Status Save(const std::filesystem::path& dir, std::string_view platform, const std::vector<Review>& reviews);

// The origins the page scripts are given.
struct PageOrigins {
  std::string baeminLogin;   // Baemin member login
  std::string coupangStore;  // Coupang Eats store owner site
  std::string yogiyoSite;    // Yogiyo owner site
  std::string yogiyoApi;     // Yogiyo owner API
};

// The page script for the platform ("baemin", "yogiyo", "coupang", "coupangeats"; trimmed, any
// letter case) with its origins and the shop number filled in. An error for any other name and
// for a script that this build does not carry.
pelora::Result<std::string> FetchExpr(std::string_view platform, const PageOrigins& origins, std::string_view shop = {});
// The platform's script that lists the shops under the logged-in account, as
// {"shops":[{"id":…,"name":…},…]} in the site's order, or {"error":…,"shops":[]}.
pelora::Result<std::string> ShopsExpr(std::string_view platform, const PageOrigins& origins);
// Puts the origins into a script's placeholders (tests load scripts from js/ and do the same).
std::string FillOrigins(std::string_view script, const PageOrigins& origins);

// Coupang Eats: whether a review without a writable comment can still be answered, by its
// status, number of replies and creation time, on the day of `now` (local time): not when
// suspended, blinded or answered; otherwise while it is less than 14 calendar days old.
bool coupangOwnerReplyOpen(std::string_view status, std::size_t replies, std::string_view created, Time now);
// The local calendar day of a creation time: an RFC 3339 time with a zone is converted to local
// time; anything else is read for its written day (any of reviewDay's forms).
std::optional<std::chrono::sys_days> coupangCalendarDay(std::string_view raw);
// Whether the text ends in a zone: "Z", "+09:00" or "+0900".
bool coupangHasZone(std::string_view raw);

}  // namespace pelora::reading::review
