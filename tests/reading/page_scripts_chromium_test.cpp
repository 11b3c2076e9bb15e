// The review scripts in a real headless Chromium against the local owner sites, with the
// trusted clicks made by the agent's own click watchers.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

#include "browser/cdp.h"
#include "browser/clicks.h"
#include "browser/login_chrome.h"
#include "core/json.h"
#include "embedded/scripts.h"
#include "reading/review.h"
#include "support/chromium.h"
#include "support/sites/owner_sites.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::Chromium;
using testing::OwnerSites;
namespace sitehost = testing::sitehost;

// The script with its origin placeholders filled in, as the agent hands it out (the shop to read
// "" unless given: the screen as it opens).
std::string withOrigins(std::string_view script, std::vector<std::pair<std::string, std::string>> origins) {
  std::string out(script);
  if (std::ranges::none_of(origins, [](const auto& o) { return o.first == "shop"; })) origins.emplace_back("shop", "");
  for (const auto& [name, value] : origins) {
    std::string mark = "\"@" + name + "@\"";
    std::string quoted = nlohmann::json(value).dump();
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + quoted.size()))
      out.replace(at, mark.size(), quoted);
  }
  return out;
}

// The part of the Yogiyo owner API that the page script reads, for the owner site's pages to
// call across origins: the vendor list and the unanswered review pages of vendor 777 (57
// reviews), for one token.
class OwnerApi {
public:
  static constexpr std::string_view token = "yg-owner-token-777";
  // One full page of 50 and a second of 7, so a script that read one page would come up short.
  static constexpr int reviews = 57;

  explicit OwnerApi(std::string siteOrigin) : site_(std::move(siteOrigin)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.Options(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    // Binding before the thread starts fixes the port at once, so origin() is valid when the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor then waits for the server to run, so that neither a page's request nor
    // stop() comes too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind return; joining here keeps the handlers from using members that
  // are being destroyed.
  ~OwnerApi() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Gives a copy, since the server's threads may append to the log at the same time.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return log_;
  }

  // The index alone decides the row, so the tests can rebuild what the API gave. For i = 7 the id
  // is 90007, the rating 1 + 2 = 3 and the day 10 + 7 = 17; days stay within 10 to 27 and need no
  // padding.
  static json::Value review(int i) {
    static const char* nicknames[] = {"요기요고객", "배고파", "치킨최고", "ㅎㅎㅎ", "단골"};
    static const char* comments[] = {"맛있어요~", "양이 적어요", "또 시킬게요 👍", "배달이 빨라요", "\"바삭\"하고 좋아요"};
    return json::Value{{"id", 90000 + i}, {"nickname", nicknames[i % 5]}, {"comment", comments[i % 5]},
                       {"rating", 1 + i % 5}, {"has_reply", false}, {"can_reply", true}, {"reply", nullptr},
                       {"created_at", "2026-11-" + std::to_string(10 + i % 18) + "T12:30:00+09:00"},
                       {"menu_summary", "후라이드치킨 외 1개"}};
  }

private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      // Logged before the answer is chosen, so preflights and refused requests are in the log too.
      std::lock_guard lock(mu_);
      log_.push_back(req.method + " " + req.target);
    }
    // Because credentials are allowed, the browser accepts the exact origin here but not "*".
    res.set_header("Access-Control-Allow-Origin", site_);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Accept");
    // The Authorization header makes the browser send a preflight first. That one carries no
    // token, so it has to be answered ahead of the token check; a 401 would make the browser hold
    // back the real request.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    auto send = [&](int status, const json::Value& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json");
    };
    if (req.get_header_value("Authorization") != "Bearer " + std::string(token))
      return send(401, {{"detail", "자격 인증데이터가 제공되지 않았습니다."}});
    if (req.path == "/vendor/") return send(200, {{"data", json::Value::array({{{"id", 777}}})}});
    if (req.path != "/vendor/777/reviews/v2/") return send(404, {{"detail", "찾을 수 없습니다."}});
    int page = std::stoi(req.get_param_value("page"));
    json::Value rows = json::Value::array();
    // Pages count from 0: page 0 gives rows 0 to 49, page 1 rows 50 to 56, and a later page an
    // empty list.
    for (int i = page * 50; i < (page + 1) * 50 && i < reviews; ++i) rows.push_back(review(i));
    send(200, {{"reviews", rows}});
  }

  std::string site_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
};

class PageScripts : public ::testing::Test {
protected:
  // An ASSERT that fails here keeps the test body from running, so the tests may use sites_,
  // chrome_ and ws_ without checking them.
  void SetUp() override {
    auto sites = OwnerSites::start();
    ASSERT_TRUE(sites) << sites.error().text();
    sites_ = std::move(*sites);
    auto chrome = Chromium::start({OwnerSites::resolverRule(), "--window-size=1280,800"});
    ASSERT_TRUE(chrome) << chrome.error().text();
    chrome_ = std::move(*chrome);
    auto ws = chrome_->pageWS();
    ASSERT_TRUE(ws) << ws.error().text();
    ws_ = *ws;
    // The owner pages answer signed-in owners only: the sessions a login would have left.
    for (auto [platform, domain] : {std::pair{"baemin", sitehost::baeminDomain}, {"coupangeats", sitehost::coupangDomain}}) {
      // The leading dot in the domain makes the cookie valid for the subdomains as well.
      nlohmann::json cookie = {{"name", std::string(testing::sessionCookie(platform))},
                               {"value", sites_->newSession(platform, "owner")},
                               {"domain", "." + std::string(domain)},
                               {"path", "/"}};
      // A command has two seconds; a Chromium just started on a busy machine may need another try.
      Status set = fail("not tried");
      for (int i = 0; i < 5 && !set; ++i) set = browser::cdpCommand(ctx_, ws_, "Network.setCookie", cookie);
      ASSERT_TRUE(set) << platform << ": " << set.error().text();
    }
  }

  std::string origin(std::string_view host) const { return sites_->origin(host); }
  std::string baemin() const {
    return withOrigins(embedded::scripts_baemin_reviews_js_text(), {{"baeminLogin", origin(sitehost::baeminLogin)}});
  }
  std::string coupang() const {
    return withOrigins(embedded::scripts_coupangeats_reviews_js_text(),
                       {{"coupangStore", origin(sitehost::coupangStore)}});
  }
  std::string yogiyo(const std::string& api) const {
    return withOrigins(embedded::scripts_yogiyo_reviews_js_text(),
                       {{"yogiyoSite", origin(sitehost::yogiyoSite)}, {"yogiyoApi", api}});
  }

  // Opens `url` and waits until the page has loaded.
  void open(const std::string& url) {
    ASSERT_TRUE(browser::cdpPageNavigate(ctx_, ws_, url));
    for (int i = 0; i < 200; ++i) {
      // The expression gives '' while the page still loads. about:blank is complete from the
      // start, so it must not pass for the page asked for.
      auto href = browser::cdpEvaluate(ctx_, ws_, "document.readyState === 'complete' ? location.href : ''");
      if (href && !href->empty() && *href != "about:blank") return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "page did not load: " << url;
  }

  std::string eval(const std::string& expr) {
    auto r = browser::cdpEvaluate(ctx_, ws_, expr);
    EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().text());
    return r ? *r : "";
  }

  // Runs a review script as the agent does: the click watchers beside the evaluation (unless
  // `clicks` is false), stopped when it returns. Gives the script's result, parsed.
  json::Value run(const std::string& script, bool clicks = true) {
    // A context of its own lets the watchers be stopped without ending ctx_, which later commands
    // still need.
    auto watch = ctx_.withCancel();
    std::vector<std::thread> watchers;
    if (clicks) {
      watchers.emplace_back([&] { browser::watchBaeminTab(watch, ws_); });
      watchers.emplace_back([&] { browser::watchCoupangQuery(watch, ws_, login_); });
    }
    auto text = browser::cdpEvaluateAwaitMax(ctx_, ws_, script, 280s, true);
    // The watchers are told to stop and are joined before the first return, since destroying a
    // std::thread that is still joinable ends the program.
    watch.cancel();
    for (auto& t : watchers) t.join();
    EXPECT_TRUE(text) << text.error().text();
    if (!text) return {};
    auto doc = json::parse(*text);
    EXPECT_TRUE(doc && doc->is_object()) << *text;
    return doc ? *doc : json::Value{};
  }

  // Nothing but reading reached the sites.
  void expectOnlyReads() {
    EXPECT_FALSE(sites_->saw("", "/reply"));
    EXPECT_FALSE(sites_->saw("", "/comments"));
    // (and the preflights of the page's own cross-origin calls)
    for (const auto& r : sites_->requests()) EXPECT_TRUE(r.method == "GET" || r.method == "OPTIONS") << r.method << r.host << r.path;
  }

  Context ctx_ = Context::background();
  browser::LoginChrome login_{browser::ChromeProcessOps{}};  // no process listing: no window to raise
  std::unique_ptr<OwnerSites> sites_;
  std::unique_ptr<Chromium> chrome_;
  browser::cdpPage ws_;
};

