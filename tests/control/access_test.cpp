// Who may use the control server: the secret of this start, handed out through one-time
// addresses, and the headers that keep every answer out of other pages' frames.
#include <mutex>

#include <re2/re2.h>

#include "fixture.h"

namespace pelora::control::testing {
namespace {

using pelora::testing::enterControl;

const std::string noAccessBody =
    R"({"message":"Pelora 창에서 연 화면에서만 쓸 수 있습니다. Pelora 창에서 다시 열어 주세요.","status":"error"})";

// Every API route with a body that the route would act on.
struct Route {
  std::string method;
  std::string path;
  std::string body;
};
const std::vector<Route> apiRoutes = {
    {"GET", "/api/session", ""},
    {"POST", "/api/signup", R"({"bizNo":"1234567890","shopName":"가게","ownerName":"김","phone":"01012345678","password":"pw","approvalCode":"01099998888"})"},
    {"POST", "/api/pos-login", R"({"phone":"01012345678","password":"pw"})"},
    {"GET", "/api/settings", ""},
    {"POST", "/api/settings", R"({"personaCode":"ogul","goodbyeBaemin":"또 오세요"})"},
    {"GET", "/api/platform-accounts", ""},
    {"POST", "/api/platform-accounts", R"({"platform":"baemin","id":"bm","password":"pw"})"},
    {"DELETE", "/api/platform-accounts", R"({"platform":"baemin"})"},
    {"GET", "/api/alerts", ""},
    {"GET", "/api/reviews", ""},
    {"POST", "/api/replies", R"({"platform":"baemin","reviewId":"1","text":"감사합니다"})"},
    {"GET", "/api/nothing", ""},
};

class AccessTest : public ControlTest {
protected:
  // A request from a local program that was never let in, with the headers given.
  Reply outsider(const Route& r, std::vector<std::pair<std::string, std::string>> headers = {}) const {
    return call(r.method, r.path, r.body, std::move(headers), true, false);
  }
};

// Another program or user of this PC reaches the port, but not the API: every route, with no
// cookie, an empty one, a guessed one, or the secret of an earlier start.
TEST_F(AccessTest, TheApiRefusesEveryClientWithoutTheSecret) {
  mgr.reply("pos-login", R"({"status":"ok","posStatus":"승인","relayToken":"t"})");
  const std::string earlier = cookie;
  restartWith([](Server::Options&) {});
  ASSERT_NE(cookie, earlier) << "each start has a secret of its own";
  const std::string secret = cookie.substr(cookie.find('=') + 1);
  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> clients = {
      {"no cookie", {}},
      {"empty cookie", {{"Cookie", "pelora_access="}}},
      {"guessed cookie", {{"Cookie", "pelora_access=" + std::string(64, '0')}}},
      {"secret of the earlier start", {{"Cookie", earlier}}},
      {"secret under another name", {{"Cookie", "other=" + secret}}},
      {"secret cut short", {{"Cookie", cookie.substr(0, cookie.size() - 1)}}},
      {"secret in another header", {{"Authorization", "Bearer " + secret}}},
      {"the page's own origin", {{"Origin", base()}, {"Sec-Fetch-Site", "same-origin"}}},
  };
  for (const auto& [name, headers] : clients) {
    for (const auto& route : apiRoutes) {
      SCOPED_TRACE(std::string(name) + ": " + route.method + " " + route.path);
      auto r = outsider(route, headers);
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, noAccessBody);
      EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    }
  }
  EXPECT_EQ(mgr.requests().size(), 0u);
  EXPECT_FALSE(session().loggedIn());
  EXPECT_EQ(profile().Phone, "");
  // The window's cookie among others is the window's.
  auto in = call("GET", "/api/session", "", {{"Cookie", "a=1; " + cookie + "; b=2"}}, true, false);
  EXPECT_EQ(in.status, 200);
  EXPECT_EQ(in.text("mode"), "login");
}

// The page itself is not shown either; a short page says where to open it.
TEST_F(AccessTest, ThePageWithoutTheSecretSaysWhereToOpenIt) {
  auto r = call("GET", "/", "", {}, false, false);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("Pelora 창에서 열어 주세요"), std::string::npos);
  EXPECT_EQ(r.body.find("id=\"gate\""), std::string::npos) << "none of the control page";
  auto in = get("/");
  EXPECT_EQ(in.status, 200);
  EXPECT_NE(in.body.find("id=\"gate\""), std::string::npos);
}

