#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "browser/profiles.h"
#include "core/files.h"
#include "core/json.h"
#include "reading/review.h"
#include "reading/shop_read.h"

namespace pelora::reading {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view phone = "01012345678";

// Baemin's page script result with `n` unanswered reviews (every one rated `rating`).
std::string baeminBody(int n, int rating = 5) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (i) rows += ",";
    // Numbering from 100 keeps the ids at 16 digits for up to 900 rows. They begin with 20261101,
    // and as the rows carry no date of their own, that gives the day 2026-11-01.
    rows += R"({"id":"2026110100000)" + std::to_string(100 + i) + R"(","contents":"맛있어요","memberNickname":"손님)" +
            std::to_string(i) + R"(","rating":)" + std::to_string(rating) + R"(,"writableComment":true})";
  }
  return R"({"reviews":[)" + rows + R"(],"tab":)" + std::to_string(n) + "}";
}
// Rated 2 so that each row raises a low-rating alert.
std::string yogiyoBody(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) rows += std::string(i ? "," : "") + R"({"id":)" + std::to_string(500 + i) + R"(,"comment":"굿","nickname":"y","rating":2})";
  return R"({"reviews":[)" + rows + R"(],"storeId":"1234"})";
}

// A login browser that answers what the test says and writes down what it was asked.
struct FakeBrowser {
  std::map<std::string, std::string> kinds;   // by platform; "ok" when not given
  std::map<std::string, std::string> bodies;  // script results by platform
  std::vector<std::string> log;
  std::mutex mu;

  void note(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line));
  }
  ShopRead::Browser browser() {
    ShopRead::Browser b;
    b.entryKind = [this](const fs::path&, std::string_view ph, std::string_view platform, std::string_view id,
                         std::string_view, std::string_view savedAt) {
      note("login " + std::string(platform) + " " + std::string(id) + " " + std::string(savedAt) + " " + std::string(ph));
      auto it = kinds.find(std::string(platform));
      if (it == kinds.end()) return std::string("ok");
      if (it->second == "throw") throw std::runtime_error("boom");
      return it->second;
    };
    // The test's scripts are the keys of their bodies: "baemin", "baemin:SHOP", "shops:baemin".
    b.evalPage = [this](const Context&, std::string_view script) -> pelora::Result<std::string> {
      std::string key(script);
      note("eval " + key);
      auto it = bodies.find(key);
      if (it == bodies.end()) return fail("cdp evaluate timeout");
      return it->second;
    };
    b.forgetCookies = [this](const std::vector<std::string>& names) {
      std::string all;
      for (const auto& n : names) all += " " + n;
      note("forget" + all);
    };
    b.begin = [this] { note("begin"); };
    b.finish = [this] { note("finish"); };
    b.closeForShutdown = [this](const fs::path&) { note("close"); };
    return b;
  }
};

// `n` reviews as a kept list.
std::vector<review::Review> kept(std::string_view platform, int n) {
  review::Review r;
  r.Platform = std::string(platform);
  r.PlatformReviewID = "1";
  r.Rating = 5;
  // Copies of one review are enough, because the tests use only the length of the kept list.
  return std::vector<review::Review>(static_cast<std::size_t>(n), r);
}

class ShopReadTest : public ::testing::Test {
protected:
  // Without a listing script: the account's one shop, as the screen opens.
  ShopRead::Scripts scripts{
      .shops = [](std::string_view) -> pelora::Result<std::string> { return fail("no listing"); },
      .reviews = [](std::string_view platform, std::string_view shop) -> pelora::Result<std::string> {
        return std::string(platform) + (shop.empty() ? "" : ":" + std::string(shop));
      },
  };
  ShopRead::YogiyoUnread noAPI = [](const Context&, std::string_view, std::string_view,
                                    const std::vector<std::string>&) -> pelora::Result<std::vector<VendorRead>> {
    return fail("요기요 로그인 HTTP 0");
  };
  // Scripts that list the shops the test's bodies give under "shops:PLATFORM".
  void listShops() {
    scripts.shops = [](std::string_view platform) -> pelora::Result<std::string> { return "shops:" + std::string(platform); };
  }

