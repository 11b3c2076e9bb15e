// Trusted clicks in a real headless Chromium, on fixture pages whose controls count only
// events that the browser marks as trusted (real input, not script-made).
#include <gtest/gtest.h>

#include <thread>

#include "browser/cdp.h"
#include "browser/clicks.h"
#include "browser/login_chrome.h"
#include "core/json.h"
#include "support/chromium.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using testing::Chromium;

// Listeners shared by the fixtures: every click, key and mouse-down is logged as
// "<what>:<element id>:<trusted>".
constexpr std::string_view recorder = R"JS(
  window.__log = [];
  const note = (what, e) => window.__log.push(what + ':' + ((e.currentTarget && e.currentTarget.id) || '') + ':' + e.isTrusted);
  for (const el of document.querySelectorAll('[data-watch]')) el.addEventListener('click', e => note('click', e));
  document.addEventListener('mousedown', e => window.__log.push('mousedown:' + e.isTrusted));
  document.addEventListener('keydown', e => window.__log.push('keydown:' + e.key + ':' + e.keyCode + ':' + e.isTrusted));
  document.addEventListener('keyup', e => window.__log.push('keyup:' + e.key + ':' + e.keyCode + ':' + e.isTrusted));
  ''
)JS";

class ClicksChromium : public ::testing::Test {
protected:
  void SetUp() override {
    auto c = Chromium::start();
    ASSERT_TRUE(c) << c.error().text();
    chrome_ = std::move(*c);
    auto page = chrome_->pageWS();
    ASSERT_TRUE(page) << page.error().text();
    ws_ = *page;
  }

  // Puts `html` into the page and starts the recorder.
  void page(const std::string& html) {
    nlohmann::json body = html;
    auto r = cdpEvaluate(ctx_, ws_,
                         "document.body.style.margin = '0'; document.body.innerHTML = " + body.dump() + "; ''");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(cdpEvaluate(ctx_, ws_, recorder));
  }
  std::string eval(const std::string& expr) {
    auto r = cdpEvaluate(ctx_, ws_, expr);
    EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().text());
    return r ? *r : "";
  }
  std::vector<std::string> log() {
    auto doc = json::parse(eval("JSON.stringify(window.__log)"));
    if (!doc || !doc->is_array()) return {};
    return doc->get<std::vector<std::string>>();
  }
  // The centre of an element, as the point scripts measure it.
  clickPoint centre(const std::string& id) {
    clickPoint p;
    auto doc = json::parse(eval("(() => { const r = document.getElementById('" + id +
                                "').getBoundingClientRect(); return JSON.stringify({ok: true, x: r.left + r.width / 2, "
                                "y: r.top + r.height / 2}); })()"));
    if (doc) parsePoint(doc->dump(), p);
    return p;
  }

  Context ctx_ = Context::background();
  std::unique_ptr<Chromium> chrome_;
  cdpPage ws_;
  LoginChrome login_{ChromeProcessOps{}};  // no process listing: nothing to raise
};

TEST_F(ClicksChromium, BaeminTabWithTheShortestCountIsClickedForReal) {
  page(R"(<div style="padding:40px">
      <button data-watch id="all" style="width:120px;height:40px">전체(20)</button>
      <button data-watch id="t12" style="width:120px;height:40px">미답변 (12)</button>
      <button data-watch id="t12b" style="width:120px;height:40px">미답변(12)</button>
      <div data-watch role="tab" id="t3" style="width:120px;height:40px;margin-top:200px">미답변(3)</div>
    </div>)");
  // Without the flag there is nothing to click.
  clickPoint p;
  EXPECT_FALSE(readBaeminTabPoint(ctx_, ws_, p));
  EXPECT_FALSE(clickBaeminTab(ctx_, ws_));

  // A script-made click does not count on this page.
  eval("document.getElementById('t3').click(); ''");
  EXPECT_EQ(log(), std::vector<std::string>{"click:t3:false"});
  eval("window.__log = []; window.__vantoBaeminTab = 1; ''");

  ASSERT_TRUE(readBaeminTabPoint(ctx_, ws_, p));
  clickPoint want = centre("t3");
  EXPECT_DOUBLE_EQ(p.x, want.x);
  EXPECT_DOUBLE_EQ(p.y, want.y);

  ASSERT_TRUE(clickBaeminTab(ctx_, ws_));
  EXPECT_EQ(log(), (std::vector<std::string>{"mousedown:true", "click:t3:true"}));
  EXPECT_EQ(eval("String(window.__vantoBaeminTab)"), "0");
  EXPECT_FALSE(clickBaeminTab(ctx_, ws_));  // lowered: nothing more until the page asks again

  // The chosen tab without a usable box: nothing to click.
  eval("document.getElementById('t3').style.width = '1px'; window.__vantoBaeminTab = 1; ''");
  EXPECT_FALSE(readBaeminTabPoint(ctx_, ws_, p));
}

