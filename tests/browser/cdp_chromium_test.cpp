// DevTools commands against a real headless Chromium.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "browser/cdp.h"
#include "support/chromium.h"

namespace pelora::browser {
namespace {

using namespace std::chrono_literals;
using testing::Chromium;

// A local site with one page, so that navigation and stored data have a real origin.
class Site {
public:
  Site() {
    server_.set_tcp_nodelay(true);
    server_.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>fixture page</title><p>hello", "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Site() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The first page on a session of its own, found the way the agent finds it.
cdpPage firstPage(const Chromium& chrome) {
  auto targets = cdpListTargets(Context::background(), chrome.pipe());
  EXPECT_TRUE(targets) << targets.error().text();
  if (!targets) return {};
  for (const auto& t : *targets)
    if (t.Type == "page") {
      auto page = cdpAttach(Context::background(), chrome.pipe(), t.ID);
      EXPECT_TRUE(page) << page.error().text();
      if (page) return *page;
    }
  return {};
}

// Evaluates until the page gives `want` (pages load on their own time).
bool waitFor(const cdpPage& ws, const std::string& expr, const std::string& want) {
  for (int i = 0; i < 200; ++i) {
    auto got = cdpEvaluate(Context::background(), ws, expr);
    if (got && *got == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(CdpChromium, ListAndEvaluate) {
  auto chrome = Chromium::start();
  ASSERT_TRUE(chrome) << chrome.error().text();
  auto targets = cdpListTargets(Context::background(), (*chrome)->pipe());
  ASSERT_TRUE(targets) << targets.error().text();
  bool page = false;
  for (const auto& t : *targets) page = page || (t.Type == "page" && t.URL == "about:blank");
  EXPECT_TRUE(page);
  cdpPage ws = firstPage(**chrome);
  ASSERT_FALSE(ws.sessionID.empty());

  struct Case {
    std::string expr;
    bool await;
    std::string want;
  };
  const Case cases[] = {
      {"'abc'", false, "abc"},
      {"'한글 ' + 'text'", false, "한글 text"},
      {"6 * 7", false, "42"},
      {"0.5", false, "0.5"},
      {"({a: 1, b: [true, null, 'x']})", false, R"({"a":1,"b":[true,null,"x"]})"},
      {"''", false, ""},
      {"null", false, "null"},
      {"undefined", false, ""},
      {"throw new Error('boom')", false, ""},
      {"new Promise(r => setTimeout(() => r('done'), 50))", true, "done"},
  };
  for (const auto& c : cases) {
    auto got = cdpEvaluateAwaitMax(Context::background(), ws, c.expr, 5s, c.await);
    ASSERT_TRUE(got) << c.expr << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.expr;
  }
}

TEST(CdpChromium, NavigateAndClearOrigin) {
  Site site;
  auto chrome = Chromium::start();
  ASSERT_TRUE(chrome) << chrome.error().text();
  cdpPage ws = firstPage(**chrome);
  ASSERT_TRUE(cdpPageNavigate(Context::background(), ws, site.origin() + "/page.html"));
  ASSERT_TRUE(waitFor(ws, "document.readyState === 'complete' ? document.title : ''", "fixture page"));

  // A reply page is refused and the page stays where it is.
  auto refused = cdpPageNavigate(Context::background(), ws, site.origin() + "/shop/Reviews/Reply?id=1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "blocked-post-url");
  EXPECT_TRUE(waitFor(ws, "location.pathname", "/page.html"));

  ASSERT_TRUE(cdpEvaluate(Context::background(), ws,
                          "localStorage.setItem('k', 'v'); document.cookie = 'sid=1; max-age=600'; ''"));
  ASSERT_TRUE(waitFor(ws, "localStorage.getItem('k') + '|' + document.cookie", "v|sid=1"));
  ASSERT_TRUE(cdpClearOrigin(Context::background(), ws, site.origin()));
  EXPECT_TRUE(waitFor(ws, "String(localStorage.length) + '|' + document.cookie", "0|"));
}

// The page driver and the click watchers share one pipe, each on a session of its own: a long
// evaluation on one session does not hold up the commands of another, and the replies of
// commands in flight at once reach their own callers.
TEST(CdpChromium, SessionsShareThePipe) {
  auto chrome = Chromium::start();
  ASSERT_TRUE(chrome) << chrome.error().text();
  cdpPage driver = firstPage(**chrome);
  cdpPage watcher = firstPage(**chrome);
  ASSERT_FALSE(driver.sessionID.empty());
  ASSERT_NE(driver.sessionID, watcher.sessionID);

  auto start = Steady::now();
  std::thread longEval([&] {
    auto got = cdpEvaluateAwaitMax(Context::background(), driver,
                                   "new Promise(r => { window.__flag = 1; setTimeout(() => r('late'), 1500); })", 10s,
                                   true);
    EXPECT_TRUE(got && *got == "late") << (got ? *got : got.error().text());
  });
  EXPECT_TRUE(waitFor(watcher, "String(window.__flag)", "1"));
  std::vector<std::thread> quick;
  for (int i = 0; i < 8; ++i)
    quick.emplace_back([&, i] {
      auto got = cdpEvaluate(Context::background(), watcher, std::to_string(i) + " * 10");
      EXPECT_TRUE(got && *got == std::to_string(i * 10));
    });
  for (auto& t : quick) t.join();
  EXPECT_LT(Steady::now() - start, 1400ms) << "the watcher's commands waited for the evaluation";
  longEval.join();

  // A detached session answers no more; the other one still does. Chrome takes a detach in
  // its own time (seconds on a busy machine) and the detach is not waited for.
  cdpDetach(watcher);
  bool refused = false;
  for (auto until = Steady::now() + 30s; !refused && Steady::now() < until;) {
    refused = !cdpEvaluate(Context::background(), watcher, "1");
    if (!refused) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(cdpEvaluate(Context::background(), driver, "1"));
}

TEST(CdpChromium, CloseTabThenBrowser) {
  auto chrome = Chromium::start();
  ASSERT_TRUE(chrome) << chrome.error().text();
  auto extra = (*chrome)->newPage();
  ASSERT_TRUE(extra) << extra.error().text();
  std::string id = extra->targetID;
  auto has = [&](const std::string& want) {
    auto targets = cdpListTargets(Context::background(), (*chrome)->pipe());
    if (!targets) return false;
    for (const auto& t : *targets)
      if (t.ID == want) return true;
    return false;
  };
  ASSERT_TRUE(has(id));
  closeCDPTab((*chrome)->pipe(), id);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !has(id);
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);

  EXPECT_FALSE((*chrome)->pipe()->waitClosed(300ms));
  auto start = Steady::now();
  ASSERT_TRUE(cdpBrowserClose(Context::background().withTimeout(4s), (*chrome)->pipe()));
  EXPECT_TRUE((*chrome)->pipe()->waitClosed(8s));
  EXPECT_LT(Steady::now() - start, 5s);
  // Every later command fails at once.
  auto after = cdpListTargets(Context::background(), (*chrome)->pipe());
  ASSERT_FALSE(after);
  EXPECT_TRUE(isError(after.error(), ErrPipeClosed)) << after.error().text();
}

}  // namespace
}  // namespace pelora::browser
