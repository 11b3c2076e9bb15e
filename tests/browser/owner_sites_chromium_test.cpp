// The local owner sites as a browser meets them: distinct hosts on one server, told apart by
// the Host header, with every request logged.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "browser/cdp.h"
#include "support/chromium.h"
#include "support/sites/owner_sites.h"

namespace pelora::testing {
namespace {

using browser::cdpEvaluate;
using browser::cdpCommand;
using browser::cdpPageNavigate;

// Pages of this test only: the same path on two hosts, and a redirect between hosts.
void addProbePages(OwnerSites& s) {
  // Both hosts register the same path, so a right answer can only come from routing on the host.
  for (auto host : {sitehost::baeminSelf, sitehost::coupangStore})
    s.page("GET", host, "/probe/(\\w+)", [](SiteCall& c) {
      // The text carries the host and the captured word, so /probe/one on the first host reads
      // "self.baemin.test one". A script mounts it, so it shows up only after the page's scripts
      // have run.
      sendHtml(c, appPage("probe", "UI.mount(UI.h('p', {className: UI.cls('Probe', 'text')}, '" + c.host + " " +
                                       c.match[1].str() + "'));"));
    });
  s.page("GET", sitehost::baeminLogin, "/hop", [](SiteCall& c) {
    redirect(c, c.sites.origin(sitehost::baeminSelf) + "/probe/hopped");
  });
}
// A namespace-scope object: its constructor registers the pages during static initialization,
// before a test body calls OwnerSites::start().
const SitePages probePages(addProbePages);

TEST(OwnerSites, HostsAreToldApartAndEveryRequestIsLogged) {
  auto sites = OwnerSites::start();
  ASSERT_TRUE(sites) << sites.error().text();
  // The hosts are names under .test, which public DNS does not resolve, so the browser has to be
  // given the resolver rule at launch.
  auto chrome = Chromium::start({OwnerSites::resolverRule()});
  ASSERT_TRUE(chrome) << chrome.error().text();
  auto ws = (*chrome)->pageWS();
  ASSERT_TRUE(ws) << ws.error().text();
  // One deadline of 30 seconds covers all the visits together, not each of them.
  auto ctx = Context::background().withTimeout(std::chrono::seconds(30));

  // Navigates, then polls the page up to 50 times at 100 ms, about 5 seconds, until it has text. A
  // page that stays blank gives "", which the comparisons below then report.
  auto visit = [&](const std::string& url) {
    EXPECT_TRUE(cdpPageNavigate(ctx, *ws, url));
    std::string text;
    for (int i = 0; i < 50 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // An unfinished document yields "" and a failed evaluation leaves text empty, so both simply
      // lead to another try.
      auto r = cdpEvaluate(ctx, *ws, "document.readyState === 'complete' ? document.body.innerText : ''");
      if (r) text = *r;
    }
    return text;
  };
  EXPECT_EQ(visit((*sites)->origin(sitehost::baeminSelf) + "/probe/one"), "self.baemin.test one");
  // The query must not disturb the route match: the page still captures "two", and the log below
  // is searched for the path without "?x=1".
  EXPECT_EQ(visit((*sites)->origin(sitehost::coupangStore) + "/probe/two?x=1"), "store.coupangeats.test two");
  EXPECT_EQ(visit((*sites)->origin(sitehost::baeminLogin) + "/hop"), "self.baemin.test hopped");
  EXPECT_NE(visit((*sites)->origin(sitehost::coupangStore) + "/nowhere"), "");

  auto log = (*sites)->requests();
  // One matching entry is enough, so further requests the browser makes on its own do not upset
  // the checks.
  auto has = [&](std::string_view host, std::string_view path, int status) {
    for (const auto& r : log)
      if (r.method == "GET" && r.host == host && r.path == path && r.status == status) return true;
    return false;
  };
  EXPECT_TRUE(has(sitehost::baeminSelf, "/probe/one", 200));
  EXPECT_TRUE(has(sitehost::coupangStore, "/probe/two", 200));
  // The redirect is logged under the host that issued it, with its own 302, although the browser
  // ended up on the other host.
  EXPECT_TRUE(has(sitehost::baeminLogin, "/hop", 302));
  EXPECT_TRUE(has(sitehost::coupangStore, "/nowhere", 404));
  EXPECT_TRUE(has(sitehost::baeminSelf, std::string(runtimeScriptPath), 200));
  EXPECT_TRUE((*sites)->saw("GET", "/probe/two"));
  EXPECT_FALSE((*sites)->saw("POST", "/probe"));
}

TEST(OwnerSites, AccountsSessionsAndSwitches) {
  auto sites = OwnerSites::start();
  ASSERT_TRUE(sites) << sites.error().text();
  auto& s = **sites;
  s.addAccount("baemin", "owner", "pw \"1\"");
  // The flag tells a wrong password from an unknown account: it stays true for "pw" on baemin and
  // turns false for yogiyo, where no such owner was added.
  bool known = false;
  EXPECT_TRUE(s.checkAccount("baemin", "owner", "pw \"1\"", known));
  EXPECT_TRUE(known);
  EXPECT_FALSE(s.checkAccount("baemin", "owner", "pw", known));
  EXPECT_TRUE(known);
  EXPECT_FALSE(s.checkAccount("yogiyo", "owner", "pw \"1\"", known));
  EXPECT_FALSE(known);

  auto token = s.newSession("baemin", "owner");
  EXPECT_EQ(s.sessionAccount("baemin", token), "owner");
  // A token belongs to the platform it was issued for; elsewhere it names no account.
  EXPECT_EQ(s.sessionAccount("coupangeats", token), "");
  EXPECT_NE(s.newSession("baemin", "owner"), token);

  s.set("baemin.login", "captcha");
  EXPECT_EQ(s.get("baemin.login"), "captcha");
  EXPECT_EQ(s.get("coupangeats.login"), "");

  httplib::Request req;
  // "session" is the tail of "bm_session", so a lookup by substring would wrongly find xyz; the
  // whole cookie name has to match.
  req.headers.emplace("Cookie", "a=1; bm_session=xyz; b=2");
  EXPECT_EQ(OwnerSites::cookie(req, "bm_session"), "xyz");
  EXPECT_EQ(OwnerSites::cookie(req, "session"), "");
}

// ---- logins with several shops ------------------------------------------------------------------

// One set of sites and one browser for the several-shop tests; each test signs its own login in
// by the platform's session cookie (the logins themselves are tested with the login pages).
class SeveralShops : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto s = OwnerSites::start();
    ASSERT_TRUE(s) << s.error().text();
    sites_ = std::move(*s).release();
    auto chrome = Chromium::start({OwnerSites::resolverRule(), "--window-size=1280,900"});
    ASSERT_TRUE(chrome) << chrome.error().text();
    chrome_ = std::move(*chrome).release();
    auto page = chrome_->pageWS();
    ASSERT_TRUE(page) << page.error().text();
    page_ = new browser::cdpPage(*page);
  }
  static void TearDownTestSuite() {
    delete page_;
    delete chrome_;
    delete sites_;
  }
  void SetUp() override {
    ASSERT_NE(page_, nullptr);
    ctx_ = Context::background().withTimeout(std::chrono::seconds(90));
  }

  OwnerSites& sites() { return *sites_; }

  std::string eval(const std::string& expr) {
    auto r = cdpEvaluate(ctx_, *page_, expr);
    return r ? *r : "";
  }
  std::string awaitEval(const std::string& expr) {
    auto r = browser::cdpEvaluateAwaitMax(ctx_, *page_, expr, std::chrono::seconds(20), true);
    return r ? *r : "";
  }
  // Polls the expression until it gives something other than "", false and null.
  std::string waitFor(const std::string& expr, int seconds = 10) {
    for (int i = 0; i < seconds * 20; ++i) {
      std::string v = eval(expr);
      if (!v.empty() && v != "false" && v != "null") return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "never true: " << expr;
    return "";
  }
  nlohmann::json evalJson(const std::string& expr) {
    auto v = nlohmann::json::parse(eval("JSON.stringify(" + expr + ")"), nullptr, false);
    return v;
  }
  // Opens the address and waits for its page (not the one before, which may have the same address).
  void open(const std::string& url) {
    eval("window.__left = true");
    ASSERT_TRUE(cdpPageNavigate(ctx_, *page_, url));
    waitFor("!window.__left && document.readyState === 'complete' && location.href.startsWith('http')");
  }
  // Signs the account in with the platform's session cookie on its registrable domain.
  void signIn(std::string_view platform, std::string_view domain, const std::string& account) {
    sites().addAccount(platform, account, "pw");
    nlohmann::json cookie = {{"name", std::string(sessionCookie(platform))},
                             {"value", sites().newSession(platform, account)},
                             {"domain", "." + std::string(domain)},
                             {"path", "/"}};
    // A command has two seconds; a Chromium on a busy machine may need another try.
    Status set = fail("not tried");
    for (int i = 0; i < 5 && !set; ++i) set = cdpCommand(ctx_, *page_, "Network.setCookie", cookie);
    ASSERT_TRUE(set) << platform << ": " << set.error().text();
  }
  // A real click at the middle of the first element the expression finds, once it is scrolled
  // into view and a frame has been drawn (input lands where the last frame put things).
  void click(const std::string& element) {
    waitFor("(() => { const e = " + element + "; if (!e) return false; e.scrollIntoView({block: 'center'}); return true; })()");
    awaitEval("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))");
    std::string at = eval("(() => { const r = (" + element +
                          ").getBoundingClientRect(); return JSON.stringify({x: r.x + r.width / 2, y: r.y + r.height / 2}); })()");
    auto p = nlohmann::json::parse(at, nullptr, false);
    ASSERT_TRUE(p.is_object()) << element;
    for (const char* type : {"mousePressed", "mouseReleased"})
      ASSERT_TRUE(cdpCommand(ctx_, *page_, "Input.dispatchMouseEvent",
                             {{"type", type}, {"x", p["x"]}, {"y", p["y"]}, {"button", "left"}, {"clickCount", 1}}));
  }
  void type(const std::string& text) {
    ASSERT_TRUE(cdpCommand(ctx_, *page_, "Input.insertText", {{"text", text}}));
  }
  // The text of the first element holding `words`, found by XPath ("" when none).
  static std::string byText(std::string_view tag, std::string_view words) {
    return "document.evaluate(\"//" + std::string(tag) + "[contains(normalize-space(.), '" + std::string(words) +
           "')]\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue";
  }
  std::size_t count(std::string_view method, std::string_view host, std::string_view path) {
    auto log = sites().requests();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const SiteRequest& r) {
      return r.method == method && r.host == host && r.path == path;
    }));
  }

  static inline OwnerSites* sites_ = nullptr;
  static inline Chromium* chrome_ = nullptr;
  static inline browser::cdpPage* page_ = nullptr;
  Context ctx_ = Context::background();
};

constexpr std::string_view baeminCards =
    "[...document.querySelectorAll('[data-index]')].map((c) => /리뷰번호\\s*(\\d{16})/.exec(c.innerText)[1])";

TEST_F(SeveralShops, BaeminListsTheShopsThroughThePageAndEveryShopHasItsOwnScreen) {
  signIn("baemin", sitehost::baeminDomain, "multi-bm-list");
  sites().clearRequests();
  open(sites().origin(sitehost::baeminSelf) + "/shops/14522306/reviews");
  waitFor("document.querySelectorAll('select option').length === 3 && document.body.innerText.includes('미답변(')");
  auto options = evalJson("[...document.querySelectorAll('select option')].map((o) => [o.value, o.textContent, o.selected])");
  EXPECT_EQ(options, nlohmann::json::parse(R"([["14522306","[음식배달] 페로라치킨 역삼점 / 치킨 14522306",true],
    ["14522307","[음식배달] 밤의떡볶이 역삼점 / 분식 14522307",false],
    ["14601288","[포장주문] 새벽김밥 역삼점 / 김밥 14601288",false]])"));
  // The shop list took the profile and two pages of the search, all from inside the page.
  EXPECT_EQ(count("GET", sitehost::baeminSelfApi, "/v1/session/profile"), 1u);
  EXPECT_EQ(count("GET", sitehost::baeminSelfApi, "/v4/store/shops/search"), 2u);
  bool secondPage = false;
  for (const auto& r : sites().requests())
    if (r.path == "/v4/store/shops/search" && r.query.find("lastOffsetId=14522307") != std::string::npos) secondPage = true;
  EXPECT_TRUE(secondPage);
  EXPECT_NE(eval("document.body.innerText").find("미답변(12)"), std::string::npos);

  struct Case {
    std::string shop;
    std::string shows;  // what the screen says
    bool listed;        // whether it lists reviews
  };
  std::set<std::string> numbers;
  std::size_t cards = 0;
  for (const auto& c : std::vector<Case>{{"14601288", "리뷰를 불러오지 못했어요.", false},
                                         {"14522307", "미답변(0)", true},
                                         {"14522306", "미답변(12)", true}}) {
    SCOPED_TRACE(c.shop);
    // The owner's choice in the <select> moves the app to the shop's own review screen.
    eval("(() => { const s = document.querySelector('select'); s.value = '" + c.shop +
         "'; s.dispatchEvent(new Event('change', {bubbles: true})); })()");
    waitFor("location.pathname === '/shops/" + c.shop + "/reviews' && document.body.innerText.includes('" + c.shows + "')");
    EXPECT_EQ(eval("document.querySelector('select').value"), c.shop);
    auto ids = evalJson(std::string(baeminCards));
    EXPECT_EQ(ids.empty(), !c.listed);
    for (const auto& id : ids) numbers.insert(id.get<std::string>());
    cards += ids.size();
  }
  EXPECT_EQ(numbers.size(), cards) << "a review number repeats between shops";
  EXPECT_GT(cards, 8u);
  // The failing shop's list call answered an error; the others' did not.
  auto log = sites().requests();
  for (const auto& r : log) {
    if (r.method != "GET" || r.host != sitehost::baeminSelfApi || !r.path.starts_with("/v1/review/shops/")) continue;
    EXPECT_EQ(r.status, r.path.find("14601288") != std::string::npos ? 500 : 200) << r.path;
  }
  // Once it works again its five unanswered reviews show after "다시 시도".
  eval("(() => { const s = document.querySelector('select'); s.value = '14601288'; "
       "s.dispatchEvent(new Event('change', {bubbles: true})); })()");
  waitFor(byText("button", "다시 시도"));
  sites().set("baemin.failShop@multi-bm-list", "none");
  eval(byText("button", "다시 시도") + ".click()");
  waitFor("document.body.innerText.includes('미답변(5)')");
}

TEST_F(SeveralShops, BaeminCallsFromOutsideThePageAndOneShopLoginsStayAsTheyWere) {
  // Without the page's signature, or without the session, the API refuses.
  httplib::Client api("127.0.0.1", sites().port());
  auto token = sites().newSession("baemin", "multi-bm-outside");
  httplib::Headers cookie = {{"Host", std::string(sitehost::baeminSelfApi)}, {"Cookie", "bm_session=" + token}};
  auto unsigned_ = api.Get("/v1/session/profile", cookie);
  ASSERT_TRUE(unsigned_);
  EXPECT_EQ(unsigned_->status, 403);
  auto anonymous = api.Get("/v1/session/profile", {{"Host", std::string(sitehost::baeminSelfApi)}});
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  // A one-shop login: no shop choice on its screen; its shop search names its one shop.
  signIn("baemin", sitehost::baeminDomain, "one-shop-owner");
  open(sites().origin(sitehost::baeminSelf) + "/shops/100/reviews");
  waitFor("document.body.innerText.includes('미답변(23)')");
  EXPECT_EQ(eval("String(document.querySelectorAll('select').length)"), "0");
  std::string shops = awaitEval(R"((async () => {
    const get = async (path) => (await fetch(window.__site.api + path, { credentials: 'include',
      headers: { 'X-Self-Signature': UI.sign(path) } })).json();
    const owner = (await get('/v1/session/profile')).data.shopOwnerNumber;
    return JSON.stringify(await get('/v4/store/shops/search?shopOwnerNo=' + owner + '&lastOffsetId=&pageSize=50'));
  })())");
  auto list = nlohmann::json::parse(shops, nullptr, false);
  ASSERT_TRUE(list.is_object()) << shops;
  EXPECT_EQ(list["hasNext"], false);
  ASSERT_EQ(list["contents"].size(), 1u);
  EXPECT_EQ(list["contents"][0]["shopNo"], 100);
}

TEST_F(SeveralShops, BaeminShopsComeAndGoWithTheAccount) {
  signIn("baemin", sitehost::baeminDomain, "multi-bm-change");
  auto options = [&] {
    waitFor("document.querySelectorAll('select option').length > 0");
    return evalJson("[...document.querySelectorAll('select option')].map((o) => o.value)");
  };
  // Two shops at first: one page of the search; the third shop's screen is no shop of this login.
  sites().set("baemin.shops@multi-bm-change", "14522306,14522307");
  open(sites().origin(sitehost::baeminSelf) + "/shops/14601288/reviews");
  EXPECT_EQ(options(), nlohmann::json::parse(R"(["14522306","14522307"])"));
  waitFor("document.body.innerText.includes('가게 정보를 찾을 수 없습니다.')");
  // The third comes with the next visit, and the first may go.
  sites().set("baemin.shops@multi-bm-change", "14522307,14601288");
  open(sites().origin(sitehost::baeminSelf) + "/shops/14522307/reviews");
  EXPECT_EQ(options(), nlohmann::json::parse(R"(["14522307","14601288"])"));
  waitFor("document.body.innerText.includes('미답변(0)')");
}

TEST_F(SeveralShops, BaeminReplyGoesToItsShopAndShowsOnItsScreenOnly) {
  signIn("baemin", sitehost::baeminDomain, "multi-bm-reply");
  open(sites().origin(sitehost::baeminSelf) + "/shops/14522306/reviews");
  waitFor("document.body.innerText.includes('미답변(12)')");
  eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");  // the notice
  std::string id = eval(std::string(baeminCards) + "[0]");
  ASSERT_EQ(id.size(), 16u);
  click(byText("button", "사장님 댓글 등록하기"));
  waitFor("document.querySelector('textarea.TextArea_b_qmgb_2c')");
  eval("document.querySelector('textarea.TextArea_b_qmgb_2c').focus()");
  type("찾아주셔서 감사합니다");
  waitFor("window.__state.draft.endsWith('님, 찾아주셔서 감사합니다') && "
          "!document.querySelector('.CommentEditor-module__box___t4Ve [data-atelier-component=Flex] button:last-child').disabled");
  click("document.querySelector('.CommentEditor-module__box___t4Ve [data-atelier-component=Flex] button:last-child')");
  waitFor("document.body.innerText.includes('찾아주셔서 감사합니다') && !document.querySelector('textarea.TextArea_b_qmgb_2c')");
  EXPECT_EQ(sites().postCount("baemin", id), 1u);
  EXPECT_EQ(sites().replyShop("baemin", id), "14522306");

  // The shop's screen shows it from then on, another shop's does not.
  open(sites().origin(sitehost::baeminSelf) + "/shops/14522306/reviews");
  waitFor("document.body.innerText.includes('미답변(11)')");
  EXPECT_NE(eval("document.body.innerText").find("님, 찾아주셔서 감사합니다"), std::string::npos);
  eval("(() => { const s = document.querySelector('select'); s.value = '14522307'; "
       "s.dispatchEvent(new Event('change', {bubbles: true})); })()");
  waitFor("document.body.innerText.includes('미답변(0)')");
  EXPECT_EQ(eval("document.body.innerText").find("찾아주셔서 감사합니다"), std::string::npos);

  // Through another shop's call the review is not found; an answered one is refused.
  std::string other = awaitEval(R"((async () => {
    const post = async (shop, reviewId) => {
      const body = JSON.stringify({ contents: '감사합니다', reviewId, shopNo: shop });
      const res = await fetch(window.__site.api + '/v1/review/shops/' + shop + '/reviews/comments', { method: 'POST',
        credentials: 'include', headers: { 'Content-Type': 'application/json', 'X-Self-Signature': UI.sign(body) }, body });
      return res.status + ' ' + (await res.json()).code;
    };
    return (await post('14522307', ')" + id + R"(')) + ',' + (await post('14522306', ')" + id + R"('));
  })())");
  EXPECT_EQ(other, "400 NOT_FOUND,409 ALREADY_EXIST");
  EXPECT_EQ(sites().postCount("baemin", id), 1u);
}

TEST_F(SeveralShops, CoupangEatsListsItsStoresAndSearchesEachOnItsOwnScreen) {
  signIn("coupangeats", sitehost::coupangDomain, "multi-ce");
  std::string store = sites().origin(sitehost::coupangStore);
  open(store + "/merchant/management/reviews");
  // The screen without a store moves to the first store's.
  waitFor("location.pathname === '/merchant/management/reviews/708561' && document.body.innerText.includes('조회')");
  auto stores = nlohmann::json::parse(awaitEval("fetch('/api/v1/merchant/web/stores', {credentials: 'include'}).then((r) => r.text())"),
                                      nullptr, false);
  ASSERT_TRUE(stores.is_object());
  EXPECT_EQ(stores["code"], "SUCCESS");
  ASSERT_EQ(stores["data"].size(), 2u);
  EXPECT_EQ(stores["data"][0]["id"], 708561);
  EXPECT_EQ(stores["data"][1]["name"], "페로라치킨 삼성점");
  EXPECT_NE(eval("document.body.innerText").find("페로라치킨 선릉점(708561)"), std::string::npos);

  // Six months of each store: its own rows, its own total; the second store's late modal.
  struct Case {
    std::string id;
    std::string total;
    std::string prefix;  // of its review numbers
  };
  for (const auto& c : std::vector<Case>{{"708561", "총 14건", "6T"}, {"708577", "총 6건", "7K"}}) {
    SCOPED_TRACE(c.id);
    if (c.id != "708561") {
      eval("document.querySelector('[class^=StoreSelect__trigger]').click()");
      eval("[...document.querySelectorAll('[class^=StoreSelect__item]')].find((e) => e.textContent.includes('" + c.id +
           "')).click()");
      waitFor("location.pathname === '/merchant/management/reviews/" + c.id + "' && document.body.innerText.includes('조회')");
    }
    // The notices first: the screen's own, and on the second store one more that comes late.
    waitFor("document.querySelector('.dialog-modal-wrapper__body--close-button')");
    eval("document.querySelector('.dialog-modal-wrapper__body--close-button').click()");
    if (c.id == "708577") {
      waitFor("document.querySelector('[data-testid=\"Dialog__CloseButton\"]')", 5);
      eval("document.querySelector('[data-testid=\"Dialog__CloseButton\"]').click()");
    }
    click("document.querySelector('[class^=PeriodSelect__trigger]')");
    click(byText("li", "6개월"));
    click(byText("button", "조회"));
    waitFor("document.body.innerText.includes('" + c.total + "')");
    auto ids = evalJson("[...document.querySelectorAll('tr')].map((r) => (/([0-9A-Z]{6})ㆍ/.exec(r.innerText) || [])[1]).filter(Boolean)");
    ASSERT_EQ(ids.size(), 5u);
    for (const auto& id : ids) EXPECT_TRUE(id.get<std::string>().starts_with(c.prefix)) << id;
  }
  // A search answer names its store; rows of the first store go through its call only.
  std::string said = awaitEval(R"((async () => {
    const get = async (id) => (await fetch('/api/v1/merchant/reviews/search?storeId=' + id +
      '&dateFrom=2000-01-01&dateTo=2100-01-01&pageNumber=3&pageSize=5', { credentials: 'include' })).json();
    const a = await get(708561), b = await get(708577), c = await get(771234);
    const post = async (storeId, orderReviewId) => {
      const body = JSON.stringify({ storeId, orderReviewId, comment: '감사합니다' });
      const res = await fetch('/api/v1/merchant/reviews/reply', { method: 'POST', credentials: 'include',
        headers: { 'Content-Type': 'application/json', 'X-Eats-Signature': UI.sign(body) }, body });
      return (await res.json()).code;
    };
    return JSON.stringify({ a: [a.data.storeId, a.data.total, a.data.content.length, a.data.content.every((r) => r.storeId === 708561)],
      b: [b.data.storeId, b.data.total, b.data.content.length], c: c.code,
      wrong: await post(708577, a.data.content[0].orderReviewId), right: await post(708561, a.data.content[0].orderReviewId),
      id: a.data.content[0].orderReviewId });
  })())");
  auto v = nlohmann::json::parse(said, nullptr, false);
  ASSERT_TRUE(v.is_object()) << said;
  EXPECT_EQ(v["a"], nlohmann::json::parse("[708561, 14, 4, true]"));
  EXPECT_EQ(v["b"], nlohmann::json::parse("[708577, 6, 0]"));
  EXPECT_EQ(v["c"], "40300");
  EXPECT_EQ(v["wrong"], "40400");
  EXPECT_EQ(v["right"], "SUCCESS");
  EXPECT_EQ(sites().replyShop("coupangeats", v["id"].get<std::string>()), "708561");
}

TEST_F(SeveralShops, CoupangEatsReplyThroughTheSecondStoresScreen) {
  signIn("coupangeats", sitehost::coupangDomain, "multi-ce-reply");
  std::string store = sites().origin(sitehost::coupangStore);
  open(store + "/merchant/management/reviews/708577");
  waitFor("document.body.innerText.includes('조회')");
  waitFor("document.querySelector('.dialog-modal-wrapper__body--close-button')");
  eval("document.querySelector('.dialog-modal-wrapper__body--close-button').click()");
  waitFor("document.querySelector('[data-testid=\"Dialog__CloseButton\"]')", 5);
  eval("document.querySelector('[data-testid=\"Dialog__CloseButton\"]').click()");
  click("document.querySelector('[class^=PeriodSelect__trigger]')");
  click(byText("li", "6개월"));
  click(byText("button", "조회"));
  waitFor("document.body.innerText.includes('총 6건')");
  std::string id = eval("(/([0-9A-Z]{6})ㆍ/.exec(" + byText("tr", "사장님 댓글 등록하기") + ".innerText) || [])[1]");
  ASSERT_TRUE(id.starts_with("7K")) << id;
  click(byText("button", "사장님 댓글 등록하기"));
  waitFor("document.querySelector('textarea[name=review]')");
  eval("document.querySelector('textarea[name=review]').focus()");
  type("삼성점을 찾아주셔서 감사합니다");
  click("document.querySelector('textarea[name=review]').closest('td').lastElementChild");
  waitFor("!document.querySelector('textarea[name=review]') && document.body.innerText.includes('삼성점을 찾아주셔서')");
  EXPECT_EQ(sites().replyShop("coupangeats", id), "708577");
  // Shown on that store's screen only.
  for (const auto& [path, shown] : std::vector<std::pair<std::string, bool>>{{"708577", true}, {"708561", false}}) {
    std::string rows = awaitEval("fetch('/api/v1/merchant/reviews/search?storeId=" + path +
                                 "&dateFrom=2000-01-01&dateTo=2100-01-01&pageNumber=1&pageSize=50', {credentials: 'include'})"
                                 ".then((r) => r.text())");
    EXPECT_EQ(rows.find("삼성점을 찾아주셔서") != std::string::npos, shown) << path;
  }
}

TEST_F(SeveralShops, YogiyoVendorsThroughTheOwnerAPIAndTheSitesStoreSelector) {
  sites().addAccount("yogiyo", "multi@yogiyo.test", "pw");
  httplib::Client api("127.0.0.1", sites().port());
  auto login = api.Post("/login/", R"({"username":"multi@yogiyo.test","password":"pw"})", "application/json");
  ASSERT_TRUE(login);
  std::string token = nlohmann::json::parse(login->body)["access_token"];
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto vendors = api.Get("/vendor/?is_contracted=1", auth);
  ASSERT_TRUE(vendors);
  auto list = nlohmann::json::parse(vendors->body);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], 550101);
  EXPECT_EQ(list[1]["name"], list[0]["name"]);  // two vendors of one name, told apart by ID
  EXPECT_EQ(list[2]["id"], 550103);

  // Each vendor's unanswered reviews, page by page; a vendor of another login is refused.
  auto unanswered = [&](std::string_view vendor) {
    std::set<long long> ids;
    for (int page = 0; page < 5; ++page) {
      auto r = api.Get("/vendor/" + std::string(vendor) + "/reviews/v2/?create_from=2000-01-01&create_to=2100-01-01"
                       "&no_reply_only=true&page_size=50&page=" + std::to_string(page), auth);
      if (!r || r->status != 200) return std::set<long long>{-1};
      auto body = nlohmann::json::parse(r->body);
      for (const auto& row : body["reviews"]) ids.insert(row["id"].get<long long>());
      if (body["next"].is_null()) break;
    }
    return ids;
  };
  auto a = unanswered("550101"), b = unanswered("550102"), c = unanswered("550103");
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(b.size(), 62u);
  EXPECT_EQ(c.size(), 0u);
  for (auto id : a) EXPECT_FALSE(b.contains(id));
  auto foreign = api.Get("/vendor/1234/reviews/v2/?page=0", auth);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  sites().set("yogiyo.failShop", "550103");
  EXPECT_EQ(unanswered("550103"), std::set<long long>{-1});
  sites().set("yogiyo.failShop", "");

  // A reply goes through its own vendor only.
  std::string id = std::to_string(*a.begin());
  auto wrong = api.Post("/vendor/550102/reviews/" + id + "/reply/", auth, R"({"comment":"감사합니다"})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 404);
  auto right = api.Post("/vendor/550101/reviews/" + id + "/reply/", auth, R"({"comment":"본점을 찾아주셔서 감사합니다"})",
                        "application/json");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 201);
  EXPECT_EQ(sites().replyShop("yogiyo", id), "550101");
  EXPECT_EQ(unanswered("550101").size(), 8u);

  // The site: its selector opens on the vendor of the cookie, and a choice moves the cookie.
  std::string site = sites().origin(sitehost::yogiyoSite);
  open(site + "/login");
  eval("localStorage.setItem('accessToken', " + nlohmann::json(token).dump() + "); document.cookie = 'VMS_SELECTED_VENDOR=550103; path=/'");
  open(site + "/reviews");
  waitFor("document.body.innerText.includes('미답변 (0)')");
  EXPECT_NE(eval("document.querySelector('[aria-haspopup=listbox]').innerText").find("ID. 550103"), std::string::npos);
  eval("document.querySelector('[aria-haspopup=listbox]').click()");
  auto items = evalJson("[...document.querySelectorAll('[role=option]')].map((o) => o.innerText.replace(/\\s+/g, ' '))");
  EXPECT_EQ(items, nlohmann::json::parse(R"(["한식당 본점 ID. 550101","한식당 본점 ID. 550102","국밥집 선릉점 ID. 550103"])"));
  eval("[...document.querySelectorAll('[role=option]')].find((o) => o.innerText.includes('ID. 550101')).click()");
  waitFor("document.body.innerText.includes('미답변 (8)')");
  EXPECT_EQ(eval("document.cookie"), "VMS_SELECTED_VENDOR=550101");
  EXPECT_NE(eval("document.body.innerText").find("본점을 찾아주셔서 감사합니다"), std::string::npos);
  eval("document.querySelector('[aria-haspopup=listbox]').click()");
  eval("[...document.querySelectorAll('[role=option]')].find((o) => o.innerText.includes('ID. 550102')).click()");
  waitFor("document.body.innerText.includes('미답변 (62)')");
  EXPECT_EQ(eval("document.body.innerText").find("본점을 찾아주셔서 감사합니다"), std::string::npos);
  // The site's own reply on this vendor's card goes to this vendor.
  std::string card = eval("document.querySelector('[data-review-id]:has(button)').dataset.reviewId");
  ASSERT_FALSE(card.empty());
  eval("[...document.querySelector('[data-review-id=\"" + card + "\"]').querySelectorAll('button')].find((b) => b.textContent === '댓글쓰기').click()");
  waitFor("document.querySelector('textarea[maxlength=\"1000\"]')");
  eval("document.querySelector('textarea[maxlength=\"1000\"]').focus()");
  type("두 번째 가게도 감사합니다");
  eval("[...document.querySelectorAll('button')].find((b) => b.textContent === '등록').click()");
  waitFor("document.body.innerText.includes('미답변 (61)') || document.querySelector('[data-review-id=\"" + card + "\"]').innerText.includes('사장님 댓글')");
  EXPECT_EQ(sites().reply("yogiyo", card), "두 번째 가게도 감사합니다");
  EXPECT_EQ(sites().replyShop("yogiyo", card), "550102");
  // The address picks the vendor too.
  open(site + "/vendor/550101/reviews");
  waitFor("document.body.innerText.includes('미답변 (8)')");
}

}  // namespace
}  // namespace pelora::testing