// An absent key and a value that is not a string both give "", so an "error" equal to "" means
// that no error was named.
std::string member(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// ---- Baemin -------------------------------------------------------------------------------

// The reading of every card against what the page was built from: number, nickname, date line,
// stars, every line of the text, menus, partner mark.
void expectBaeminRows(const json::Value& got, const json::Value& shop) {
  ASSERT_TRUE(got["reviews"].is_array());
  ASSERT_EQ(got["reviews"].size(), shop.size());
  for (std::size_t i = 0; i < shop.size(); ++i) {
    const auto& row = got["reviews"][i];
    const auto& want = shop[i];
    SCOPED_TRACE(want.dump());
    EXPECT_EQ(row["id"], want["id"]);
    EXPECT_EQ(row["memberNickname"], want["nickname"]);
    EXPECT_EQ(row["createdAt"], want["date"]);
    EXPECT_EQ(row["rating"], want["rating"]);  // 0 for the card without stars
    std::string text;
    for (const auto& line : want["text"]) text += (text.empty() ? "" : "\n") + line.get<std::string>();
    EXPECT_EQ(row["contents"], text);
    json::Value menus = json::Value::array();
    for (const auto& m : want["menus"]) menus.push_back(json::Value{{"name", m}});
    EXPECT_EQ(row["menus"], menus);
    EXPECT_EQ(row["displayType"], want["partnerOnly"].get<bool>() ? "CEO_ONLY" : "ALL");
    EXPECT_EQ(row["writableComment"], true);
    EXPECT_EQ(row["blockMessage"], "");
  }
}

TEST_F(PageScripts, BaeminReadsEveryUnansweredCardFromTheAfterLoginPage) {
  open(origin(sitehost::baeminSelf) + "/info");
  // What the page was built from, to compare the reading with.
  auto shop = json::parse(eval("JSON.stringify(window.__shops['100'].reviews.filter((r) => !r.answered))"));
  ASSERT_TRUE(shop && shop->size() == 23);

  auto got = run(baemin());
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(got["tab"], 23);
  EXPECT_EQ(got["selected"], true);
  EXPECT_EQ(got["attempts"], 1);
  EXPECT_EQ(got["rows"], 23);
  EXPECT_EQ(got["listed"], 23);
  // The notice over the site was closed; the last clearing found nothing more.
  EXPECT_EQ(member(got, "popup"), "absent");
  EXPECT_EQ(eval("String(document.querySelector('[role=dialog]'))"), "null");
  expectBaeminRows(got, *shop);
  expectOnlyReads();
}

// Busy shops, each list read to its end whichever way it grows: rows read equal the tab's count.
struct BusyBaemin {
  std::string name;
  std::vector<std::pair<std::string, std::string>> switches;  // set for the account "owner"
  int unanswered;
  int mountedAtMost;  // cards in the page at the end (a virtualised list keeps few)
};
void PrintTo(const BusyBaemin& b, std::ostream* os) { *os << b.name; }

class BaeminBusy : public PageScripts, public ::testing::WithParamInterface<BusyBaemin> {};

TEST_P(BaeminBusy, ReadsToTheEndOfTheList) {
  const auto& c = GetParam();
  for (const auto& [key, value] : c.switches) sites_->set(key + "@owner", value);
  sites_->set("baemin.unanswered@owner", std::to_string(c.unanswered));
  open(origin(sitehost::baeminSelf) + "/shops/100/reviews");
  auto shop = json::parse(eval("JSON.stringify(window.__shops['100'].reviews.filter((r) => !r.answered))"));
  ASSERT_TRUE(shop && shop->size() == std::size_t(c.unanswered));

  auto got = run(baemin());
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(got["rows"], c.unanswered);
  EXPECT_EQ(got["listed"], c.unanswered);
  expectBaeminRows(got, *shop);
  EXPECT_LE(std::stoi(eval("String(document.querySelectorAll('[data-index]').length)")), c.mountedAtMost);
  // Never the help block's "더보기", which leaves the screen.
  EXPECT_FALSE(sites_->saw("GET", "/qna"));
  EXPECT_NE(eval("location.pathname"), "/qna");
  expectOnlyReads();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaeminBusy,
    ::testing::Values(
        // Only the cards near the view are in the page; 10 more after a spinner.
        BusyBaemin{"Virtualised", {{"baemin.list", "virtual"}, {"baemin.loadMs", "150"}}, 240, 12},
        // 20 more per press of the list's own "더보기"; the help block's one leaves the page.
        BusyBaemin{"MoreButton", {{"baemin.list", "more"}, {"baemin.loadMs", "150"}}, 110, 1000},
        // The promotion layer comes back while the list loads; nothing loads behind it.
        BusyBaemin{"PopupsWhileLoading",
                   {{"baemin.list", "virtual"}, {"baemin.loadMs", "150"}, {"baemin.popups", "random"}},
                   90, 12},
        // A list of one: the card is the list item, not the page around it.
        BusyBaemin{"OneReview", {}, 1, 1000}),
    [](const auto& info) { return info.param.name; });

// Dashboards that lead to the review screen in other ways: the list is read whole from the
// after-login page all the same, and nothing else is pressed on the way (the widget's tab that
// shares the menu entry's label stays as it was).
TEST_F(PageScripts, BaeminFindsTheReviewScreenWhereverTheMenuPutsIt) {
  for (std::string menu : {"widget", "grouped"}) {
    SCOPED_TRACE(menu);
    sites_->set("baemin.menu@owner", menu);
    open(origin(sitehost::baeminSelf) + "/info");
    auto shop = json::parse(eval("JSON.stringify(window.__shops['100'].reviews.filter((r) => !r.answered))"));
    ASSERT_TRUE(shop && shop->size() == 23);
    if (menu == "widget") {
      // The menu entry starts below the fold, the widget's tab of the same label above it.
      EXPECT_EQ(eval("String(document.querySelector('aside a[href$=\"/reviews\"]').getBoundingClientRect().top >= 800)"),
                "true");
    }
    auto got = run(baemin());
    EXPECT_EQ(member(got, "error"), "") << got.dump();
    EXPECT_EQ(got["attempts"], 1);
    EXPECT_EQ(got["rows"], 23);
    EXPECT_EQ(got["listed"], 23);
    expectBaeminRows(got, *shop);
    EXPECT_EQ(eval("location.pathname"), "/shops/100/reviews");
    if (menu == "widget") {
      EXPECT_EQ(eval("window.__state.widget"), "reviews");
    }
  }
  expectOnlyReads();
}

TEST_F(PageScripts, BaeminOnTheSelectedTabNeedsNoTrustedClick) {
  open(origin(sitehost::baeminSelf) + "/shops/100/reviews?tab=noComment");
  // No watchers run here, so the script can succeed only if the selected tab spares it the trusted
  // click.
  auto got = run(baemin(), false);
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(got["selected"], true);
  EXPECT_EQ(got["reviews"].size(), 23u);
  EXPECT_EQ(eval("String(window.__vantoBaeminTab)"), "undefined");
}

TEST_F(PageScripts, BaeminWithNothingUnansweredReadsAnEmptyList) {
  open(origin(sitehost::baeminSelf) + "/shops/200/reviews");
  auto got = run(baemin());
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(got["tab"], 0);
  EXPECT_EQ(got["selected"], true);
  // No reviews is a successful reading: an empty array and no error, unlike the "no-list" of the
  // failures below.
  EXPECT_EQ(got["reviews"], json::Value::array());
}

// One row of either failure table. The name becomes part of the test's name, and store matters to
// the Coupang Eats cases alone.
struct Failure {
  std::string name;
  std::string_view host;  // where the page is
  std::string path;
  bool clicks;            // whether the agent makes trusted clicks
  std::string error;      // the script's answer
  std::string store = {};  // the Coupang Eats store shown
};
// Without this GoogleTest would print the bytes of the struct for a failing case.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class BaeminFailures : public PageScripts, public ::testing::WithParamInterface<Failure> {};

TEST_P(BaeminFailures, GiveTheirErrorAndNoReviews) {
  const auto& c = GetParam();
  open(origin(c.host) + c.path);
  auto got = run(baemin(), c.clicks);
  EXPECT_EQ(member(got, "error"), c.error);
  EXPECT_EQ(got["reviews"], json::Value::array());
  // This error is given after the third attempt; the successful reading above needed one.
  if (c.error == "no-list") {
    EXPECT_EQ(got["attempts"], 3);
  }
}

// The last argument names the cases after Failure::name, which GoogleTest needs to be unique and
// made of letters, digits or underscores. TabIgnoresScriptClicks opens shop 100, which can be read
// with watchers running, and fails for want of the trusted click.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaeminFailures,
    ::testing::Values(
        Failure{"LoginPage", sitehost::baeminLogin, "/login?returnUrl=%2Finfo", true, "login"},
        Failure{"NoReviewMenu", sitehost::baeminSelf, "/shops/400", true, "no-list"},
        Failure{"NoUnansweredTab", sitehost::baeminSelf, "/shops/300", true, "no-list"},
        Failure{"TabIgnoresScriptClicks", sitehost::baeminSelf, "/shops/100/reviews", false, "no-list"}),
    [](const auto& info) { return info.param.name; });

