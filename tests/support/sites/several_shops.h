#pragma once
// Logins that hold several shops, on every platform of the owner sites. An account whose ID
// begins with "multi" (e.g. "multi-owner", or "multi@yogiyo.test" on Yogiyo, whose login wants
// an e-mail address) holds the platform's shops below; every other account keeps its one shop.
//
//   Baemin (self-service, the review screen's <select> and the page's own API calls)
//     14522306  페로라치킨 역삼점   12 unanswered, 3 answered
//     14522307  밤의떡볶이 역삼점    0 unanswered, 4 answered
//     14601288  새벽김밥 역삼점      5 unanswered, 1 answered — its list call fails (baemin.failShop)
//   Coupang Eats (GET /api/v1/merchant/web/stores, /merchant/management/reviews/{storeId})
//     708561    페로라치킨 선릉점    9 unanswered, 5 answered (three pages of five)
//     708577    페로라치킨 삼성점    3 unanswered, 3 answered — its screen opens a late modal
//   Yogiyo (owner API /vendor/?is_contracted=1, the site's store selector)
//     550101    한식당 본점          9 unanswered, 2 answered
//     550102    한식당 본점         62 unanswered, 3 answered (two API pages of 50; the same name)
//     550103    국밥집 선릉점        0 unanswered, 4 answered
//
// Switches (each also settable for one account as "<switch>@<account ID>"):
//   <platform>.shops               the shops the login holds now, comma-separated numbers in the
//                                  site's order (default all of the above): a shop left out is
//                                  gone from the account, a number of another platform's list is
//                                  not taken
//   <platform>.failShop            the shop whose review list call fails ("none": none; Baemin's
//                                  default 14601288, the others' none)
//   <platform>.unanswered:<shop>   that shop's unanswered reviews instead of the count above
// Review numbers differ between all shops (and from the one-shop logins'); a reply is taken only
// through the review's own shop and kept for it (OwnerSites::Posted::shop).
#include <string>
#include <string_view>
#include <vector>

namespace pelora::testing {

class OwnerSites;

namespace several {

inline constexpr std::string_view accountPrefix = "multi";
bool holdsSeveral(std::string_view account);

struct Shop {
  std::string id;
  std::string name;
  std::string category;  // Baemin's option text and Coupang Eats' categories
  int unanswered = 0;
  int answered = 0;
};

// The platform's shops of a several-shop login, as first set up ("baemin", "coupangeats", "yogiyo").
const std::vector<Shop>& shops(std::string_view platform);

// A shop's review, newest first from reviews(); the platforms write it out their own ways.
struct Review {
  std::string id;
  std::string nickname;
  int daysBack = 0;  // days before today
  int minutes = 0;   // minutes before the day's end (for times of day)
  int rating = 0;
  std::vector<std::string> lines;
  std::vector<std::string> menus;
  int orders = 1;
  bool answered = false;
  std::string reply;  // the owner's reply when answered
};

// A switch as it applies to the account: "<key>@<account>" when set, else "<key>".
std::string accountValue(const OwnerSites& sites, std::string_view account, std::string_view key);
// The shops the account holds now (the switch "<platform>.shops"), in the site's order.
std::vector<Shop> held(const OwnerSites& sites, std::string_view platform, std::string_view account);
// The held shop with this number, or nullptr.
const Shop* heldShop(const std::vector<Shop>& held, std::string_view id);
// True when the shop's review list call is to fail.
bool failing(const OwnerSites& sites, std::string_view platform, std::string_view account, std::string_view shop);
// The shop's reviews, newest first, with the replies the site took since.
std::vector<Review> reviews(const OwnerSites& sites, std::string_view platform, std::string_view account,
                            const Shop& shop);
// "YYYY-MM-DD" of a day so many days before today (Korean time; today as of the first call).
std::string dayBack(int days);

}  // namespace several
}  // namespace pelora::testing
