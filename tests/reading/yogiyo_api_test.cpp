#include <gtest/gtest.h>

#include <map>

#include "core/json.h"
#include "reading/review.h"
#include "reading/yogiyo_api.h"
#include "support/sites/owner_sites.h"
#include "support/sites/yogiyo_api.h"

namespace pelora::reading {
namespace {

using Behaviour = testing::YogiyoApiBehaviour;

constexpr std::string_view username = "yg-owner@pelora.test";
constexpr std::string_view password = "yg-pass-1234";

// The owner sites with the shop's Yogiyo account, reached the way the agent reaches the API.
struct Api {
  // Throws when the site cannot start, because the ASSERT macros return from the enclosing
  // function and do not compile in a constructor. GoogleTest reports the exception as a failure of
  // the test that built the Api.
  Api() {
    auto started = testing::OwnerSites::start();
    if (!started) throw std::runtime_error(started.error().text());
    sites = std::move(*started);
    sites->addAccount("yogiyo", std::string(username), std::string(password));
    token = sites->newSession("yogiyo", username);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(sites->port()); }
  // "TOKEN" in a scripted body stands for `token`, a session the API accepts.
  void set(Behaviour b) {
    // The search starts again from the front after each replacement, so it ends only while the
    // session token does not itself contain "TOKEN". The argument is a copy: the caller's
    // Behaviour keeps the placeholder, and failure messages print that instead of the session.
    for (std::string* body : {&b.loginBody, &b.pageZeroBody})
      for (auto at = body->find("TOKEN"); at != std::string::npos; at = body->find("TOKEN")) body->replace(at, 5, token);
    testing::setYogiyoApi(*sites, b);
  }
  std::vector<testing::SiteRequest> requests() const { return sites->requests(); }
  std::unique_ptr<testing::OwnerSites> sites;
  std::string token;
};

// Holds the time still, so that the date window in a review query can be compared as exact text.
class FixedClock final : public Clock {
public:
  explicit FixedClock(Time t) : t_(t) {}
  Time now() const override { return t_; }

private:
  Time t_;
};

// The first vendor's result, or the reader's error (or the vendor's own).
pelora::Result<std::string> firstVendor(const YogiyoReader& reader, const Context& ctx, std::string_view user,
                                        std::string_view pw) {
  auto got = reader.ReadVendors(ctx, user, pw);
  if (!got) return fail(got.error());
  if (!got->front().Body) return fail(got->front().Error);
  return *got->front().Body;
}
pelora::Result<std::string> readFrom(const Api& api, std::string_view pw = password) {
  return firstVendor(YogiyoReader(api.origin()), Context::background(), username, pw);
}

TEST(YogiyoOrigin, FromTheVariableElseTheHostSetting) {
  settings::Hosts hosts;
  hosts.yogiyoApi = "ceo-api.yogiyo.test";
  struct Case { const char* env; const char* want; };
  for (auto c : {Case{nullptr, "https://ceo-api.yogiyo.test"}, Case{"  \t", "https://ceo-api.yogiyo.test"},
                 Case{" http://127.0.0.1:9/api// ", "http://127.0.0.1:9/api"}, Case{"///", "https://ceo-api.yogiyo.test"}}) {
    // Answers for this one name only. A reader that asked for another variable would get null and
    // fail the case that expects port 9.
    auto getenv = [&](const char* name) { return std::string_view(name) == "REVIEW_YOGIYO_API" ? c.env : nullptr; };
    EXPECT_EQ(YogiyoAPIOrigin(hosts, getenv), c.want) << (c.env ? c.env : "(unset)");
  }
  hosts.yogiyoApi = "http://127.0.0.1:8805";
  EXPECT_EQ(YogiyoAPIOrigin(hosts, [](const char*) -> const char* { return nullptr; }), "http://127.0.0.1:8805");
}

// Numbers are rounded to the nearest integer, so 1234.4 and 1233.6 both give "1234", while zero
// and negatives give "". Texts are trimmed and must be digits throughout; "0" is refused but "00"
// passes unchanged. Other JSON types give "".
TEST(YogiyoStoreCode, DigitsOfTheVendorID) {
  struct Case { const char* id; const char* want; };
  for (auto c : {Case{"1234", "1234"}, Case{"\" 1234 \"", "1234"}, Case{"1234.4", "1234"}, Case{"1233.6", "1234"},
                 Case{"0", ""}, Case{"\"0\"", ""}, Case{"\"00\"", "00"}, Case{"\"12a\"", ""}, Case{"-5", ""},
                 Case{"null", ""}, Case{"true", ""}, Case{"[1]", ""}, Case{"\"\"", ""}}) {
    auto v = json::parse(c.id).value();
    EXPECT_EQ(yogiyoDigits(&v), c.want) << c.id;
  }
  // A null pointer is accepted and counts as no code.
  EXPECT_EQ(yogiyoDigits(nullptr), "");
}

TEST(YogiyoReader, ReadsEveryUnansweredReviewOverTwoPages) {
  Api api;
  auto got = readFrom(api);
  ASSERT_TRUE(got) << got.error().text();
  auto v = json::parse(*got).value();
  EXPECT_EQ(v["storeId"], "1234");
  EXPECT_EQ(v["reviews"].size(), 57u);
  EXPECT_EQ(v["listed"], 57);  // the API's count of every unanswered review
  EXPECT_EQ(got->find("Bearer"), std::string::npos);
  auto reviews = review::Take("yogiyo", *got);
  ASSERT_TRUE(reviews);
  EXPECT_EQ(reviews->size(), 57u);

  auto seen = api.requests();
  ASSERT_EQ(seen.size(), 4u);  // login, vendors, pages 0 and 1
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/login/");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"password":"yg-pass-1234","username":"yg-owner@pelora.test"})");
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[1].path, "/vendor/");
  EXPECT_EQ(seen[1].query, "is_contracted=1");
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].header("Accept"), "application/json");
    std::string authorization = seen[i].header("Authorization");
    ASSERT_TRUE(authorization.starts_with("Bearer ")) << authorization;
    EXPECT_EQ(api.sites->sessionAccount("yogiyo", authorization.substr(7)), username);
  }
  EXPECT_EQ(seen[3].path, "/vendor/1234/reviews/v2/");
  EXPECT_TRUE(seen[3].query.ends_with("&no_reply_only=true&page_size=50&page=1")) << seen[3].query;
}

// A login with several vendors: each read on its own, in the list's order; a vendor the owner
// left out is listed without a request for its reviews.
TEST(YogiyoReader, ReadsEveryContractedVendor) {
  Api api;
  api.sites->addAccount("yogiyo", "multi@yogiyo.test", "yg-multi-1");
  auto got = YogiyoReader(api.origin()).ReadVendors(Context::background(), "multi@yogiyo.test", "yg-multi-1", {"550103"});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  struct Want { std::string id, name; std::size_t rows; };
  const Want want[] = {{"550101", "한식당 본점", 9}, {"550102", "한식당 본점", 62}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].id);
    const auto& v = (*got)[i];
    EXPECT_EQ(v.Vendor.ID, want[i].id);
    EXPECT_EQ(v.Vendor.Name, want[i].name);
    ASSERT_TRUE(v.Body) << v.Error;
    auto body = json::parse(*v.Body).value();
    EXPECT_EQ(body["storeId"], want[i].id);
    EXPECT_EQ(body["reviews"].size(), want[i].rows);
    EXPECT_EQ(body["listed"], want[i].rows);
  }
  EXPECT_EQ((*got)[2].Vendor.ID, "550103");
  EXPECT_FALSE((*got)[2].Body);
  EXPECT_EQ((*got)[2].Error, "");
  for (const auto& r : api.requests()) EXPECT_EQ(r.path.find("/vendor/550103/"), std::string::npos) << r.path;

  // A vendor whose reviews fail says so on its own; the others are read.
  api.sites->set("yogiyo.failShop", "550101");
  got = YogiyoReader(api.origin()).ReadVendors(Context::background(), "multi@yogiyo.test", "yg-multi-1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_FALSE((*got)[0].Body);
  EXPECT_TRUE((*got)[0].Error.starts_with("요기요 리뷰 HTTP ")) << (*got)[0].Error;
  EXPECT_TRUE((*got)[1].Body);
  EXPECT_TRUE((*got)[2].Body);
}

TEST(YogiyoReader, AsksForTheLast180DaysInUTC) {
  Api api;
  // 2026-12-14 00:30 in Seoul is still the 13th in UTC.
  FixedClock clock(timefmt::parse("2026-12-13T15:30:00Z").value());
  auto got = firstVendor(YogiyoReader(api.origin(), clock), Context::background(), username,
                                                           password);
  ASSERT_TRUE(got) << got.error().text();
  auto seen = api.requests();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[2].query, "create_from=2026-06-16&create_to=2026-12-13&no_reply_only=true&page_size=50&page=0");
}

TEST(YogiyoReader, LoginAnswers) {
  // An empty password means the account's right one, and an empty error means the read must
  // succeed. "Bearer TOKEN" marks the header expected on the next request, with the real session
  // put in later.
  struct Case { std::function<void(Behaviour&)> set; std::string password; std::string error; std::string sentAuthorization; };
  // A blank or non-string access_token gives way to token, and the key is matched without regard
  // to case. The value is trimmed, and one that already starts with "Bearer " does not get the
  // prefix twice. With no usable value in either key the login fails, even though its HTTP status
  // was fine.
  const Case cases[] = {
      {[](Behaviour&) {}, "wrong", "요기요 로그인 HTTP 401", ""},
      {[](Behaviour& b) { b.loginStatus = 503; }, "", "요기요 로그인 HTTP 503", ""},
      {[](Behaviour& b) { b.loginBody = "{}"; }, "", "요기요 로그인 토큰이 없습니다", ""},
      {[](Behaviour& b) { b.loginBody = "not json"; }, "", "요기요 로그인 토큰이 없습니다", ""},
      {[](Behaviour& b) { b.loginBody = R"(["TOKEN"])"; }, "", "요기요 로그인 토큰이 없습니다", ""},
      {[](Behaviour& b) { b.loginBody = R"({"access_token":5,"token":" "})"; }, "", "요기요 로그인 토큰이 없습니다", ""},
      {[](Behaviour& b) { b.loginBody = R"({"access_token":"  ","token":" TOKEN "})"; }, "", "", "Bearer TOKEN"},
      {[](Behaviour& b) { b.loginBody = R"({"access_token":5,"token":"TOKEN"})"; }, "", "", "Bearer TOKEN"},
      {[](Behaviour& b) { b.loginBody = R"({"Access_Token":"Bearer TOKEN"})"; }, "", "", "Bearer TOKEN"},
  };
  for (const auto& c : cases) {
    Api api;
    Behaviour b;
    c.set(b);
    api.set(b);
    auto got = readFrom(api, c.password.empty() ? password : std::string_view(c.password));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << b.loginBody << ": " << got.error().text();
      ASSERT_GE(api.requests().size(), 2u);
      // Request 1 is the vendor list, the first to carry the token. The expected header is built
      // from the real session because the placeholder was replaced only in the copy given to the
      // site.
      EXPECT_EQ(api.requests()[1].header("Authorization"), c.sentAuthorization == "Bearer TOKEN" ? "Bearer " + api.token : "")
          << b.loginBody;
    } else {
      ASSERT_FALSE(got) << b.loginBody;
      EXPECT_EQ(got.error().text(), c.error) << b.loginBody;
    }
  }
}