// ---- Coupang Eats ---------------------------------------------------------------------------

// The local calendar day `back` days before today, YYYY-MM-DD (the site dates its reviews so).
std::string daysBack(int back) {
  // Steps back in units of 86400 seconds: daysBack(2) subtracts 172800.
  std::time_t t = std::time(nullptr) - back * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// ---- several shops under one login ------------------------------------------------------------

class SeveralShops : public PageScripts {
protected:
  // Signs the page in as the several-shop login of the platform.
  void signIn(std::string_view platform, std::string_view domain) {
    nlohmann::json cookie = {{"name", std::string(testing::sessionCookie(platform))},
                             {"value", sites_->newSession(platform, "multi-owner")},
                             {"domain", "." + std::string(domain)},
                             {"path", "/"}};
    ASSERT_TRUE(browser::cdpCommand(ctx_, ws_, "Network.setCookie", cookie));
  }
  std::string shops(std::string_view platform) const {
    auto script = platform == "baemin" ? embedded::scripts_baemin_shops_js_text() : embedded::scripts_coupangeats_shops_js_text();
    return withOrigins(script, {{"baeminLogin", origin(sitehost::baeminLogin)}, {"coupangStore", origin(sitehost::coupangStore)}});
  }
  std::string reviews(std::string_view platform, const std::string& shop) const {
    auto script = platform == "baemin" ? embedded::scripts_baemin_reviews_js_text() : embedded::scripts_coupangeats_reviews_js_text();
    return withOrigins(script, {{"baeminLogin", origin(sitehost::baeminLogin)},
                                {"coupangStore", origin(sitehost::coupangStore)}, {"shop", shop}});
  }
  // Runs a script and prints how long it took (the figure beside a whole pass's time).
  json::Value timed(const std::string& what, const std::string& script, bool clicks = true) {
    auto start = std::chrono::steady_clock::now();
    auto got = run(script, clicks);
    std::printf("script time %s: %.1f s\n", what.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return got;
  }
  static std::vector<std::string> listed(const json::Value& got) {
    std::vector<std::string> out;
    for (const auto& s : got["shops"]) out.push_back(s["id"].get<std::string>() + " " + s["name"].get<std::string>());
    return out;
  }
};

// Every shop of the login listed from the review screen's choice, then each read on its own
// screen, chosen there as the owner does: one with nothing unanswered, one whose list fails.
TEST_F(SeveralShops, BaeminListsTheShopsAndReadsEachOnItsOwnScreen) {
  signIn("baemin", sitehost::baeminDomain);
  open(origin(sitehost::baeminSelf) + "/info");
  auto got = timed("baemin shops", shops("baemin"), false);
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(listed(got), (std::vector<std::string>{"14522306 페로라치킨 역삼점", "14522307 밤의떡볶이 역삼점",
                                                   "14601288 새벽김밥 역삼점"}));
  struct Want { std::string shop; std::size_t unanswered; std::string error; };
  for (const Want& w : {Want{"14522307", 0, ""}, Want{"14522306", 12, ""}, Want{"14601288", 0, "no-list"}}) {
    SCOPED_TRACE(w.shop);
    got = timed("baemin " + w.shop, reviews("baemin", w.shop));
    EXPECT_EQ(member(got, "error"), w.error);
    EXPECT_EQ(got["reviews"].size(), w.unanswered);
    EXPECT_NE(eval("location.pathname").find("/shops/" + w.shop + "/reviews"), std::string::npos);
    if (w.error.empty()) {
      EXPECT_EQ(got["listed"], w.unanswered);
    }
  }
  expectOnlyReads();
}

TEST_F(SeveralShops, CoupangListsTheStoresAndReadsEachStoresScreen) {
  signIn("coupangeats", sitehost::coupangDomain);
  open(origin(sitehost::coupangStore) + "/merchant/management");
  auto got = timed("coupangeats shops", shops("coupangeats"), false);
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(member(got, "from"), "api");
  EXPECT_EQ(listed(got), (std::vector<std::string>{"708561 페로라치킨 선릉점", "708577 페로라치킨 삼성점"}));
  struct Want { std::string store; std::size_t unanswered; };
  for (const Want& w : {Want{"708577", 3}, Want{"708561", 9}}) {
    SCOPED_TRACE(w.store);
    got = timed("coupangeats " + w.store, reviews("coupangeats", w.store));
    EXPECT_EQ(member(got, "error"), "");
    EXPECT_EQ(got["data"]["content"].size(), w.unanswered);
    EXPECT_EQ(got["rows"], got["listed"]);
    EXPECT_NE(eval("location.pathname").find("/reviews/" + w.store), std::string::npos);
  }
  expectOnlyReads();
}

TEST_F(PageScripts, CoupangReadsSixMonthsOverThreePages) {
  open(origin(sitehost::coupangStore) + "/merchant/management");
  auto got = run(coupang());
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(member(got, "popup"), "absent");
  EXPECT_EQ(eval("String(document.querySelector('.dialog-modal-wrapper'))"), "null");  // closed on the way
  EXPECT_EQ(got["pages"], 3);
  EXPECT_EQ(got["rows"], 13);  // the answered row and the repeated one count as rows read
  EXPECT_EQ(got["listed"], 13);
  ASSERT_TRUE(got["data"]["content"].is_array());
  const auto& rows = got["data"]["content"];

  struct Want {
    std::string order, author, count, comment, day, menu, receive;
    int rating;
  };
  const Want want[] = {
      {"0SVPS9", "김**", "3", "맛있어요 또 시킬게요", daysBack(0), "후라이드치킨 1마리", "배달", 5},
      {"1KQZ8T", "이**", "1", "양이 많아요 😀", daysBack(2), "양념치킨 1마리, 콜라 1.25L", "포장", 4},
      {"2MWX7R", "박**", "12", "배달이 너무 늦었어요", daysBack(5), "반반치킨", "배달", 1},
      // The review text follows its date on one line.
      {"3PLD2V", "최**", "2", "국물이 진하고 맛있어요", daysBack(9), "치즈볼 5개", "픽업", 5},
      // The order number is hidden from view; the answered row and the repeat of 3PLD2V on
      // page 2 are not read, nor is the row without stars.
      {"2606181234567", "강**", "4", "튀김옷이 눅눅했어요", daysBack(21), "후라이드치킨 1마리", "배달", 2},
      // A customer's "~" stays in the text.
      {"6UIO7P", "조**", "1", "최고예요~~", daysBack(33), "양념치킨 1마리", "배달", 5},
      {"7ASD8F", "윤**", "6", "소스가 맛있어요", daysBack(48), "간장치킨", "포장", 4},
      {"9LZX0C", "임**", "2", "그럭저럭", daysBack(75), "반반치킨", "배달", 3},
      {"A1B2C3", "한**", "9", "늘 맛있게 먹고 있어요", daysBack(120), "후라이드치킨 1마리", "배달", 5},
      {"D4E5F6", "오**", "1", "포장 깔끔해요", daysBack(170), "양념치킨 1마리", "포장", 4},
  };
  ASSERT_EQ(rows.size(), std::size(want)) << rows.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& w = want[i];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["orderReviewId"], w.order);
    EXPECT_EQ(r["orderNo"], w.order);
    EXPECT_EQ(r["customerName"], w.author);
    EXPECT_EQ(r["orderCount"], w.count);
    EXPECT_EQ(r["comment"], w.comment);
    EXPECT_EQ(r["createdAt"], w.day);
    EXPECT_EQ(r["menu"], w.menu);
    EXPECT_EQ(r["orderInfo"], (json::Value::array({json::Value{{"dishName", w.menu}}})));
    EXPECT_EQ(r["receive"], w.receive);
    EXPECT_EQ(r["rating"], w.rating);
    EXPECT_EQ(r["statusType"], "EXPOSE");
    EXPECT_EQ(r["replies"], json::Value::array());
    EXPECT_EQ(r["writableComment"], true);
  }
  expectOnlyReads();
}

// Busy and odd stores: every page read through "다음", rows read equal the rows listed.
struct BusyCoupang {
  std::string name;
  std::vector<std::pair<std::string, std::string>> switches;  // set for the account "owner"
  int listed;  // review rows over six months, answered ones too
  int pages;
};
void PrintTo(const BusyCoupang& b, std::ostream* os) { *os << b.name; }

class CoupangBusy : public PageScripts, public ::testing::WithParamInterface<BusyCoupang> {};

TEST_P(CoupangBusy, ReadsEveryPage) {
  const auto& c = GetParam();
  for (const auto& [key, value] : c.switches) sites_->set(key + "@owner", value);
  open(origin(sitehost::coupangStore) + "/merchant/management");
  auto store = json::parse(eval("JSON.stringify(window.__reviews)"));
  ASSERT_TRUE(store && store->is_array());

  auto got = run(coupang());
  EXPECT_EQ(member(got, "error"), "") << got.dump();
  EXPECT_EQ(got["rows"], c.listed);
  EXPECT_EQ(got["listed"], c.listed);
  EXPECT_EQ(got["pages"], c.pages);
  EXPECT_EQ(got["ended"], true);

  // Every unanswered review with stars, in order, every line of its text kept.
  std::vector<json::Value> want;
  for (const auto& r : *store)
    if (!r.value("answered", false) && r["rating"].get<int>() > 0) want.push_back(r);
  const auto& rows = got["data"]["content"];
  ASSERT_EQ(rows.size(), want.size()) << rows.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& r = rows[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.dump());
    std::string text = w["text"].get<std::string>();
    if (w.contains("lines")) {
      text.clear();
      for (const auto& line : w["lines"]) text += (text.empty() ? "" : "\n") + line.get<std::string>();
    }
    EXPECT_EQ(r["orderReviewId"], w["id"]);
    EXPECT_EQ(r["customerName"], w["name"]);
    EXPECT_EQ(r["orderCount"], std::to_string(w["count"].get<int>()));
    EXPECT_EQ(r["comment"], text);
    EXPECT_EQ(r["createdAt"], daysBack(w["back"].get<int>()));
    EXPECT_EQ(r["menu"], w["menu"]);
    EXPECT_EQ(r["receive"], w["receive"]);
    EXPECT_EQ(r["rating"], w["rating"]);
  }
  expectOnlyReads();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoupangBusy,
    ::testing::Values(
        // 13 pages where the pager shows 10 at a time; modals open at random moments.
        BusyCoupang{"MorePagesThanThePagerShowsWithPopups",
                    {{"coupangeats.store", "busy"}, {"coupangeats.reviews", "130"}, {"coupangeats.loadMs", "200"},
                     {"coupangeats.popups", "random"}},
                    130, 13},
        // One review on one page: its row is the card, not the page with its side menu.
        BusyCoupang{"OneReview", {{"coupangeats.store", "one"}}, 1, 1}),
    [](const auto& info) { return info.param.name; });

// Whether a read is partial, as the shop read decides it from the script's own counts: never
// for a list read to its end (a row repeated across pages is one review, and the site's total
// counts it on each page it shows on), always for one whose pages stopped coming.
struct CoupangExtent {
  std::string name;
  std::vector<std::pair<std::string, std::string>> switches;  // set for the account "owner"
  int rows, listed, repeated;
  bool partial;
};
void PrintTo(const CoupangExtent& e, std::ostream* os) { *os << e.name; }

class CoupangExtents : public PageScripts, public ::testing::WithParamInterface<CoupangExtent> {};

TEST_P(CoupangExtents, PartialOnlyWhenRowsAreMissing) {
  const auto& c = GetParam();
  for (const auto& [key, value] : c.switches) sites_->set(key + "@owner", value);
  open(origin(sitehost::coupangStore) + "/merchant/management");
  auto got = run(coupang());
  EXPECT_EQ(member(got, "error"), "") << got.dump();
  EXPECT_EQ(got["rows"], c.rows) << got.dump();
  EXPECT_EQ(got["listed"], c.listed);
  EXPECT_EQ(got["repeated"], c.repeated);
  auto extent = reading::review::ReadExtent("coupangeats", got.dump());
  ASSERT_TRUE(extent);
  EXPECT_EQ(extent->partial(), c.partial);
  // The unanswered reviews of the pages read, each once.
  std::set<std::string> orders;
  for (const auto& r : got["data"]["content"]) EXPECT_TRUE(orders.insert(r["orderReviewId"].get<std::string>()).second);
  EXPECT_EQ(orders.size(), c.partial ? 4u : 10u);
  expectOnlyReads();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoupangExtents,
    ::testing::Values(
        // Page 2 repeats a row of page 1 (as every read of this store does).
        CoupangExtent{"RowRepeatedAcrossPages", {}, 13, 13, 1, false},
        // A review arrives as page 2 loads: page 2 begins with page 1's last row, the total grows.
        CoupangExtent{"ReviewArrivingBetweenPageLoads", {{"coupangeats.arrival", "2"}}, 14, 14, 2, false},
        // Period options that are plain divisions, and the review entry in a collapsed menu group.
        CoupangExtent{"PlainPeriodOptionsThroughAnotherMenu",
                      {{"coupangeats.picker", "plain"}, {"coupangeats.nav", "grouped"}}, 13, 13, 1, false},
        // The pages after the first never come: 5 of 13 rows read.
        CoupangExtent{"PagesStopComing", {{"coupangeats.stuckAfter", "1"}}, 5, 13, 0, true}),
    [](const auto& info) { return info.param.name; });

class CoupangFailures : public PageScripts, public ::testing::WithParamInterface<Failure> {};

TEST_P(CoupangFailures, GiveTheirErrorAndNoRows) {
  const auto& c = GetParam();
  // Chosen before the page is opened, so that the page is served from this store.
  sites_->set("coupangeats.store", c.store);
  open(origin(c.host) + c.path);
  auto got = run(coupang(), c.clicks);
  EXPECT_EQ(member(got, "error"), c.error);
  EXPECT_EQ(got["data"]["content"], json::Value::array());
}

// The cases stop the script at different steps: signing in, reaching the review screen, finding
// the period controls, choosing six months, and reading a list. In PeriodListIgnoresScriptClicks
// no watcher runs, so the period list gets no trusted click.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoupangFailures,
    ::testing::Values(
        Failure{"LoginPage", sitehost::coupangStore, "/merchant/login", true, "login"},
        Failure{"NoReviewMenu", sitehost::coupangStore, "/merchant/management", true, "no-screen", "nomenu"},
        Failure{"NoPeriodControls", sitehost::coupangStore, "/merchant/management/reviews", true, "no-period",
                "closed"},
        Failure{"PeriodListIgnoresScriptClicks", sitehost::coupangStore, "/merchant/management", false, "no-six"},
        Failure{"NothingListed", sitehost::coupangStore, "/merchant/management", true, "no-list", "empty"},
        // The six-month choice never takes: the period stays at today.
        Failure{"SixMonthsNeverTakes", sitehost::coupangStore, "/merchant/management", true, "short-range", "short"}),
    [](const auto& info) { return info.param.name; });

// ---- Yogiyo -----------------------------------------------------------------------------------

// The Yogiyo pages call an owner API of the test's own.
class YogiyoScript : public PageScripts {
protected:
  // The order matters: the API needs the site's origin for its CORS header, and the site then
  // needs the API's address.
  void SetUp() override {
    PageScripts::SetUp();
    api_ = std::make_unique<OwnerApi>(origin(sitehost::yogiyoSite));
    sites_->set("yogiyo.api", api_->origin());
  }
  // Puts the token into the site's local storage as a login leaves it, opens `path` and waits
  // for the site's own reading.
  void openWithToken(const std::string& path, const std::string& token) {
    // Local storage belongs to an origin, so a page of the site has to be open before the token
    // can be stored.
    open(origin(sitehost::yogiyoSite) + "/login");
    nlohmann::json quoted = token;
    // clear() removes the token of the case before, as one browser serves the whole table. dump()
    // makes a script literal of the new one, and the final '' gives the evaluation a string
    // result.
    eval("localStorage.clear(); localStorage.setItem('accessToken', " + quoted.dump() + "); ''");
    open(origin(sitehost::yogiyoSite) + path);
    // Up to 100 rounds of 50 ms, about five seconds. A page still loading after that is not
    // reported here, and the caller goes on.
    for (int i = 0; i < 100 && eval("document.body.innerText").find("불러오는 중") != std::string::npos; ++i)
      std::this_thread::sleep_for(50ms);
  }
  // No watchers: the Yogiyo script works without trusted clicks.
  json::Value read() { return run(yogiyo(api_->origin()), false); }

  std::unique_ptr<OwnerApi> api_;
};

TEST_F(YogiyoScript, PagesThroughTheOwnerAPIWithThePagesToken) {
  const std::string token(OwnerApi::token);
  struct Case {
    std::string name;
    std::string path;
    std::string token;  // as the site keeps it in local storage
    bool vendorLookup;  // whether the script asked for the vendor list
    std::string shop = "";  // the vendor handed to the script
  };
  const Case cases[] = {
      {"store from the vendor list", "/reviews", token, true},
      {"store from the address", "/vendor/777/reviews", token, false},
      {"store from the query", "/reviews?Vendor_ID=777", token, false},
      {"token kept with its prefix", "/reviews", "Bearer " + token, true},
      // The vendor the agent asks for, wherever the page stands.
      {"store given", "/vendor/555/reviews", token, false, "777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openWithToken(c.path, c.token);
    auto before = api_->requests().size();
    auto got = run(withOrigins(embedded::scripts_yogiyo_reviews_js_text(), {{"yogiyoSite", origin(sitehost::yogiyoSite)},
                                                                            {"yogiyoApi", api_->origin()}, {"shop", c.shop}}),
                   false);
    EXPECT_EQ(member(got, "error"), "");
    EXPECT_EQ(got["storeId"], "777");
    ASSERT_TRUE(got["reviews"].is_array());
    ASSERT_EQ(got["reviews"].size(), std::size_t(OwnerApi::reviews));
    for (int i : {0, 49, 50, 56}) EXPECT_EQ(got["reviews"][i], OwnerApi::review(i));  // rows as the API gave them

    auto log = api_->requests();
    bool lookup = false;
    std::vector<std::string> pages;
    for (auto i = before; i < log.size(); ++i) {
      if (log[i].starts_with("GET /vendor/?")) lookup = true;
      if (log[i].starts_with("GET /vendor/777/reviews/v2/")) pages.push_back(log[i]);
    }
    EXPECT_EQ(lookup, c.vendorLookup);
    ASSERT_EQ(pages.size(), 2u);  // 50 rows, then 7
    EXPECT_NE(pages[0].find("&no_reply_only=true&page_size=50&page=0"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("&page=1"), std::string::npos) << pages[1];
  }
}

// The vendors of the login, as the owner API lists them to the site's page.
TEST_F(YogiyoScript, ListsTheContractedVendors) {
  openWithToken("/reviews", std::string(OwnerApi::token));
  auto shops = [&] {
    return run(withOrigins(embedded::scripts_yogiyo_shops_js_text(),
                           {{"yogiyoSite", origin(sitehost::yogiyoSite)}, {"yogiyoApi", api_->origin()}}),
               false);
  };
  auto got = shops();
  EXPECT_EQ(member(got, "error"), "");
  EXPECT_EQ(got["shops"], json::parse(R"([{"id":"777","name":""}])").value());
  openWithToken("/reviews", "stale-token");
  got = shops();
  EXPECT_EQ(member(got, "error"), "http-401");
  EXPECT_EQ(got["shops"], json::Value::array());
}

TEST_F(YogiyoScript, Failures) {
  const std::string token(OwnerApi::token);
  struct Case {
    std::string name;
    std::string path;
    std::string token;
    std::string error;
  };
  // A stale token shows as "no-store" when the store must first be looked up, and as "http-401"
  // when the address already names it. Vendor 778 passes the token check and gets the 404.
  const Case cases[] = {
      {"login page", "/login", token, "login"},
      {"vendor list refused", "/reviews", "stale-token", "no-store"},
      {"review page refused", "/vendor/777/reviews", "stale-token", "http-401"},
      {"unknown store", "/vendor/778/reviews", token, "http-404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openWithToken(c.path, c.token);
    auto got = read();
    EXPECT_EQ(member(got, "error"), c.error);
    EXPECT_EQ(got["reviews"], json::Value::array());
  }
}

}  // namespace
}  // namespace pelora
