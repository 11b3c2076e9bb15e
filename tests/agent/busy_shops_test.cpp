// Whole shop reads of busy and odd shops: the agent's own shop read (login in the login Chrome,
// the page script, the trusted clicks, extraction and the kept lists) against the local owner
// sites, one shop per account. Every list is read to its end; where a site truly stops early,
// the read says so and keeps what it did not reach.
#include <gtest/gtest.h>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "reading/review.h"
#include "support/sites/login_settings.h"

namespace pelora {
namespace {

using testing::OwnerSites;

struct Shop {
  std::string name;
  std::string platform;
  std::vector<std::pair<std::string, std::string>> switches;  // for this shop's account
  std::int64_t listed;   // rows the site lists
  std::int64_t rows;     // rows it lets a reader reach
  std::size_t reviews;   // unanswered reviews with stars among them
};
void PrintTo(const Shop& s, std::ostream* os) { *os << s.name; }

class BusyShops : public testing::LoginSitesSuite<Shop> {};

TEST_P(BusyShops, AreReadToTheEndOrSaySoAndKeepWhatWasNotReached) {
  const auto& c = GetParam();
  ASSERT_NE(sites_, nullptr);
  const std::string id = "owner-" + c.name;
  sites_->addAccount(c.platform, id, "pw");
  for (const auto& [key, value] : c.switches) sites_->set(key + "@" + id, value);

  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, conf_, [](const char*) -> const char* { return nullptr; }, Context::background());
  const std::vector<reading::Account> accounts{{c.platform, id, "pw", "2026-12-01T09:00:00+09:00"}};
  std::vector<std::string> notes;
  auto results = reading.reader()(data.path(), "01012345678", accounts,
                                  [&](std::string_view line) { notes.emplace_back(line); });
  ASSERT_EQ(results.size(), 1u);
  const auto& r = results[0];
  std::string said;
  for (const auto& n : notes) said += n + " | ";
  ASSERT_TRUE(r.Read) << said;
  EXPECT_EQ(r.Link, "연동확인");
  EXPECT_EQ(r.Listed, c.listed) << said;
  EXPECT_EQ(r.Rows, c.rows) << said;
  EXPECT_EQ(r.Partial, c.rows < c.listed);
  EXPECT_EQ(r.Reviews.size(), c.reviews) << said;
  if (r.Partial) {
    EXPECT_FALSE(r.ReadTo.empty());
    EXPECT_NE(notes.back().find("일부만 읽음 (" + std::to_string(c.rows) + " / " + std::to_string(c.listed) + ")"),
              std::string::npos)
        << said;
  }
  // Every review once, with an author and a day of its own card.
  std::set<std::string> ids;
  for (const auto& rv : r.Reviews) {
    EXPECT_TRUE(ids.insert(rv.PlatformReviewID).second) << rv.PlatformReviewID;
    EXPECT_FALSE(rv.Author.empty()) << rv.PlatformReviewID;
    EXPECT_NE(rv.Author, "배민셀프서비스");
    EXPECT_NE(rv.Author, "홈");
    EXPECT_EQ(rv.CreatedAt.size(), 10u) << rv.PlatformReviewID;
  }
  EXPECT_FALSE(sites_->saw("GET", "/qna"));
}

// Baemin's shop 100 leaves the tenth review without stars (read, not kept); Coupang Eats' busy
// store answered every other review and rates all, so half its rows are unanswered reviews.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusyShops,
    ::testing::Values(
        Shop{"BaeminVirtualised", "baemin",
             {{"baemin.list", "virtual"}, {"baemin.unanswered", "300"}, {"baemin.loadMs", "150"}}, 300, 300, 299},
        Shop{"BaeminMoreButton", "baemin",
             {{"baemin.list", "more"}, {"baemin.unanswered", "120"}, {"baemin.loadMs", "150"}}, 120, 120, 119},
        Shop{"BaeminPopupsWhileLoading", "baemin",
             {{"baemin.list", "virtual"}, {"baemin.unanswered", "120"}, {"baemin.loadMs", "150"},
              {"baemin.popups", "random"}, {"baemin.seed", "7"}},
             120, 120, 119},
        Shop{"BaeminOneReview", "baemin", {{"baemin.unanswered", "1"}}, 1, 1, 1},
        // A review arrives as the list loads its first batch more: a card repeats in the list,
        // the tab counts 61. Every row the list showed was read: no partial read.
        Shop{"BaeminReviewArrivesWhileTheListLoads", "baemin",
             {{"baemin.list", "virtual"}, {"baemin.unanswered", "60"}, {"baemin.loadMs", "150"}, {"baemin.arrival", "1"}},
             61, 61, 59},
        // The list stops growing at 60 of its 100: a partial read.
        Shop{"BaeminListEndsEarly", "baemin",
             {{"baemin.list", "virtual"}, {"baemin.unanswered", "100"}, {"baemin.loadMs", "150"}, {"baemin.stopAt", "60"}},
             100, 60, 59},
        Shop{"CoupangMorePagesThanThePagerWithPopups", "coupangeats",
             {{"coupangeats.store", "busy"}, {"coupangeats.reviews", "130"}, {"coupangeats.loadMs", "200"},
              {"coupangeats.popups", "random"}, {"coupangeats.seed", "3"}},
             130, 130, 65},
        Shop{"CoupangOneReview", "coupangeats", {{"coupangeats.store", "one"}}, 1, 1, 1},
        // A review arrives as page 3 loads: page 3 repeats page 2's last row and the total grows
        // to 81. The rows the pages showed are all the site listed: no partial read.
        Shop{"CoupangReviewArrivesBetweenPageLoads", "coupangeats",
             {{"coupangeats.store", "busy"}, {"coupangeats.reviews", "80"}, {"coupangeats.loadMs", "200"},
              {"coupangeats.arrival", "3"}},
             81, 81, 40},
        // Plain period options, the review entry in a collapsed menu group; page 2 repeats a row.
        Shop{"CoupangPlainPeriodsThroughAnotherMenu", "coupangeats",
             {{"coupangeats.picker", "plain"}, {"coupangeats.nav", "grouped"}}, 13, 13, 10},
        // The dashboard's widget tab shares the menu entry's label; the entry is below the fold.
        Shop{"BaeminWidgetAndMenuBelowTheFold", "baemin",
             {{"baemin.menu", "widget"}, {"baemin.unanswered", "40"}, {"baemin.loadMs", "150"}}, 40, 40, 39},
        Shop{"BaeminThroughAnotherMenu", "baemin",
             {{"baemin.menu", "grouped"}, {"baemin.unanswered", "40"}, {"baemin.loadMs", "150"}}, 40, 40, 39},
        // Pages after the third never come: 30 of 80 rows read.
        Shop{"CoupangPagesStopEarly", "coupangeats",
             {{"coupangeats.store", "busy"}, {"coupangeats.reviews", "80"}, {"coupangeats.loadMs", "200"},
              {"coupangeats.stuckAfter", "3"}},
             80, 30, 15}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelora
