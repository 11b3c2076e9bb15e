// Posting a reply through the Baemin and Coupang Eats owner pages in the real login Chrome,
// against the local owner sites: the card found by its number among many, the reply posted once
// through the page's own controls and seen afterwards, the sites' refusals as outcomes, the
// feedback box left alone. Yogiyo through its owner API, or through its logged-in owner site
// where the API turns the agent away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "posting/page_replies.h"
#include "support/sites/login_settings.h"
#include "support/sites/yogiyo_api.h"

namespace pelora {
namespace {

using posting::Said;
using testing::OwnerSites;

struct Case {
  std::string name;
  std::string platform;
  std::vector<std::pair<std::string, std::string>> switches;
  std::string review;     // unanswered, posted to
  std::string banned;     // unanswered, refused for its word ("" when the case has none)
  std::string word;
  std::string elsewhere;  // answered meanwhile elsewhere
  std::string late;       // reply period over
  std::string missing;    // a number the site does not have
  std::string closed = {};  // past the reply period, offering no reply button any more
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PageReplies : public testing::LoginSitesSuite<Case> {};

// Press to outcome, the page's own waits included; printed for the posting time figures.
posting::Answer timedPress(posting::ReplySite& site, const Case& c, std::string_view id, std::string_view text) {
  auto start = std::chrono::steady_clock::now();
  auto a = site.press(Context::background(), id, text);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ timing ] %s %s press: %lld ms\n", c.name.c_str(), id.data(), static_cast<long long>(ms));
  return a;
}

// Posts `text` to an open review with `press` and checks it on the site: open before, posted,
// seen afterwards with the text sent (line breaks and all); a second press finds the reply there
// and posts nothing.
void expectPostedOnce(posting::ReplySite& site, const OwnerSites& sites, const std::string& platform,
                      const std::string& review, const std::string& text, const std::function<posting::Answer()>& press) {
  const auto ctx = Context::background();
  auto before = site.look(ctx, review);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_TRUE(before->found);
  EXPECT_FALSE(before->replied);
  auto a = press();
  EXPECT_EQ(a.said, Said::posted) << a.detail;
  auto after = site.look(ctx, review);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_TRUE(after->replied);
  EXPECT_TRUE(posting::sameReply(after->reply, text)) << after->reply;
  EXPECT_EQ(sites.reply(platform, review), text);
  EXPECT_EQ(site.press(ctx, review, text).said, Said::already);
  EXPECT_EQ(sites.postCount(platform, review), 1u);
}

// Opens the site for the account; closed (the login Chrome with it) however the test ends.
struct Opened {
  std::unique_ptr<posting::ReplySite> site;
  posting::Answer answer;
  Opened(std::unique_ptr<posting::ReplySite> s, const wire::Account& account) : site(std::move(s)) {
    if (site) answer = site->open(Context::background(), account);
  }
  ~Opened() {
    if (site) site->close();
  }
};

TEST_P(PageReplies, PostOnceThroughThePageAndTellTheSitesAnswers) {
  const Case& c = GetParam();
  ASSERT_NE(sites_, nullptr);
  const std::string account = "owner-" + c.name;
  sites_->addAccount(c.platform, account, "pw");
  for (const auto& [key, value] : c.switches) sites_->set(key + "@" + account, value);

  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, conf_, [](const char*) -> const char* { return nullptr; }, Context::background());
  auto sites = reading.replySites(data.path(), [] { return std::string("01012345678"); });
  Opened open(sites(c.platform), {c.platform, account, "pw", "2026-12-01T09:00:00+09:00"});
  ASSERT_NE(open.site, nullptr);
  ASSERT_EQ(open.answer.said, Said::posted) << open.answer.detail;
  auto* site = open.site.get();
  const auto ctx = Context::background();

  const std::string text = "찾아주셔서 감사합니다.\n다음에도 맛있게 준비할게요!";
  expectPostedOnce(*site, *sites_, c.platform, c.review, text, [&] { return timedPress(*site, c, c.review, text); });

  if (!c.banned.empty()) {
    // A banned word: named, nothing posted, the editor closed and the review open for an edited reply.
    auto refused = timedPress(*site, c, c.banned, c.word + "보다 맛있다고 해 주셔서 감사합니다");
    EXPECT_EQ(refused.said, Said::banned) << refused.detail;
    EXPECT_EQ(refused.word, c.word);
    EXPECT_EQ(sites_->postCount(c.platform, c.banned), 0u);
    auto open = site->look(ctx, c.banned);
    ASSERT_TRUE(open) << open.error().text();
    EXPECT_TRUE(open->found);
    EXPECT_FALSE(open->replied);
    auto again = site->press(ctx, c.banned, "맛있다고 해 주셔서 감사합니다");
    EXPECT_EQ(again.said, Said::posted) << again.detail;
    EXPECT_EQ(sites_->postCount(c.platform, c.banned), 1u);
  }