  std::vector<Result> read(FakeBrowser& fake, const std::vector<Account>& accounts,
                           ShopRead::YogiyoUnread yogiyo = nullptr) {
    // A new ShopRead for each call carries nothing in memory from the read before. Notes are
    // cleared as well, so notes.back() belongs to the latest read.
    ShopRead shop(fake.browser(), yogiyo ? yogiyo : noAPI, scripts);
    notes.clear();
    return shop.Read(dir.path(), phone, accounts, [this](std::string_view line) { notes.emplace_back(line); });
  }
  fs::path reviewsDir() const { return browser::ProfileDir(dir.path(), phone) / "reviews"; }
  std::size_t saved(std::string_view platform) const {
    return savedCount(reviewsDir() / (std::string(platform) + ".json"));
  }
  bool marked(std::string_view platform) const {
    return files::exists(reviewsDir() / (std::string(platform) + ".short"));
  }

  files::TempDir dir;
  std::vector<std::string> notes;
};

// A Baemin result of reviews dated one a day back from 2026-11-30 (ids by index), with the rows
// read and listed that the page script reports.
std::string baeminDated(const std::vector<int>& days, int rows, int listed) {
  std::string out;
  for (int d : days) {
    char id[32];
    std::snprintf(id, sizeof id, "202611%02d0000%04d", 30 - d, d);
    out += std::string(out.empty() ? "" : ",") + R"({"id":")" + id + R"(","contents":"맛있어요","memberNickname":"손님","rating":5,"writableComment":true})";
  }
  return R"({"reviews":[)" + out + R"(],"rows":)" + std::to_string(rows) + R"(,"listed":)" + std::to_string(listed) + "}";
}

TEST_F(ShopReadTest, APartialReadKeepsTheSavedReviewsItMayNotHaveReached) {
  FakeBrowser fake;
  std::vector<int> all;
  for (int d = 0; d < 30; ++d) all.push_back(d);
  fake.bodies["baemin"] = baeminDated(all, 30, 30);
  auto first = read(fake, {{"baemin", "bm", "pw", "s1"}});
  ASSERT_TRUE(first[0].Read);
  EXPECT_FALSE(first[0].Partial);
  EXPECT_EQ(first[0].Rows, 30);
  EXPECT_EQ(first[0].Listed, 30);

  // The list stopped after 5 of 31 rows, down to 2026-11-25; the review of 2026-11-28 is no
  // longer listed (answered). Whatever was saved from 2026-11-25 on down is kept.
  fake.bodies["baemin"] = baeminDated({0, 1, 3, 4, 5}, 5, 31);
  auto second = read(fake, {{"baemin", "bm", "pw", "s1"}});
  ASSERT_TRUE(second[0].Read) << "a partial read is no large drop";
  EXPECT_TRUE(second[0].Partial);
  EXPECT_EQ(second[0].Rows, 5);
  EXPECT_EQ(second[0].Listed, 31);
  EXPECT_EQ(second[0].ReadTo, "2026-11-25");
  EXPECT_FALSE(marked("baemin"));
  ASSERT_EQ(second[0].Reviews.size(), 29u);
  EXPECT_EQ(second[0].Reviews[0].PlatformReviewID, "2026113000000000");  // what was read comes first
  EXPECT_EQ(second[0].Reviews[5].PlatformReviewID, "2026112400000006");
  for (const auto& r : second[0].Reviews) EXPECT_NE(r.CreatedAt, "2026-11-28");
  EXPECT_EQ(saved("baemin"), 29u);
  EXPECT_EQ(notes.back(), "배민 미답변 5건, 일부만 읽음 (5 / 31)");

  // A whole read of 5 is a large drop again, refused once as before.
  fake.bodies["baemin"] = baeminDated({0, 1, 3, 4, 5}, 5, 5);
  EXPECT_FALSE(read(fake, {{"baemin", "bm", "pw", "s1"}})[0].Read);
  EXPECT_EQ(saved("baemin"), 29u);
}

// A Baemin result of the reviews with these numbers (dated by their first digits), rated `rating`.
std::string baeminRows(const std::vector<std::string>& ids, int rating = 5) {
  std::string rows;
  for (const auto& id : ids)
    rows += std::string(rows.empty() ? "" : ",") + R"({"id":")" + id + R"(","contents":"맛있어요","memberNickname":"손님","rating":)" +
            std::to_string(rating) + R"(,"writableComment":true})";
  return R"({"reviews":[)" + rows + R"(],"tab":)" + std::to_string(ids.size()) + "}";
}
std::string shopsBody(const std::vector<std::pair<std::string, std::string>>& shops) {
  json::Value list = json::Value::array();
  for (const auto& [id, name] : shops) list.push_back({{"id", id}, {"name", name}});
  return json::compact(json::Value{{"shops", list}});
}
review::Review savedReview(std::string id, std::string shop = "", std::string name = "") {
  review::Review r;
  r.Platform = "baemin";
  r.PlatformReviewID = std::move(id);
  r.Rating = 5;
  r.CreatedAt = r.PlatformReviewID.substr(0, 4) + "-" + r.PlatformReviewID.substr(4, 2) + "-" + r.PlatformReviewID.substr(6, 2);
  r.PlatformShopID = std::move(shop);
  r.PlatformShopName = std::move(name);
  return r;
}