TEST_F(AccessTest, AOneTimeAddressWorksOnce) {
  const std::string entry = server->access().entry();
  ASSERT_TRUE(RE2::FullMatch(entry, "/open\\?once=[0-9a-f]{64}")) << entry;
  const std::string first = enterControl(base() + entry);
  ASSERT_EQ(first, cookie) << "the same secret as the window's";

  // Spent: the second opening sets nothing and shows the page that says where to open Pelora.
  auto again = call("GET", entry, "", {}, false, false);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.header("set-cookie"), "");
  EXPECT_NE(again.body.find("Pelora 창에서 열어 주세요"), std::string::npos);
  // A browser already let in that opens a spent address goes on to the page.
  auto inside = get(entry);
  EXPECT_EQ(inside.status, 303);
  EXPECT_EQ(inside.header("location"), "/");
  EXPECT_EQ(inside.header("set-cookie"), "");

  // Tokens never made, or made and taken apart, open nothing.
  const std::string other = server->access().entry();
  for (std::string bad : {std::string("/open"), std::string("/open?once="), "/open?once=" + std::string(64, 'a'),
                          other.substr(0, other.size() - 1), other + "0", "/open?x=" + other.substr(11)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(enterControl(base() + bad), "");
  }
  EXPECT_EQ(enterControl(base() + other), cookie) << "tried tokens are not spent by near misses";

  // A token lives for a short while only.
  const std::string late = server->access().entry();
  clock.advance(entryLife + 1s);
  EXPECT_EQ(enterControl(base() + late), "");
  const std::string fresh = server->access().entry();
  clock.advance(entryLife - 1s);
  EXPECT_EQ(enterControl(base() + fresh), cookie);

  // Only the last few unopened ones are kept.
  std::vector<std::string> made;
  for (std::size_t i = 0; i <= entriesKept; ++i) made.push_back(server->access().entry());
  EXPECT_EQ(enterControl(base() + made.front()), "");
  EXPECT_EQ(enterControl(base() + made.back()), cookie);
}

TEST_F(AccessTest, TheCookieIsHttpOnlyStrictAndForThisRunOnly) {
  auto r = call("GET", server->access().entry(), "", {}, false, false);
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.header("location"), "/");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
  const std::string set = r.header("set-cookie");
  EXPECT_TRUE(RE2::FullMatch(set, "pelora_access=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict")) << set;
  // A session cookie: neither Expires nor Max-Age, nor a Domain that would widen it.
  for (const char* attribute : {"expires", "max-age", "domain"}) {
    EXPECT_EQ(text::toLower(set).find(attribute), std::string::npos) << attribute;
  }
}

// Every answer, whatever made it, refuses to be shown inside a frame.
TEST_F(AccessTest, NoAnswerMayBeFramed) {
  const std::vector<std::pair<const char*, std::function<Reply()>>> answers = {
      {"page", [&] { return get("/"); }},
      {"page not let in", [&] { return call("GET", "/", "", {}, false, false); }},
      {"icon", [&] { return get("/icon.png?v=3"); }},
      {"api", [&] { return get("/api/session"); }},
      {"api error", [&] { return post("/api/pos-login", "nope"); }},
      {"api refused", [&] { return call("GET", "/api/session", "", {}, false, false); }},
      {"guard refusal", [&] { return call("GET", "/", "", {{"Host", "evil.example"}}); }},
      {"not found", [&] { return get("/index.html"); }},
      {"method", [&] { return call("PUT", "/api/signup", "{}"); }},
      {"entry", [&] { return call("GET", server->access().entry(), "", {}, false, false); }},
      {"spent entry", [&] { return call("GET", "/open?once=x", "", {}, false, false); }},
      {"open again", [&] { return post("/open-again", "{}"); }},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    auto r = answer();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_TRUE(RE2::PartialMatch(r.header("content-security-policy"), "(^|; )frame-ancestors 'none'(;|$)"))
        << r.header("content-security-policy");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  }
  // The page's policy lets it load nothing from elsewhere.
  const std::string policy = get("/").header("content-security-policy");
  EXPECT_TRUE(RE2::PartialMatch(policy, "(^|; )default-src 'none'(;|$)")) << policy;
  EXPECT_TRUE(RE2::PartialMatch(policy, "(^|; )connect-src 'self'(;|$)")) << policy;
}

// Without a window (or a browser that lost its cookie), the page not let in asks the running
// agent to open the page afresh: a new one-time address in the default browser, never handed
// to whoever asked.
TEST_F(AccessTest, OpenAgainOpensAFreshAddressInTheDefaultBrowser) {
  std::mutex mu;
  std::vector<std::string> opened;
  restartWith([&](Server::Options& o) {
    o.openInBrowser = [&](const std::string& url) {
      std::lock_guard lock(mu);
      opened.push_back(url);
    };
  });
  auto pressed = [&] { return call("POST", "/open-again", "{}", {{"Origin", base()}}, true, false); };
  auto r = pressed();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"ok"})");
  std::string url;
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(opened.size(), 1u);
    url = opened[0];
  }
  EXPECT_EQ(r.body.find("once"), std::string::npos);
  ASSERT_TRUE(RE2::FullMatch(url, "http://127\\.0\\.0\\.1:\\d+/open\\?once=[0-9a-f]{64}")) << url;
  EXPECT_EQ(enterControl(url), cookie);

  // Pressed again at once: not opened twice.
  r = pressed();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.text("message"), "방금 열었습니다. 잠시 후 다시 눌러 주세요.");
  clock.advance(4s);
  EXPECT_EQ(pressed().status, 200);

  // A foreign page cannot press it.
  clock.advance(4s);
  for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Origin", "http://evil.example"}}, {{"Sec-Fetch-Site", "cross-site"}}, {{"Content-Type", "text/plain"}}}) {
    auto refused = call("POST", "/open-again", "{}", headers, headers[0].first != "Content-Type", false);
    EXPECT_EQ(refused.status, 403);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AccessTest, OpenAgainWithoutABrowserToOpen) {
  auto r = call("POST", "/open-again", "{}", {}, true, false);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.text("message"), "이 PC에서 브라우저를 열 수 없습니다. Pelora를 다시 시작해 주세요.");
}

}  // namespace
}  // namespace pelora::control::testing
