// The shops of the several-shop logins and their reviews (see several_shops.h).
#include "support/sites/several_shops.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/core.h>

#include "core/text.h"
#include "core/timefmt.h"
#include "support/sites/owner_sites.h"

namespace pelora::testing::several {
namespace {

// What each shop's customers write and order: one kitchen's brands differ in their menus.
struct Voice {
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<std::string>> menus;
};

const std::vector<std::vector<std::string>> commonTexts = {
    {"맛있어요~"}, {"양 많고 좋아요", "다음에도 시킬게요 😀"}, {"좋아요"}, {"배달이 조금 늦었어요"},
    {"2026년 12월에 처음 시켰는데", "계속 시키게 되네요"}, {"ㅎㅎ 최고"}, {"포장이 꼼꼼해요"},
    {"3회째 주문인데 한결같아요"}, {"조금 짰어요", "그래도 맛있게 먹었어요"}};

Voice voiceOf(std::string_view shop) {
  if (shop == "14522307")
    return {commonTexts, {{"국물떡볶이 2인분", "튀김 모둠"}, {"로제떡볶이"}, {"순대 1인분", "어묵"}}};
  if (shop == "14601288")
    return {commonTexts, {{"참치김밥 2줄"}, {"새벽김밥 세트"}, {"라면", "김밥 1줄"}}};
  if (shop == "708577")
    return {commonTexts, {{"간장치킨 1마리"}, {"치킨텐더 8조각", "감자튀김"}, {"순살 반반치킨"}}};
  if (shop == "550103")
    return {commonTexts, {{"순대국밥/1"}, {"돼지국밥/2, 공기밥/1"}, {"수육 소/1"}}};
  if (shop.starts_with("5501"))
    return {commonTexts, {{"김치찌개/1"}, {"제육볶음/1, 공기밥/2"}, {"된장찌개/1"}}};
  return {commonTexts, {{"후라이드치킨 1마리"}, {"양념치킨 1마리", "콜라 1.25L"}, {"반반치킨"}}};
}

const std::vector<std::string> nicknames = {"역삼직장인", "내가주문한", "야식러버", "김**", "동네단골",
                                            "새벽배송", "점심특공대", "맛집헌터", "이**", "ㅎㅎ"};

// The review number: Baemin's 16 digits (the day, a tag of the shop, a sequence), Coupang Eats'
// order codes, Yogiyo's numbers.
std::string reviewId(std::string_view platform, std::size_t shopIndex, int i, int daysBack) {
  if (platform == "baemin") {
    std::string day = dayBack(daysBack);
    return day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2) + std::to_string(31 + shopIndex) +
           fmt::format("{:06}", (i * 7919 + 104729) % 1000000);
  }
  if (platform == "coupangeats") return std::string(shopIndex == 0 ? "6T" : "7K") + std::to_string(1000 + i * 37);
  return std::to_string(910000 + (shopIndex + 1) * 1000 + i);
}

}  // namespace

bool holdsSeveral(std::string_view account) { return account.starts_with(accountPrefix); }

const std::vector<Shop>& shops(std::string_view platform) {
  static const std::vector<Shop> baemin = {{"14522306", "페로라치킨 역삼점", "치킨", 12, 3},
                                           {"14522307", "밤의떡볶이 역삼점", "분식", 0, 4},
                                           {"14601288", "새벽김밥 역삼점", "김밥", 5, 1}};
  static const std::vector<Shop> coupang = {{"708561", "페로라치킨 선릉점", "치킨", 9, 5},
                                            {"708577", "페로라치킨 삼성점", "치킨", 3, 3}};
  static const std::vector<Shop> yogiyo = {{"550101", "한식당 본점", "한식", 9, 2},
                                           {"550102", "한식당 본점", "한식", 62, 3},
                                           {"550103", "국밥집 선릉점", "한식", 0, 4}};
  static const std::vector<Shop> none;
  if (platform == "baemin") return baemin;
  if (platform == "coupangeats") return coupang;
  if (platform == "yogiyo") return yogiyo;
  return none;
}

std::string accountValue(const OwnerSites& sites, std::string_view account, std::string_view key) {
  if (!account.empty()) {
    std::string own = sites.get(std::string(key) + "@" + std::string(account));
    if (!own.empty()) return own;
  }
  return sites.get(key);
}

std::vector<Shop> held(const OwnerSites& sites, std::string_view platform, std::string_view account) {
  const auto& all = shops(platform);
  std::string chosen = accountValue(sites, account, std::string(platform) + ".shops");
  if (chosen.empty()) return all;
  std::vector<Shop> out;
  for (const auto& part : text::split(chosen, ','))
    for (const auto& s : all)
      if (s.id == text::trim(part)) out.push_back(s);
  return out;
}

const Shop* heldShop(const std::vector<Shop>& held, std::string_view id) {
  auto it = std::find_if(held.begin(), held.end(), [&](const Shop& s) { return s.id == id; });
  return it == held.end() ? nullptr : &*it;
}

bool failing(const OwnerSites& sites, std::string_view platform, std::string_view account, std::string_view shop) {
  std::string fail = accountValue(sites, account, std::string(platform) + ".failShop");
  if (fail.empty() && platform == "baemin") fail = "14601288";
  return fail == shop;
}

std::vector<Review> reviews(const OwnerSites& sites, std::string_view platform, std::string_view account,
                            const Shop& shop) {
  const auto& all = shops(platform);
  auto index = static_cast<std::size_t>(
      std::find_if(all.begin(), all.end(), [&](const Shop& s) { return s.id == shop.id; }) - all.begin());
  int unanswered = shop.unanswered;
  std::string own = accountValue(sites, account, std::string(platform) + ".unanswered:" + shop.id);
  if (!own.empty()) unanswered = std::max(0, std::atoi(own.c_str()));
  const int total = unanswered + shop.answered;
  Voice voice = voiceOf(shop.id);
  std::vector<Review> out;
  int openLeft = unanswered, answeredLeft = shop.answered;
  for (int i = 0; i < total; ++i) {
    Review r;
    // Answered ones in between, as owners answer now and then.
    r.answered = answeredLeft > 0 && (openLeft == 0 || i % 3 == 2);
    (r.answered ? answeredLeft : openLeft)--;
    r.daysBack = i * 170 / std::max(total, 1);
    r.minutes = (i * 97 + static_cast<int>(index) * 41) % 1200;
    r.id = reviewId(platform, index, i, r.daysBack);
    r.nickname = nicknames[(i + index * 3) % nicknames.size()];
    r.rating = 1 + (i * 3 + static_cast<int>(index)) % 5;
    r.lines = voice.texts[(i + index) % voice.texts.size()];
    r.menus = voice.menus[i % voice.menus.size()];
    r.orders = 1 + i % 5;
    if (r.answered) r.reply = "소중한 리뷰 감사합니다. 또 찾아주세요!";
    if (std::string taken = sites.reply(platform, r.id); !taken.empty()) {
      r.answered = true;
      r.reply = taken;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string dayBack(int days) {
  // Today as the sites first met it: review numbers (Baemin's begin with the day) stay put
  // while the sites run, also across midnight.
  static const Time today = Clock::system().now();
  auto korea = today + std::chrono::hours(9) - std::chrono::hours(24 * days);
  return timefmt::utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(korea)).substr(0, 10);
}

}  // namespace pelora::testing::several