TEST_F(ClicksChromium, BaeminTabEqualLabelsTakeTheFirstAndMovesFollowTheSecondReading) {
  page(R"(<button data-watch id="a" style="position:absolute;left:20px;top:20px;width:100px;height:30px">미답변(5)</button>
          <button data-watch id="b" style="position:absolute;left:20px;top:80px;width:100px;height:30px">미답변(5)</button>)");
  eval("window.__vantoBaeminTab = 1; ''");
  clickPoint p;
  ASSERT_TRUE(readBaeminTabPoint(ctx_, ws_, p));
  EXPECT_DOUBLE_EQ(p.y, centre("a").y);

  // The tab moves between the two readings: the click goes where the second reading found it.
  eval(R"(window.__reads = 0; window.__flag = 1;
      Object.defineProperty(window, '__vantoBaeminTab', {configurable: true,
        get() { if (++window.__reads === 2) document.getElementById('a').style.top = '300px'; return window.__flag; },
        set(v) { window.__flag = v; }});
      document.getElementById('b').remove(); '')");
  ASSERT_TRUE(clickBaeminTab(ctx_, ws_));
  EXPECT_EQ(log(), (std::vector<std::string>{"mousedown:true", "click:a:true"}));
  EXPECT_EQ(eval("String(window.__flag)"), "0");

  // The second reading finds nothing: the first reading's point is used.
  eval(R"(window.__log = []; window.__reads = 0; window.__flag = 1;
      Object.defineProperty(window, '__vantoBaeminTab', {configurable: true,
        get() { return ++window.__reads === 2 ? 0 : window.__flag; },
        set(v) { window.__flag = v; }}); '')");
  ASSERT_TRUE(clickBaeminTab(ctx_, ws_));
  EXPECT_EQ(log(), (std::vector<std::string>{"mousedown:true", "click:a:true"}));
}

TEST_F(ClicksChromium, CoupangPeriodQueryPointAndEscape) {
  page(R"(<div style="padding:20px">
      <span data-watch id="w1" style="display:inline-block">1주</span>
      <div style="height:150px"></div>
      <div data-watch id="wrap" style="display:inline-block;padding:10px;width:60px">
        <span id="w2">1주</span></div>
      <div data-watch id="m1wrap" style="display:inline-block;padding:10px">
        <span data-watch id="m1">1개월</span> <span>3개월</span></div>
      <button data-watch id="q" style="width:80px;height:32px"><span id="qlabel">조회</span></button>
      <button id="hidden" style="display:none">조회</button>
      <div style="height:40px"></div>
      <div data-watch id="spot" style="position:absolute;left:500px;top:400px;width:50px;height:50px"></div>
    </div>)");
  struct Case {
    std::string label;  // what the page asks for
    std::string target; // the element whose centre is clicked
    std::vector<std::string> log;
  };
  const Case cases[] = {
      // The lower "1주" is taken, and its wrapper that holds only that period word.
      {"1주", "wrap", {"mousedown:true", "click:wrap:true"}},
      // A wrapper that also holds another period word is not taken.
      {"1개월", "m1", {"mousedown:true", "click:m1:true", "click:m1wrap:true"}},
      // "조회" inside its button: the button is the target; the hidden one never counts.
      {"조회", "q", {"mousedown:true", "click:q:true"}},
      {"anything else", "q", {"mousedown:true", "click:q:true"}},
  };
  for (const auto& c : cases) {
    nlohmann::json label = c.label;
    eval("window.__log = []; window.__vantoCoupangQueryLabel = " + label.dump() + "; window.__vantoCoupangQuery = 1; ''");
    clickPoint p;
    ASSERT_TRUE(readCoupangQueryPoint(ctx_, ws_, p)) << c.label;
    clickPoint want = centre(c.target);
    EXPECT_DOUBLE_EQ(p.x, want.x) << c.label;
    EXPECT_DOUBLE_EQ(p.y, want.y) << c.label;
    ASSERT_TRUE(clickCoupangQuery(ctx_, ws_, login_)) << c.label;
    EXPECT_EQ(log(), c.log) << c.label;
    EXPECT_EQ(eval("String(window.__vantoCoupangQuery)"), "0") << c.label;
  }

  // A given point.
  clickPoint spot = centre("spot");
  eval("window.__log = []; window.__vantoCoupangQueryLabel = 'point'; window.__vantoCoupangQueryX = " +
       std::to_string(spot.x) + "; window.__vantoCoupangQueryY = '" + std::to_string(spot.y) +
       "'; window.__vantoCoupangQuery = 1; ''");
  ASSERT_TRUE(clickCoupangQuery(ctx_, ws_, login_));
  EXPECT_EQ(log(), (std::vector<std::string>{"mousedown:true", "click:spot:true"}));

  // A point that is not a number: nothing is sent and the flag stays up.
  eval("window.__log = []; window.__vantoCoupangQueryX = 'left'; window.__vantoCoupangQuery = 1; ''");
  EXPECT_FALSE(clickCoupangQuery(ctx_, ws_, login_));
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(eval("String(window.__vantoCoupangQuery)"), "1");

  // Escape: a key press and no mouse at all.
  eval("window.__vantoCoupangQueryLabel = 'escape'; ''");
  ASSERT_TRUE(clickCoupangQuery(ctx_, ws_, login_));
  EXPECT_EQ(log(), (std::vector<std::string>{"keydown:Escape:27:true", "keyup:Escape:27:true"}));
  EXPECT_EQ(eval("String(window.__vantoCoupangQuery)"), "0");
}

TEST_F(ClicksChromium, WatcherClicksWheneverThePageAsksAndStopsWithItsContext) {
  page(R"(<button data-watch id="q" style="width:80px;height:32px">조회</button>)");
  auto ctx = Context::background().withCancel();
  std::thread watcher([&] { watchCoupangQuery(ctx, ws_, login_); });
  // The page asks twice; each request is answered with one trusted click.
  eval("setTimeout(() => { window.__vantoCoupangQuery = 1; }, 300); ''");
  // The watcher lowers the flag after its click, so wait for both before asking again.
  bool first = false;
  for (int i = 0; i < 200 && !first; ++i) {
    std::this_thread::sleep_for(50ms);
    first = log().size() == 2 && eval("String(window.__vantoCoupangQuery)") == "0";
  }
  ASSERT_TRUE(first);
  eval("window.__vantoCoupangQuery = 1; ''");
  bool second = false;
  for (int i = 0; i < 200 && !second; ++i) {
    std::this_thread::sleep_for(50ms);
    second = log().size() == 4;
  }
  EXPECT_TRUE(second);
  EXPECT_EQ(log(), (std::vector<std::string>{"mousedown:true", "click:q:true", "mousedown:true", "click:q:true"}));

  auto start = Steady::now();
  ctx.cancel();
  watcher.join();
  EXPECT_LT(Steady::now() - start, 3s);
}

}  // namespace
}  // namespace pelora::browser