TEST_F(ShopReadTest, EveryShopUnderTheLoginIsReadInTurnAndJudgedOnItsOwn) {
  listShops();
  FakeBrowser fake;
  fake.bodies["shops:baemin"] = shopsBody({{"111", "치킨집"}, {"222", "분식집"}, {"333", "야식집"}, {"444", "빠진집"}});
  fake.bodies["baemin:111"] = baeminRows({"2026112900000001", "2026112800000002"}, 2);
  fake.bodies["baemin:222"] = baeminRows({});  // nothing unanswered
  fake.bodies["baemin:333"] = R"({"error":"no-list","reviews":[]})";
  // The list kept: a review from before the shops were known (no read lists it: the first
  // shop's), one of the shop whose read fails, one of a shop gone from the login, one of the shop
  // the owner left out.
  ASSERT_TRUE(review::Save(browser::ProfileDir(dir.path(), phone), "baemin",
                           {savedReview("2026112700000003"), savedReview("2026112500000005", "333", "야식집"),
                            savedReview("2026112000000009", "999", "닫은집"), savedReview("2026112400000007", "444", "빠진집")}));
  Account bm{"baemin", "bm", "pw", "s1"};
  bm.LeftOutShops = {"444"};
  auto results = read(fake, {bm});

  EXPECT_EQ(fake.log, (std::vector<std::string>{"begin", "login baemin bm s1 01012345678", "eval shops:baemin",
                                                "eval baemin:111", "eval baemin:222", "eval baemin:333",
                                                "forget baemin", "finish"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"배민 리뷰 읽는 중", "배민 야식집 미답변 읽기 실패, 이전 목록 유지",
                                             "배민 치킨집 미답변 2건", "배민 분식집 미답변 0건"}));
  ASSERT_EQ(results.size(), 1u);
  const Result& r = results[0];
  // For older servers: read, partial (a shop failed and one was left out), to no day.
  EXPECT_TRUE(r.Read);
  EXPECT_TRUE(r.Partial);
  EXPECT_EQ(r.ReadTo, "");
  EXPECT_EQ(r.Failure, "");
  ASSERT_EQ(r.Shops.size(), 4u);
  const std::vector<std::tuple<std::string, std::string, bool, std::string>> shops = {
      {"111", "치킨집", true, ""}, {"222", "분식집", true, ""}, {"333", "야식집", false, "no-screen"},
      {"444", "빠진집", false, "left-out"}};
  for (std::size_t i = 0; i < shops.size(); ++i) {
    EXPECT_EQ(r.Shops[i].PlatformShopID, std::get<0>(shops[i]));
    EXPECT_EQ(r.Shops[i].PlatformShopName, std::get<1>(shops[i]));
    EXPECT_EQ(r.Shops[i].Read, std::get<2>(shops[i])) << std::get<0>(shops[i]);
    EXPECT_EQ(r.Shops[i].Failure, std::get<3>(shops[i])) << std::get<0>(shops[i]);
  }
  // The read shops' reviews, each with its shop; alerts name it too.
  ASSERT_EQ(r.Reviews.size(), 2u);
  for (const auto& v : r.Reviews) {
    EXPECT_EQ(v.PlatformShopID, "111");
    EXPECT_EQ(v.PlatformShopName, "치킨집");
  }
  ASSERT_EQ(r.Alerts.size(), 2u);
  EXPECT_EQ(r.Alerts[0].PlatformShopID, "111");
  EXPECT_EQ(r.Alerts[0].PlatformShopName, "치킨집");

  // The saved list: the shops read anew, the failed and the left-out shop's kept, the older
  // review given to the first shop (which read anew and no longer lists it), the gone shop's dropped.
  auto savedNow = json::parse(*files::readFile(reviewsDir() / "baemin.json")).value();
  std::vector<std::string> ids;
  for (const auto& v : savedNow) ids.push_back(v["platformShopId"].get<std::string>() + "/" + v["platformReviewId"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"111/2026112900000001", "111/2026112800000002", "333/2026112500000005",
                                           "444/2026112400000007"}));
  // The shops of the pass, as the envelope carries them.
  EXPECT_EQ(*files::readFile(reviewsDir() / "baemin.shops.json"), json::encodeCompact(r.Shops));
  EXPECT_EQ(json::encodeCompact(savedShops(browser::ProfileDir(dir.path(), phone), "baemin")), json::encodeCompact(r.Shops));
}

TEST_F(ShopReadTest, AnOlderListsReviewGoesToTheShopWhoseReadListsIt) {
  listShops();
  FakeBrowser fake;
  fake.bodies["shops:baemin"] = shopsBody({{"111", "치킨집"}, {"222", "분식집"}});
  fake.bodies["baemin:111"] = R"({"error":"login","reviews":[]})";
  fake.bodies["baemin:222"] = baeminRows({"2026112800000002"});
  ASSERT_TRUE(review::Save(browser::ProfileDir(dir.path(), phone), "baemin",
                           {savedReview("2026112900000001"), savedReview("2026112800000002")}));
  auto r = read(fake, {{"baemin", "bm", "pw", "s1"}})[0];
  EXPECT_TRUE(r.Read);
  ASSERT_EQ(r.Reviews.size(), 1u);
  EXPECT_EQ(r.Reviews[0].PlatformShopID, "222");
  // 치킨집's read failed: it keeps the older review, now under its number.
  auto savedNow = json::parse(*files::readFile(reviewsDir() / "baemin.json")).value();
  ASSERT_EQ(savedNow.size(), 2u);
  EXPECT_EQ(savedNow[0]["platformShopId"], "111");
  EXPECT_EQ(savedNow[0]["platformReviewId"], "2026112900000001");
  EXPECT_EQ(savedNow[1]["platformShopId"], "222");
  EXPECT_EQ(r.Shops[0].Failure, "login");
}

TEST_F(ShopReadTest, TheLargeDropGuardAndPartialReadsArePerShop) {
  listShops();
  FakeBrowser fake;
  fake.bodies["shops:coupangeats"] = shopsBody({{"7001", "본점"}, {"7002", "2호점"}});
  auto coupang = [](int from, int n) {
    std::string rows;
    for (int i = from; i < from + n; ++i)
      rows += std::string(rows.empty() ? "" : ",") + R"({"orderReviewId":"R)" + std::to_string(i) +
              R"(","rating":5,"writableComment":true,"createdAt":"2026-11-)" + std::to_string(10 + i % 10) + R"("})";
    return R"({"data":{"content":[)" + rows + "]}}";
  };
  std::vector<review::Review> before;
  for (int i = 0; i < 20; ++i) {
    review::Review v;
    v.Platform = "coupangeats";
    v.PlatformReviewID = "R" + std::to_string(i);
    v.Rating = 5;
    v.PlatformShopID = "7001";
    before.push_back(v);
  }
  ASSERT_TRUE(review::Save(browser::ProfileDir(dir.path(), phone), "coupangeats", before));
  fake.bodies["coupangeats:7001"] = coupang(0, 5);   // 20 → 5: held back once
  fake.bodies["coupangeats:7002"] = coupang(100, 3);  // a new store: taken
  auto r = read(fake, {{"coupangeats", "ce", "pw", "s2"}})[0];
  EXPECT_FALSE(r.Shops[0].Read);
  EXPECT_EQ(r.Shops[0].Failure, "large-drop");
  EXPECT_TRUE(r.Shops[1].Read);
  EXPECT_TRUE(files::exists(reviewsDir() / "coupangeats.7001.short"));
  EXPECT_FALSE(files::exists(reviewsDir() / "coupangeats.short"));
  EXPECT_EQ(saved("coupangeats"), 23u);
  EXPECT_EQ(r.Reviews.size(), 3u);

  // Seen again: taken, the mark gone.
  r = read(fake, {{"coupangeats", "ce", "pw", "s2"}})[0];
  EXPECT_TRUE(r.Shops[0].Read);
  EXPECT_FALSE(files::exists(reviewsDir() / "coupangeats.7001.short"));
  EXPECT_EQ(saved("coupangeats"), 8u);
}