TEST(YogiyoReader, VendorListsAndReviewPages) {
  struct Case { std::function<void(Behaviour&)> set; std::string error; std::size_t rows; };
  // The vendor list may be the top-level array or sit under data or results, and entries without a
  // usable id are skipped: of ids 0 and 1234, the second is taken. On a review page an empty
  // reviews list is an answer and gives 0 rows, whereas null or a missing one falls through to
  // results. A page with no list at all fails as HTTP 0, the text for an exchange without a usable
  // reply.
  const Case cases[] = {
      {[](Behaviour& b) { b.vendorsBody = R"([{"id":0},{"id":1234}])"; }, "", 57},
      {[](Behaviour& b) { b.vendorsBody = R"({"data":[{"id":"1234"}]})"; }, "", 57},
      {[](Behaviour& b) { b.vendorsBody = R"({"data":{},"results":["x",{"id":"12a"},{"ID":9},{"id":1234.0}]})"; }, "", 57},
      {[](Behaviour& b) { b.vendorsBody = "[]"; }, "요기요 가게 코드가 없습니다", 0},
      {[](Behaviour& b) { b.vendorsBody = R"({"vendors":[{"id":1234}]})"; }, "요기요 가게 코드가 없습니다", 0},
      {[](Behaviour& b) { b.vendorsBody = "garbage"; }, "요기요 가게 코드가 없습니다", 0},
      {[](Behaviour& b) { b.reviewStatus = 500; }, "요기요 리뷰 HTTP 500", 0},
      {[](Behaviour& b) { b.pageZeroBody = "[]"; }, "요기요 리뷰 HTTP 0", 0},
      {[](Behaviour& b) { b.pageZeroBody = R"({"reviews":"none"})"; }, "요기요 리뷰 HTTP 0", 0},
      {[](Behaviour& b) { b.pageZeroBody = "<html>"; }, "요기요 리뷰 HTTP 0", 0},
      {[](Behaviour& b) { b.pageZeroBody = R"({"reviews":[],"results":[{"id":1,"rating":5,"comment":"a"}]})"; }, "", 0},
      {[](Behaviour& b) { b.pageZeroBody = R"({"results":[{"id":1,"rating":5,"comment":"a"}]})"; }, "", 1},
      {[](Behaviour& b) { b.pageZeroBody = R"({"reviews":null,"results":[{"id":1},{"id":2}]})"; }, "", 2},
      // The token must never travel back in the result.
      {[](Behaviour& b) {
         b.loginBody = R"({"access_token":"TOKEN"})";
         // Both bodies get the same session, so this review repeats the very token the reader
         // logged in with. The whole read is refused instead of the text being masked.
         b.pageZeroBody = R"({"reviews":[{"id":1,"comment":"Bearer TOKEN"}]})";
       },
       "요기요 리뷰 HTTP 0", 0},
      {[](Behaviour& b) { b.endless = true; }, "", 80 * 50},
  };
  for (const auto& c : cases) {
    Api api;
    Behaviour b;
    c.set(b);
    api.set(b);
    auto got = readFrom(api);
    std::string what = b.vendorsBody + b.pageZeroBody;
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error().text(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(got) << what << ": " << got.error().text();
    EXPECT_EQ(json::parse(*got).value()["reviews"].size(), c.rows) << what;
    // An endless list is cut off at 80 pages and still succeeds, with 80 * 50 = 4000 rows.
    if (b.endless) {
      EXPECT_EQ(api.requests().size(), 82u);  // login, vendors and 80 pages
    }
  }
}

TEST(YogiyoReader, RedirectsAndReplyAddresses) {
  struct Case { std::function<void(Behaviour&)> set; std::string error; };
  const Case cases[] = {
      {[](Behaviour& b) { b.loginRedirects = 2; }, ""},
      {[](Behaviour& b) { b.loginRedirects = 3; }, "요기요 로그인 HTTP 0"},
      {[](Behaviour& b) { b.loginRedirectsToReply = true; }, "요기요 로그인 HTTP 0"},
      // The bearer token does not follow a redirect to another host name.
      {[](Behaviour& b) { b.redirectAcrossHosts = true; }, "요기요 리뷰 HTTP 401"},
  };
  for (const auto& c : cases) {
    Api api;
    Behaviour b;
    c.set(b);
    api.set(b);
    auto got = readFrom(api);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
    for (const auto& r : api.requests()) EXPECT_EQ(r.path.find("/reply/"), std::string::npos) << r.path;
  }

  Api api;
  auto got = firstVendor(YogiyoReader(api.origin() + "/x/reply/"), Context::background(), "a", "b");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "요기요 로그인 HTTP 0");
  EXPECT_TRUE(api.requests().empty());
}

TEST(YogiyoReader, BodyLimitStallsAndCancels) {
  // Only the stall case shortens the exchange limit: a 4 MiB body must not race it on a busy machine.
  struct Case { std::function<void(Behaviour&)> set; std::chrono::milliseconds limit; std::string error; };
  const Case cases[] = {
      {[](Behaviour& b) { b.pageZeroBytes = YogiyoReader::bodyLimit; }, std::chrono::seconds(20), ""},
      {[](Behaviour& b) { b.pageZeroBytes = YogiyoReader::bodyLimit + 1; }, std::chrono::seconds(20),
       "요기요 리뷰 HTTP 0"},
      {[](Behaviour& b) { b.stall = std::chrono::seconds(4); }, std::chrono::seconds(1), "요기요 리뷰 HTTP 0"},
  };
  for (const auto& c : cases) {
    Api api;
    Behaviour b;
    c.set(b);
    api.set(b);
    auto got = firstVendor(YogiyoReader(api.origin(), Clock::system(), c.limit), Context::background(), username, password);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << b.pageZeroBytes << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << b.pageZeroBytes;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }

  Api api;
  auto ctx = Context::background().withCancel();
  ctx.cancel();
  auto got = firstVendor(YogiyoReader(api.origin()), ctx, username, password);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "요기요 로그인 HTTP 0");
}

}  // namespace
}  // namespace pelora::reading