  // The platform's own answers are outcomes, and nothing is posted for them.
  if (!c.elsewhere.empty()) {
    sites_->set(c.platform + ".repliedElsewhere", c.elsewhere);
    auto already = site->press(ctx, c.elsewhere, "감사합니다");
    EXPECT_EQ(already.said, Said::already) << already.detail;
    EXPECT_EQ(sites_->postCount(c.platform, c.elsewhere), 0u);
  }
  if (!c.late.empty()) {
    sites_->set(c.platform + ".deadline", c.late);
    auto late = site->press(ctx, c.late, "감사합니다");
    EXPECT_EQ(late.said, Said::deadline) << late.detail;
    EXPECT_EQ(sites_->postCount(c.platform, c.late), 0u);
  }

  if (!c.closed.empty()) {
    auto closed = site->press(ctx, c.closed, "감사합니다");
    EXPECT_EQ(closed.said, Said::deadline) << closed.detail;
    EXPECT_EQ(sites_->postCount(c.platform, c.closed), 0u);
  }

  auto none = site->look(ctx, c.missing);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->found);
  EXPECT_EQ(site->press(ctx, c.missing, "감사합니다").said, Said::noCard);

  // Nothing was ever typed into the page's feedback box.
  EXPECT_FALSE(sites_->saw("POST", "/__feedback"));
}

// Baemin reviews of shop 100 are numbered by their day, counted back from 2026-08-24, and a
// running number (review i: 10000000 + 7919 i); Coupang Eats rows by their order numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageReplies,
    ::testing::Values(
        Case{"Baemin", "baemin", {{"baemin.loadMs", "150"}}, "2026082310007919", "2026082210015838", "요기요",
             "2026082110023757", "2026082010031676", "2020010199999999"},
        // Review 45 of 60 in a virtualised list: far below the first cards.
        Case{"BaeminBusyVirtualised", "baemin",
             {{"baemin.list", "virtual"}, {"baemin.unanswered", "60"}, {"baemin.loadMs", "150"}},
             "2026071010356355", "", "", "", "", "2020010199999999"},
        // The dashboard's widget tab carries the menu entry's label, the entry sits below the
        // fold; the reviews lie past the list's first load (review 20 on, of 30).
        Case{"BaeminWidgetAndMenuBelowTheFold", "baemin",
             {{"baemin.menu", "widget"}, {"baemin.unanswered", "30"}, {"baemin.loadMs", "150"}}, "2026080410158380",
             "2026080310166299", "요기요", "2026080210174218", "2026080110182137", "2020010199999999"},
        // The entry sits in a collapsed menu group.
        Case{"BaeminThroughAnotherMenu", "baemin",
             {{"baemin.menu", "grouped"}, {"baemin.unanswered", "30"}, {"baemin.loadMs", "150"}}, "2026073110190056",
             "2026073010197975", "쿠팡이츠", "2026072910205894", "2026072810213813", "2020010199999999"},
        Case{"BaeminOneReview", "baemin", {{"baemin.unanswered", "1"}}, "2026082410000000", "", "", "", "",
             "2026082310007919"},
        Case{"Coupang", "coupangeats", {}, "1KQZ8T", "2MWX7R", "배민", "0SVPS9", "6UIO7P", "ZZZZ99"},
        // Rows on the third page of six months, whose period options are plain divisions: the
        // reply posted, a reply past its period told as such, whether the site answers 20051
        // or no longer offers the reply button (rows older than 150 days).
        Case{"CoupangThirdPagePlainPeriods", "coupangeats", {{"coupangeats.picker", "plain"}, {"coupangeats.replyDays", "150"}},
             "9LZX0C", "7ASD8F", "요기요", "6UIO7P", "A1B2C3", "ZZZZ99", "D4E5F6"},
        // The review entry in a collapsed menu group; a review arriving as page 2 loads pushes
        // the row wanted to page 3.
        Case{"CoupangThroughAnotherMenuWhileAReviewArrives", "coupangeats",
             {{"coupangeats.nav", "grouped"}, {"coupangeats.arrival", "2"}}, "8GHJ9K", "", "", "", "", "ZZZZ99"},
        // Row 100 of 130: page 11, past the pager's first ten numbers.
        Case{"CoupangBusy", "coupangeats", {{"coupangeats.store", "busy"}, {"coupangeats.loadMs", "200"}}, "B03700W",
             "", "", "", "", "ZZZZ99"},
        Case{"CoupangOneReview", "coupangeats", {{"coupangeats.store", "one"}}, "Q7W8E9", "", "", "", "", "ZZZZ99"}),
    [](const auto& info) { return info.param.name; });