TEST_F(ShopReadTest, OneShopReadsTheScreenAsItOpensAndIsNamed) {
  listShops();
  FakeBrowser fake;
  fake.bodies["shops:baemin"] = shopsBody({{"14522306", "치킨집"}});
  std::vector<int> days = {0, 1, 2};
  fake.bodies["baemin"] = baeminDated(days, 3, 9);  // partial
  auto r = read(fake, {{"baemin", "bm", "pw", "s1"}})[0];
  EXPECT_EQ(fake.log[3], "eval baemin");
  EXPECT_EQ(notes.back(), "배민 미답변 3건, 일부만 읽음 (3 / 9)");
  EXPECT_TRUE(r.Read);
  EXPECT_TRUE(r.Partial);
  EXPECT_EQ(r.ReadTo, "2026-11-28");  // the one shop's own, as before
  ASSERT_EQ(r.Shops.size(), 1u);
  EXPECT_EQ(r.Shops[0].PlatformShopID, "14522306");
  EXPECT_EQ(r.Shops[0].ReadTo, "2026-11-28");
  EXPECT_EQ(r.Reviews[0].PlatformShopName, "치킨집");

  // A login that held several shops and holds one now: that shop is chosen, as the screen may
  // open on one that is gone.
  fake.bodies["shops:baemin"] = shopsBody({{"14522306", "치킨집"}, {"14522307", "분식집"}});
  fake.bodies["baemin:14522306"] = baeminRows({"2026112900000001"});
  fake.bodies["baemin:14522307"] = baeminRows({"2026112900000002"});
  ASSERT_EQ(read(fake, {{"baemin", "bm", "pw", "s1"}})[0].Shops.size(), 2u);
  fake.bodies["shops:baemin"] = shopsBody({{"14522306", "치킨집"}});
  fake.log.clear();
  r = read(fake, {{"baemin", "bm", "pw", "s1"}})[0];
  EXPECT_EQ(fake.log[3], "eval baemin:14522306");
  EXPECT_EQ(r.Shops.size(), 1u);
  EXPECT_EQ(saved("baemin"), 1u);  // the gone shop's review is dropped
}

TEST_F(ShopReadTest, ShopsThatCannotBeListed) {
  FakeBrowser fake;
  fake.bodies["baemin"] = baeminRows({"2026112900000001"});
  // No listing at all: the account's one shop, unnamed, as before.
  auto r = read(fake, {{"baemin", "bm", "pw", "s1"}})[0];
  EXPECT_TRUE(r.Read);
  EXPECT_TRUE(r.Shops.empty());
  EXPECT_EQ(r.Reviews[0].PlatformShopID, "");
  EXPECT_EQ(*files::readFile(reviewsDir() / "baemin.shops.json"), R"([{"platformShopId":"","platformShopName":"","read":true,"rows":1}])");

  // A listing that fails for an account known to hold several shops reads none of them blind.
  listShops();
  fake.bodies["shops:baemin"] = shopsBody({{"111", "치킨집"}, {"222", "분식집"}});
  fake.bodies["baemin:111"] = baeminRows({"2026112900000001"});
  fake.bodies["baemin:222"] = baeminRows({"2026112900000002"});
  ASSERT_EQ(read(fake, {{"baemin", "bm", "pw", "s1"}})[0].Shops.size(), 2u);
  for (const std::string& body : {std::string(R"({"error":"no-screen","shops":[]})"), std::string(R"({"shops":"x"})")}) {
    fake.bodies["shops:baemin"] = body;
    fake.log.clear();
    r = read(fake, {{"baemin", "bm", "pw", "s1"}})[0];
    EXPECT_FALSE(r.Read) << body;
    EXPECT_TRUE(r.Shops.empty()) << body;
    EXPECT_EQ(notes.back(), "배민 가게 목록 읽기 실패, 이전 목록 유지") << body;
    EXPECT_EQ(fake.log.size(), 5u) << body;  // begin, login, the listing, forget, finish
    EXPECT_EQ(saved("baemin"), 2u) << body;
    // The page still sees both shops, neither read now.
    auto shops = savedShops(browser::ProfileDir(dir.path(), phone), "baemin");
    ASSERT_EQ(shops.size(), 2u) << body;
    EXPECT_FALSE(shops[1].Read);
    EXPECT_EQ(shops[1].Failure, r.Failure);
  }
}

