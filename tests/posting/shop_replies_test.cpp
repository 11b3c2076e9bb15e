// Replies to the reviews of one shop of a login that holds several, through the owner sites in
// the real login Chrome: the review looked at and answered on its own shop's screen (Baemin's
// shop choice, Coupang Eats' store screens, Yogiyo's vendor through the owner API or its site),
// the reply kept for that shop alone, and a review of another shop not found there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "posting/site.h"
#include "support/sites/login_settings.h"
#include "support/sites/several_shops.h"
#include "support/sites/yogiyo_api.h"

namespace pelora {
namespace {

using posting::Said;
namespace several = testing::several;

struct Case {
  std::string name;
  std::string platform;
  std::string account;
  std::string shop;    // the shop replied to (not the one the screen opens on)
  std::string other;   // another shop of the login, with unanswered reviews
  std::vector<std::pair<std::string, std::string>> switches{};
  int directReply = 0;  // Yogiyo: the owner API's answer to the agent's own reply posts (403: the site posts)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShopReplies : public testing::LoginSitesSuite<Case> {
protected:
  void TearDown() override { testing::setYogiyoApi(*sites_, {}); }

  // The newest unanswered review of a shop of the login, as the site holds it.
  std::string openReview(const Case& c, const std::string& shop) const {
    for (const auto& s : several::held(*sites_, c.platform, c.account))
      if (s.id == shop)
        for (const auto& r : several::reviews(*sites_, c.platform, c.account, s))
          if (!r.answered) return r.id;
    return "";
  }
};

TEST_P(ShopReplies, AReviewIsAnsweredOnItsOwnShop) {
  const Case& c = GetParam();
  ASSERT_NE(sites_, nullptr);
  sites_->addAccount(c.platform, c.account, "pw");
  for (const auto& [key, value] : c.switches) sites_->set(key + "@" + c.account, value);
  settings::Settings cfg = conf_;
  if (c.platform == "yogiyo") {
    testing::YogiyoApiBehaviour b;
    b.directReplyStatus = c.directReply;
    testing::setYogiyoApi(*sites_, b);
    // The agent's own calls reach the owner API outside Chromium, on the loopback address.
    cfg.hosts.yogiyoApi = sites_->origin("127.0.0.1");
  }
  const std::string review = openReview(c, c.shop), elsewhere = openReview(c, c.other);
  ASSERT_FALSE(review.empty());
  ASSERT_FALSE(elsewhere.empty());

  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, cfg, [](const char*) -> const char* { return nullptr; }, Context::background());
  auto site = reading.replySites(data.path(), [] { return std::string("01012345678"); })(c.platform);
  ASSERT_NE(site, nullptr);
  struct Closer {
    posting::ReplySite* s;
    ~Closer() { s->close(); }
  } closer{site.get()};
  auto opened = site->open(Context::background(), {c.platform, c.account, "pw", "2026-12-01T09:00:00+09:00"});
  ASSERT_EQ(opened.said, Said::posted) << opened.detail;
  const auto ctx = Context::background();

  // The review of the other shop is not on this shop's screen.
  auto notHere = site->look(ctx, c.shop, elsewhere);
  ASSERT_TRUE(notHere) << notHere.error().text();
  EXPECT_FALSE(notHere->found);
  EXPECT_EQ(site->press(ctx, c.shop, elsewhere, "감사합니다").said, Said::noCard);

  auto before = site->look(ctx, c.shop, review);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_TRUE(before->found);
  EXPECT_FALSE(before->replied);
  const std::string text = "찾아 주셔서 감사합니다.\n다음에도 맛있게 준비할게요!";
  auto a = site->press(ctx, c.shop, review, text);
  EXPECT_EQ(a.said, Said::posted) << a.detail;
  auto after = site->look(ctx, c.shop, review);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_TRUE(after->replied);
  EXPECT_TRUE(posting::sameReply(after->reply, text)) << after->reply;
  EXPECT_EQ(sites_->postCount(c.platform, review), 1u);
  EXPECT_EQ(sites_->replyShop(c.platform, review), c.shop);

  // Back to the other shop: its review is answered there.
  auto there = site->press(ctx, c.other, elsewhere, "또 오세요!");
  EXPECT_EQ(there.said, Said::posted) << there.detail;
  EXPECT_EQ(sites_->replyShop(c.platform, elsewhere), c.other);
  EXPECT_EQ(site->press(ctx, c.shop, review, text).said, Said::already);
  EXPECT_EQ(sites_->postCount(c.platform, review), 1u);
}

// The shops of the several-shop logins (several_shops.h): Baemin opens on 14522306, Coupang Eats
// on 708561, Yogiyo on 550101.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShopReplies,
    ::testing::Values(
        // The third shop's list answers again; the screen opens on the first.
        Case{"Baemin", "baemin", "multi-owner", "14601288", "14522306", {{"baemin.failShop", "none"}}},
        // The second store's screen, with its late modal.
        Case{"Coupang", "coupangeats", "multi-owner", "708577", "708561"},
        Case{"YogiyoAPI", "yogiyo", "multi-api@yogiyo.test", "550102", "550101"},
        // The agent's own reply posts are turned away: the site chooses the vendor and posts.
        Case{"YogiyoSite", "yogiyo", "multi-site@yogiyo.test", "550102", "550101", {}, 403}),
    [](const auto& info) { return info.param.name; });

// A login with one shop: its reviews carry the shop's number as the reading records it, and the
// screen, which offers no shop choice, is that shop's.
struct OneShop {
  std::string name;
  std::string platform;
  std::string shop;
  std::string review;
  std::vector<std::pair<std::string, std::string>> switches{};
};
void PrintTo(const OneShop& c, std::ostream* os) { *os << c.name; }

class OneShopReplies : public testing::LoginSitesSuite<OneShop> {};

TEST_P(OneShopReplies, TheShopNumberOfALoginWithOneShopGoesToItsScreen) {
  const OneShop& c = GetParam();
  ASSERT_NE(sites_, nullptr);
  const std::string account = "owner-" + c.name;
  sites_->addAccount(c.platform, account, "pw");
  for (const auto& [key, value] : c.switches) sites_->set(key + "@" + account, value);
  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, conf_, [](const char*) -> const char* { return nullptr; }, Context::background());
  auto site = reading.replySites(data.path(), [] { return std::string("01012345678"); })(c.platform);
  ASSERT_NE(site, nullptr);
  struct Closer {
    posting::ReplySite* s;
    ~Closer() { s->close(); }
  } closer{site.get()};
  auto opened = site->open(Context::background(), {c.platform, account, "pw", "2026-12-01T09:00:00+09:00"});
  ASSERT_EQ(opened.said, Said::posted) << opened.detail;
  const auto ctx = Context::background();
  auto before = site->look(ctx, c.shop, c.review);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_TRUE(before->found);
  EXPECT_EQ(site->press(ctx, c.shop, c.review, "감사합니다!").said, Said::posted);
  EXPECT_EQ(sites_->postCount(c.platform, c.review), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneShopReplies,
                         ::testing::Values(OneShop{"Baemin", "baemin", "100", "2026082410000000", {{"baemin.unanswered", "1"}}},
                                           OneShop{"Coupang", "coupangeats", "771234", "Q7W8E9", {{"coupangeats.store", "one"}}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelora
