#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "browser/profiles.h"
#include "core/files.h"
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
    rows += R"({"id":"2026110100000)" + std::to_string(100 + i) + R"(","contents":"맛있어요","memberNickname":"손님)" +
            std::to_string(i) + R"(","rating":)" + std::to_string(rating) + R"(,"writableComment":true})";
  }
  return R"({"reviews":[)" + rows + R"(],"tab":)" + std::to_string(n) + "}";
}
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

TEST_F(ShopReadTest, NoAccountsTouchesNothing) {
  FakeBrowser fake;
  EXPECT_TRUE(read(fake, {}).empty());
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(ShopReadTest, ReadsEachPlatformAndEndsTheBrowserPass) {
  FakeBrowser fake;
  fake.bodies["baemin"] = baeminBody(3, 2);
  fake.bodies["coupangeats"] = R"({"data":{"content":[{"orderReviewId":"0SVPS9","rating":4,"writableComment":true,"comment":"굿"}]}})";
  fake.bodies["yogiyo"] = yogiyoBody(2);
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
  b.entryKind = [&](auto&&...) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    return std::string("credentials");
  };
  ShopRead shop(b, noAPI, scripts);
  auto pass = [&] { shop.Read(dir.path(), phone, {{"baemin", "a", "b", "c"}}, {}); };
  std::thread one(pass), two(pass);
  one.join();
  two.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(ShopReadTest, CloseClosesTheBrowserForShutdown) {
  FakeBrowser fake;
  ShopRead shop(fake.browser(), noAPI, scripts);
  shop.Close(dir.path());
  EXPECT_EQ(fake.log, (std::vector<std::string>{"close"}));
}

}  // namespace
}  // namespace pelora::reading