TEST_F(ShopReadTest, YogiyoReadsEveryVendorThroughTheOwnerAPI) {
  FakeBrowser fake;
  std::vector<std::string> skipped;
  auto api = [&](const Context&, std::string_view, std::string_view,
                 const std::vector<std::string>& skip) -> pelora::Result<std::vector<VendorRead>> {
    skipped = skip;
    return std::vector<VendorRead>{{{"501", "본점"}, yogiyoBody(2), ""},
                                   {{"502", "2호점"}, std::nullopt, "요기요 리뷰 HTTP 500"},
                                   {{"503", "3호점"}, std::nullopt, ""}};
  };
  Account yg{"yogiyo", "yg", "pw", "s3"};
  yg.LeftOutShops = {"503"};
  auto r = read(fake, {yg}, api)[0];
  EXPECT_EQ(skipped, (std::vector<std::string>{"503"}));
  EXPECT_EQ(fake.log, (std::vector<std::string>{"begin", "forget yogiyo", "finish"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"요기요 본점 미답변 2건", "요기요 계정 조회로 읽음"}));
  EXPECT_TRUE(r.Read);
  ASSERT_EQ(r.Shops.size(), 3u);
  EXPECT_EQ(r.Shops[1].Failure, "network");
  EXPECT_EQ(r.Shops[2].Failure, "left-out");
  EXPECT_EQ(r.Reviews.size(), 2u);
  EXPECT_EQ(r.Reviews[1].PlatformShopID, "501");

  // Every vendor left out: nothing to read, and no login in the browser for it.
  yg.LeftOutShops = {"501", "502", "503"};
  fake.log.clear();
  r = read(fake, {yg}, api)[0];
  EXPECT_FALSE(r.Read);
  EXPECT_EQ(r.Failure, "left-out");
  EXPECT_EQ(fake.log.size(), 3u);
}

TEST_F(ShopReadTest, NoAccountsTouchesNothing) {
  FakeBrowser fake;
  EXPECT_TRUE(read(fake, {}).empty());
  // Not even begin and finish are called when there is nothing to read.
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(ShopReadTest, ReadsEachPlatformAndEndsTheBrowserPass) {
  FakeBrowser fake;
  fake.bodies["baemin"] = baeminBody(3, 2);
  fake.bodies["coupangeats"] = R"({"data":{"content":[{"orderReviewId":"0SVPS9","rating":4,"writableComment":true,"comment":"굿"}]}})";
  fake.bodies["yogiyo"] = yogiyoBody(2);
  // Yogiyo is listed first but read last: reading goes Baemin, Coupang Eats, Yogiyo, and the
  // results follow that order, while forget keeps the order of the accounts.
  auto results = read(fake, {{"yogiyo", "yg", "pw", "s3"}, {"baemin", "bm", "pw", "s1"}, {"coupangeats", "ce", "pw", "s2"}});

  EXPECT_EQ(fake.log, (std::vector<std::string>{"begin", "login baemin bm s1 01012345678", "eval baemin",
                                                "login coupangeats ce s2 01012345678", "eval coupangeats",
                                                "login yogiyo yg s3 01012345678", "eval yogiyo",
                                                "forget yogiyo baemin coupangeats", "finish"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"배민 리뷰 읽는 중", "배민 미답변 3건", "쿠팡이츠 리뷰 읽는 중",
                                             "쿠팡이츠 미답변 1건", "요기요 리뷰 읽는 중", "요기요 미답변 2건"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Platform, "baemin");
  EXPECT_EQ(results[0].SavedAt, "s1");
  EXPECT_EQ(results[0].Link, "연동확인");
  EXPECT_TRUE(results[0].Read);
  ASSERT_EQ(results[0].Reviews.size(), 3u);
  EXPECT_EQ(results[0].Reviews[0].PlatformReviewID, "2026110100000100");
  EXPECT_EQ(results[0].Reviews[0].CreatedAt, "2026-11-01");
  // Rating 2 gives a low alert for each review, three for Baemin and two for Yogiyo, while the
  // Coupang Eats rating of 4 gives none.
  ASSERT_EQ(results[0].Alerts.size(), 3u);
  EXPECT_EQ(results[0].Alerts[0].Platform, "baemin");
  EXPECT_EQ(results[0].Alerts[0].Kind, "low");
  EXPECT_TRUE(results[1].Alerts.empty());
  EXPECT_EQ(results[2].Alerts.size(), 2u);
  EXPECT_EQ(saved("baemin"), 3u);
  EXPECT_EQ(saved("yogiyo"), 2u);
}

TEST_F(ShopReadTest, LargeDropNeedsTwoReadsInARow) {
  FakeBrowser fake;
  struct Step { int saved; int read; bool accepted; bool markAfter; };
  // Each row starts from `saved` reviews kept (and the mark left by the row before).
  const Step steps[] = {
      {20, 5, false, true},   // sharp drop: refused, marked
      {20, 5, true, false},   // seen again: accepted, mark gone
      {20, 12, true, false},  // not sharp
      {9, 1, true, false},    // fewer than ten kept: any count goes
      {1, 0, false, true},    // emptied: refused the first time
      {1, 4, true, false},    // the next read does not drop: accepted, mark gone
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(review::Save(browser::ProfileDir(dir.path(), phone), "baemin", kept("baemin", s.saved)));
    fake.bodies["baemin"] = baeminBody(s.read);
    auto results = read(fake, {{"baemin", "bm", "pw", "s1"}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Read, s.accepted) << s.saved << " → " << s.read;
    EXPECT_EQ(results[0].Failure, s.accepted ? "" : "large-drop") << s.saved << " → " << s.read;
    EXPECT_EQ(results[0].Link, "연동확인");
    EXPECT_EQ(saved("baemin"), static_cast<std::size_t>(s.accepted ? s.read : s.saved)) << s.saved << " → " << s.read;
    EXPECT_EQ(marked("baemin"), s.markAfter) << s.saved << " → " << s.read;
    if (!s.accepted) {
      EXPECT_EQ(notes.back(), "배민 미답변이 크게 줄어 다음 읽기에서 다시 확인");
      EXPECT_TRUE(results[0].Reviews.empty());
    }
  }
}

TEST_F(ShopReadTest, YogiyoIsNeverHeldBackForADrop) {
  FakeBrowser fake;
  ASSERT_TRUE(review::Save(browser::ProfileDir(dir.path(), phone), "yogiyo",
                           kept("yogiyo", 30)));
  fake.bodies["yogiyo"] = yogiyoBody(0);
  // A fall to zero was refused for Baemin above; here 30 to 0 is accepted on the first read and
  // leaves no mark.
  auto results = read(fake, {{"yogiyo", "", "pw", "s3"}});  // blank ID: the browser only
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Read);
  EXPECT_EQ(saved("yogiyo"), 0u);
  EXPECT_FALSE(marked("yogiyo"));
}

TEST_F(ShopReadTest, FailedReadsKeepThePreviousListAndSayWhy) {
  struct Case { std::string body; std::string note; std::string failure; };
  const Case cases[] = {
      {R"({"error":"short-range","data":{"content":[]}})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "site-changed"},
      {R"({"error":"no-screen","data":{"content":[]}})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "no-screen"},
      {R"({"error":"no-list","reviews":[]})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "no-screen"},
      {R"({"error":"no-screen","popup":"blocked"})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "popup"},
      {R"({"error":"login","popup":"closed"})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "login"},
      {R"({"error":"http-503","reviews":[]})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "network"},
      {R"({"error":"TypeError: Failed to fetch"})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "network"},
      {R"({"error":5})", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "site-changed"},
      {"[]", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "site-changed"},
      {"Uncaught TypeError", "쿠팡이츠 미답변 읽기 실패, 이전 목록 유지", "site-changed"},
      {R"({"data":{"content":[{"orderReviewId":"A","rating":"5"}]}})", "쿠팡이츠 미답변 형식 오류, 이전 목록 유지", "site-changed"},
      {"null", "쿠팡이츠 미답변 형식 오류, 이전 목록 유지", "site-changed"},  // no error, but no list either
      {R"({"error":null,"data":"x"})", "쿠팡이츠 미답변 형식 오류, 이전 목록 유지", "site-changed"},
      {"", "쿠팡이츠 미답변 읽기 실패", "network"},  // the evaluation itself failed (no body scripted)
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(review::Save(browser::ProfileDir(dir.path(), phone), "coupangeats",
                             kept("coupangeats", 4)));
    FakeBrowser fake;
    if (!c.body.empty()) fake.bodies["coupangeats"] = c.body;
    auto results = read(fake, {{"coupangeats", "ce", "pw", "s2"}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].Read) << c.body;
    EXPECT_EQ(results[0].Link, "연동확인") << c.body;
    EXPECT_EQ(results[0].Reason, "") << c.body;
    EXPECT_EQ(results[0].Failure, c.failure) << c.body;
    EXPECT_EQ(notes.back(), c.note) << c.body;
    EXPECT_EQ(saved("coupangeats"), 4u) << c.body;
    EXPECT_FALSE(marked("coupangeats")) << c.body;
  }
}

TEST_F(ShopReadTest, RefusedLoginsAndMissingScripts) {
  FakeBrowser fake;
  fake.kinds["coupangeats"] = "captcha";
  fake.kinds["yogiyo"] = "throw";
  scripts.reviews = [](std::string_view platform, std::string_view) -> pelora::Result<std::string> {
    return fail("no script for " + std::string(platform));
  };
  auto results = read(fake, {{"baemin", "bm", "pw", "s1"}, {"coupangeats", "ce", "pw", "s2"}, {"yogiyo", "yg", "pw", "s3"}});
  EXPECT_EQ(notes, (std::vector<std::string>{"배민 리뷰 읽는 중", "배민 미답변 읽기 실패", "쿠팡이츠 로그인 연동불가 captcha"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Link, "연동확인");
  EXPECT_FALSE(results[0].Read);
  EXPECT_EQ(results[0].Failure, "site-changed");  // no script knows the screen
  EXPECT_EQ(results[1].Link, "연동불가");
  EXPECT_EQ(results[1].Reason, "captcha");
  EXPECT_EQ(results[1].Failure, "login");
  // A login that broke down unexpectedly leaves the link open, and the pass still ends properly.
  EXPECT_EQ(results[2].Link, "연동대기");
  EXPECT_EQ(results[2].Reason, "other");
  EXPECT_EQ(results[2].Failure, "network");
  EXPECT_EQ(fake.log.back(), "finish");
  EXPECT_EQ(fake.log[fake.log.size() - 2], "forget baemin coupangeats yogiyo");
}

TEST_F(ShopReadTest, YogiyoThroughTheOwnerAPIFirst) {
  FakeBrowser fake;
  fake.bodies["yogiyo"] = yogiyoBody(1);
  std::vector<std::string> asked;
  auto api = [&](std::string_view body) -> ShopRead::YogiyoUnread {
    return [&asked, body = std::string(body)](const Context&, std::string_view id, std::string_view pw,
                                              const std::vector<std::string>&) -> pelora::Result<std::vector<VendorRead>> {
      asked.push_back(std::string(id) + "/" + std::string(pw));
      if (body.empty()) return fail("요기요 로그인 HTTP 401");
      return std::vector<VendorRead>{{{"1234", "요기요 본점"}, body, ""}};
    };
  };

  auto results = read(fake, {{"yogiyo", " yg ", "pw", "s3"}}, api(yogiyoBody(3)));
  EXPECT_EQ(asked, (std::vector<std::string>{" yg /pw"}));
  EXPECT_EQ(notes, (std::vector<std::string>{"요기요 미답변 3건", "요기요 계정 조회로 읽음"}));
  EXPECT_EQ(fake.log, (std::vector<std::string>{"begin", "forget yogiyo", "finish"}));  // no login in the browser
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Read);
  EXPECT_EQ(results[0].Link, "연동확인");
  EXPECT_EQ(results[0].Reviews.size(), 3u);

  // A failing API says nothing of its own and goes on through the browser; so does a text that
  // extraction refuses.
  for (std::string body : {std::string(), std::string(R"({"reviews":"x"})")}) {
    fake.log.clear();
    results = read(fake, {{"yogiyo", "yg", "pw", "s3"}}, api(body));
    EXPECT_EQ(fake.log[1], "login yogiyo yg s3 01012345678") << body;
    EXPECT_EQ(notes.back(), "요기요 미답변 1건") << body;
    EXPECT_TRUE(results[0].Read);
  }

  // Without an ID or password the API is not asked.
  asked.clear();
  read(fake, {{"yogiyo", " ", "pw", "s3"}, {"yogiyo", "yg", "", "s4"}}, api(yogiyoBody(3)));
  EXPECT_TRUE(asked.empty());
}

TEST_F(ShopReadTest, OneReadAtATime) {
  FakeBrowser fake;
  std::atomic<int> inside{0}, most{0};
  auto b = fake.browser();
  // Counts the logins running at once; the sleep holds each one long enough for a second to
  // overlap if nothing stops it. The answer is a refusal, so no script is needed.
  b.entryKind = [&](auto&&...) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    return std::string("credentials");
  };
  ShopRead shop(b, noAPI, scripts);
  // Both threads use the same ShopRead. The last argument is empty, so Read has to manage without
  // a receiver for its notes.
  auto pass = [&] { shop.Read(dir.path(), phone, {{"baemin", "a", "b", "c"}}, {}); };
  std::thread one(pass), two(pass);
  // Both threads must end before most is read and before the locals they use go away.
  one.join();
  two.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(ShopReadTest, CloseClosesTheBrowserForShutdown) {
  FakeBrowser fake;
  ShopRead shop(fake.browser(), noAPI, scripts);
  // Shutdown goes straight to the close callback, with no begin or finish around it.
  shop.Close(dir.path());
  EXPECT_EQ(fake.log, (std::vector<std::string>{"close"}));
}

}  // namespace
}  // namespace pelora::reading