// ---- Yogiyo ------------------------------------------------------------------------------------

struct YogiyoCase {
  std::string name;
  int directLogin;   // the API's answer to the agent's own login (0: it lets the agent in)
  int directReply;   // and to the agent's own reply posts
  bool throughSite;  // the logged-in owner site posts instead
  std::string review, banned;  // unanswered reviews of the shop (880000 + i)
  // The API on its own host, which the site's pages call, while the agent's own calls reach it
  // through REVIEW_YOGIYO_API on 127.0.0.1 (where a page's call is refused).
  bool ownHost = false;
};
void PrintTo(const YogiyoCase& c, std::ostream* os) { *os << c.name; }

class YogiyoSites : public testing::LoginSitesSuite<YogiyoCase> {
protected:
  void TearDown() override { testing::setYogiyoApi(*sites_, {}); }
  std::size_t siteRequests() const {
    std::size_t n = 0;
    for (const auto& r : sites_->requests()) n += r.host == testing::sitehost::yogiyoSite;
    return n;
  }
};

TEST_P(YogiyoSites, PostOnceThroughTheAPIOrElseTheSite) {
  const YogiyoCase& c = GetParam();
  ASSERT_NE(sites_, nullptr);
  // Yogiyo's IDs are e-mail addresses: the site's form takes nothing else.
  const std::string account = "owner-" + c.name + "@yogiyo.test";
  sites_->addAccount("yogiyo", account, "pw");
  testing::YogiyoApiBehaviour b;
  b.directLoginStatus = c.directLogin;
  b.directReplyStatus = c.directReply;
  b.pagesOnOwnHost = c.ownHost;
  testing::setYogiyoApi(*sites_, b);
  const std::size_t siteBefore = siteRequests();

  // The agent calls the owner API itself, outside Chromium, where the ".test" names do not
  // resolve: at the host setting, or else through REVIEW_YOGIYO_API.
  settings::Settings cfg = conf_;
  const std::string direct = sites_->origin("127.0.0.1");
  if (!c.ownHost) cfg.hosts.yogiyoApi = direct;
  auto getenv = [&c, &direct](const char* name) -> const char* {
    return c.ownHost && std::string_view(name) == "REVIEW_YOGIYO_API" ? direct.c_str() : nullptr;
  };
  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, cfg, getenv, Context::background());
  Opened open(reading.replySites(data.path(), [] { return std::string("01012345678"); })("yogiyo"),
              {"yogiyo", account, "pw", "2026-12-01T09:00:00+09:00"});
  ASSERT_NE(open.site, nullptr);
  ASSERT_EQ(open.answer.said, Said::posted) << open.answer.detail;
  auto* site = open.site.get();
  const auto ctx = Context::background();

  const std::string text = "맛있게 드셔 주셔서 감사합니다.\n또 찾아 주세요!";
  expectPostedOnce(*site, *sites_, "yogiyo", c.review, text, [&] { return site->press(ctx, c.review, text); });

  // A banned word is named and nothing is posted; a review the shop does not have has no card.
  auto refused = site->press(ctx, c.banned, "배민보다 맛있다고 해 주셔서 감사합니다");
  EXPECT_EQ(refused.said, Said::banned) << refused.detail;
  EXPECT_EQ(refused.word, "배민");
  EXPECT_EQ(sites_->postCount("yogiyo", c.banned), 0u);
  auto none = site->look(ctx, "990001");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->found);
  EXPECT_EQ(site->press(ctx, "990001", "감사합니다").said, Said::noCard);

  EXPECT_EQ(siteRequests() > siteBefore, c.throughSite);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YogiyoSites,
    ::testing::Values(YogiyoCase{"API", 0, 0, false, "880001", "880002"},
                      // A robot check turns the agent's own login away: the site logs in instead.
                      YogiyoCase{"LoginTurnedAway", 403, 0, true, "880003", "880004"},
                      // The login is let in, the agent's reply post is not: the site posts it.
                      YogiyoCase{"ReplyTurnedAway", 0, 403, true, "880006", "880007"},
                      // The same two, with the API on its own host.
                      YogiyoCase{"LoginTurnedAwayAPIOnItsOwnHost", 403, 0, true, "880008", "880009", true},
                      YogiyoCase{"ReplyTurnedAwayAPIOnItsOwnHost", 0, 403, true, "880010", "880011", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelora
