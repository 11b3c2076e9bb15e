// Logins in the real login Chrome (Debian's Chromium, headless, over its pipe) against the local
// owner sites, reached under their own host names. These tests stop every login Chrome they see,
// so they run on a process table of their own (or hold the login Chrome's lock).
#include <gtest/gtest.h>

#include <dirent.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "browser/cdp.h"
#include "browser/login_page.h"
#include "browser/profiles.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"
#include "listening_ports.h"
#include "support/chromium.h"
#include "support/sites/login_settings.h"
#include "support/needs.h"

namespace pelora::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Chromium;
using testing::OwnerSites;
namespace sitehost = testing::sitehost;

// Both the logins and profile() use this number, so the folder a test inspects is the one the
// login wrote to.
const std::string phone = "01012345678";

// Whether a login Chrome process runs.
bool loginChromeRuns() {
  for (const auto& p : listChromeProcesses())
    if (chrome::IsLoginChrome(p.CommandLine)) return true;
  return false;
}
// A Chrome asked to close may take a moment to go (longer on a busy machine).
bool loginChromeEndsSoon() {
  for (int i = 0; i < 50; ++i) {
    if (!loginChromeRuns()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// Every running process's command line, as /proc shows it (arguments joined by blanks).
std::vector<std::string> commandLines() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only names made of digits are process folders; entries such as "self" or "meminfo" are
    // passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the directory read and this one; its file can then no longer be
    // read and it is left out.
    if (auto body = files::readFile(fs::path("/proc") / name / "cmdline")) {
      std::replace(body->begin(), body->end(), '\0', ' ');
      out.push_back(*body);
    }
  }
  ::closedir(d);
  return out;
}

// Files under `root` whose bytes contain `needle`.
std::vector<std::string> filesHolding(const fs::path& root, std::string_view needle) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms keep a file that vanishes during the walk from throwing. An error from
  // the iterator ends the walk with what was found so far, while an entry that cannot be examined
  // is just passed over, because increment sets `ec` anew.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto body = files::readFile(it->path());
    if (body && body->find(needle) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

class LoginPageChromium : public ::testing::Test {
protected:
  void SetUp() override {
    PELORA_NEED(!Chromium::binary().empty(), "Chromium");
    auto s = OwnerSites::start();
    ASSERT_TRUE(s) << s.error().text();
    sites = std::move(*s);
    saved_ = settings::current();
    settings::install(loginChromeSettings(*sites, saved_));
    ASSERT_FALSE(loginChromeRuns()) << "a login Chrome runs already";
    sites->addAccount("baemin", "bm-owner", "bm-pass-1");
    sites->addAccount("coupangeats", "ce-owner", "ce-pass-1");
    sites->addAccount("yogiyo", "owner@yogiyo.test", "yg-pass-1");
  }
  void TearDown() override {
    chrome.StopLoginChrome();
    loginChromeEndsSoon();
    settings::install(saved_);
    // Nothing ever reached a reply address.
    if (sites) {
      EXPECT_FALSE(sites->saw("", "reply")) << "a reply address was requested";
    }
  }

  std::string entry(std::string_view platform, std::string_view id, std::string_view password,
                    std::string_view savedAt = "2026-12-01T09:00:00Z") {
    return pages.EntryKind(data.path(), phone, platform, id, password, savedAt);
  }
  fs::path profile() { return ProfileDir(data.path(), phone); }
  // The login tab, for looking into the browser.
  cdpPage pageWS() {
    auto pipe = chrome.loginChromePipe();
    auto targets = cdpListTargets(Context::background().withTimeout(3s), pipe);
    if (!targets) return {};
    for (const auto& t : *targets)
      if (t.isPage())
        if (auto page = cdpAttach(Context::background().withTimeout(3s), pipe, t.ID)) return *page;
    return {};
  }
  std::string eval(const cdpPage& ws, const std::string& expr) {
    auto r = cdpEvaluateAwaitMax(Context::background().withTimeout(10s), ws, expr, 10s, true);
    return r ? *r : "<error: " + r.error().text() + ">";
  }
  // Opens `url` in the login tab and waits for its load.
  void open(const cdpPage& ws, const std::string& url) {
    ASSERT_TRUE(cdpPageNavigate(Context::background().withTimeout(10s), ws, url));
    for (int i = 0; i < 50 && eval(ws, "document.readyState") != "complete"; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);
  }

  std::unique_ptr<OwnerSites> sites;
  files::TempDir data;
  LoginChrome chrome;
  // Declared after `chrome`, because members are built in this order and this one is given a
  // reference to it.
  LoginPages pages{chrome};
  settings::Settings saved_;
};

TEST_F(LoginPageChromium, EachPlatformLogsInAndTheChromeIsClosedAfter) {
  struct Case {
    const char* platform;
    const char* id;
    const char* password;
    std::string landing;
    const char* loginPost;
  };
  const Case cases[] = {
      {"baemin", "bm-owner", "bm-pass-1", sites->origin(sitehost::baeminSelf) + "/info", "/v2/login"},
      {"coupangeats", "ce-owner", "ce-pass-1", sites->origin(sitehost::coupangStore) + "/merchant/management",
       "/merchant/api/v1/login"},
      {"yogiyo", "owner@yogiyo.test", "yg-pass-1", sites->origin(sitehost::yogiyoSite) + "/reviews", "/login/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(entry(c.platform, c.id, c.password), "ok");
    bool found = false;
    EXPECT_EQ(readAppSession(profile(), c.platform, found), c.landing);
    EXPECT_EQ(readSavedStamp(profile(), c.platform), "2026-12-01T09:00:00Z");
    EXPECT_TRUE(sites->saw("POST", c.loginPost));
    // Outside a shop's pass every login closes the login Chrome.
    EXPECT_TRUE(loginChromeEndsSoon());
    EXPECT_EQ(chrome.loginChromePID(), 0);
  }
}

TEST_F(LoginPageChromium, RefusalsGiveTheirKindsAndKeepNothing) {
  struct Case {
    const char* platform;
    const char* id;
    const char* password;
    const char* mode;
    const char* kind;
  };
  const Case cases[] = {
      {"baemin", "bm-owner", "not-it", "", "credentials"},
      {"baemin", "bm-owner", "bm-pass-1", "captcha", "captcha"},
      {"baemin", "bm-owner", "bm-pass-1", "locked", "locked"},
      {"coupangeats", "nobody", "ce-pass-1", "", "credentials"},
      {"coupangeats", "ce-owner", "ce-pass-1", "captcha", "captcha"},
      {"coupangeats", "ce-owner", "ce-pass-1", "locked", "locked"},
      {"yogiyo", "owner@yogiyo.test", "wrong", "", "credentials"},
      {"yogiyo", "owner@yogiyo.test", "yg-pass-1", "captcha", "captcha"},
      {"yogiyo", "owner@yogiyo.test", "yg-pass-1", "locked", "locked"},
  };
  chrome.BeginShopChrome();  // one Chrome for the whole table
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.mode + " " + c.password);
    sites->set(std::string(c.platform) + ".login", c.mode);
    ASSERT_TRUE(files::makeDirs(AppSiteDir(profile(), c.platform)));
    EXPECT_EQ(entry(c.platform, c.id, c.password), c.kind);
    EXPECT_FALSE(fs::exists(AppSiteDir(profile(), c.platform)));
    bool found = false;
    readAppSession(profile(), c.platform, found);
    EXPECT_FALSE(found);
  }
  EXPECT_TRUE(loginChromeRuns());
  chrome.FinishShopChrome();
  EXPECT_TRUE(loginChromeEndsSoon());
}

TEST_F(LoginPageChromium, AFormThatGetsNowhereCountsTheSecondTimeAndASuccessClearsTheMark) {
  chrome.BeginShopChrome();
  // A submitted form that leaves the owner on the login page without a reason: "form" the
  // second time for the same saved account.
  sites->set("coupangeats.login", "silent");
  EXPECT_EQ(entry("coupangeats", "ce-owner", "ce-pass-1"), "other");
  EXPECT_TRUE(fs::exists(FormMissPath(profile(), "coupangeats")));
  EXPECT_EQ(entry("coupangeats", "ce-owner", "ce-pass-1"), "form");
  // The "form" verdict used up the mark, so this miss counts as a first one and sets it again. The
  // success below therefore has a mark to clear.
  EXPECT_EQ(entry("coupangeats", "ce-owner", "ce-pass-1"), "other");
  sites->set("coupangeats.login", "");
  EXPECT_EQ(entry("coupangeats", "ce-owner", "ce-pass-1"), "ok");
  EXPECT_FALSE(fs::exists(FormMissPath(profile(), "coupangeats")));
  // A form that never appears is no verdict at all.
  sites->set("coupangeats.login", "noform");
  // Twice, since a recorded miss would turn the second answer into "form", as it did above.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(entry("coupangeats", "ce-owner", "ce-pass-1"), "other");
  EXPECT_FALSE(fs::exists(FormMissPath(profile(), "coupangeats")));
  chrome.FinishShopChrome();
}

TEST_F(LoginPageChromium, ServicePopupsAreClosedAndAnInputConfirmationIsLeft) {
  struct Case {
    const char* platform;
    const char* id;
    const char* password;
    const char* popups;
    std::vector<std::string> gone;
    // Text that must still be there. It also shows that the page was really read, as an empty page
    // would pass the `gone` checks.
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"baemin", "bm-owner", "bm-pass-1", "today,modal-x", {"설 연휴 배달 안내", "새 기능 안내"}, {"사장님 정보"}},
      {"baemin", "bm-owner", "bm-pass-1", "consent", {}, {"사업자 정보 확인"}},
      {"coupangeats", "ce-owner", "ce-pass-1", "late:wrapper", {"정산 일정 안내"}, {"매장 관리 홈"}},
      {"coupangeats", "ce-owner", "ce-pass-1", "footer", {"리뷰 정책 변경 안내"}, {"매장 관리 홈"}},
      {"coupangeats", "ce-owner", "ce-pass-1", "frame", {}, {"매장 관리 홈"}},  // blocked, still logged in
      {"yogiyo", "owner@yogiyo.test", "yg-pass-1", "today", {"설 연휴 배달 안내"}, {"리뷰 관리"}},
  };
  chrome.BeginShopChrome();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.popups);
    sites->set(std::string(c.platform) + ".popups", c.popups);
    // Calls the reading step itself, because the test needs the page's address and text and not
    // just a kind. The profile folder has to be made here for it.
    auto page = pages.readLoginPage(*ensureProfile(data.path(), phone), c.platform, c.id, c.password);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_TRUE(SessionLooksLoggedIn(page->href, c.platform)) << page->href;
    for (const auto& t : c.gone) EXPECT_EQ(page->text.find(t), std::string::npos) << t;
    for (const auto& t : c.kept) EXPECT_NE(page->text.find(t), std::string::npos) << t;
  }
  // Checked once for the whole table: the confirmation in the "consent" row was neither closed nor
  // sent.
  EXPECT_FALSE(sites->saw("POST", "/consent"));
  chrome.FinishShopChrome();
}

TEST_F(LoginPageChromium, SiteDataIsReallyClearedBeforeALoginAndAtTheEndOfAPass) {
  chrome.BeginShopChrome();
  ASSERT_EQ(entry("baemin", "bm-owner", "bm-pass-1"), "ok");
  cdpPage ws = pageWS();
  ASSERT_FALSE(ws.sessionID.empty());
  // The logged-in page keeps the shop in local storage and IndexedDB; the session is a cookie
  // on the registrable domain, which every Baemin host receives.
  auto stored = [&] {
    open(ws, sites->origin(sitehost::baeminSelf) + "/no-such-page");
    return eval(ws, "(async () => String(localStorage.getItem('self.shop') !== null) + ',' + "
                    "String((await indexedDB.databases()).some(d => d.name === 'self-cache')))()");
  };
  EXPECT_EQ(stored(), "true,true");
  sites->clearRequests();
  open(ws, sites->origin(sitehost::baeminOwner) + "/");
  ASSERT_FALSE(sites->requests().empty());
  EXPECT_NE(sites->requests().front().cookies.find("bm_session="), std::string::npos);

  // A second login starts from nothing: the login page is asked for without the session.
  sites->clearRequests();
  EXPECT_EQ(entry("baemin", "bm-owner", "wrong"), "credentials");
  bool sawLogin = false;
  for (const auto& r : sites->requests())
    if (r.path == "/login") {
      sawLogin = true;
      EXPECT_EQ(r.cookies.find("bm_session="), std::string::npos);
    }
  EXPECT_TRUE(sawLogin);
  EXPECT_EQ(stored(), "false,false");

  // After a good login, the end of the pass clears the platforms again.
  ASSERT_EQ(entry("baemin", "bm-owner", "bm-pass-1"), "ok");
  ws = pageWS();
  EXPECT_EQ(stored(), "true,true");
  pages.ForgetOpenCookies({"baemin", "coupangeats"});
  EXPECT_EQ(stored(), "false,false");
  sites->clearRequests();
  open(ws, sites->origin(sitehost::baeminSelf) + "/info");
  ASSERT_FALSE(sites->requests().empty());
  EXPECT_EQ(sites->requests().front().cookies.find("bm_session="), std::string::npos);
  chrome.FinishShopChrome();
}

TEST_F(LoginPageChromium, OddCredentialsReachTheFormUnchangedAndThePasswordStaysInTheBrowser) {
  // Quotes, a backslash, a closing script tag, Hangul and an emoji: characters that could end a
  // string literal or be changed on the way. The site knows the account by these exact strings, so
  // "ok" means that they arrived whole.
  const std::string id = "own\"er'\\</script>한글🍗";
  const std::string password = "p\"w'\\d</script>비밀🔑";
  sites->addAccount("baemin", id, password);
  std::atomic<bool> running{true};
  // Written by the watcher alone and read after join(), so it needs no lock.
  std::vector<std::string> leaks;
  std::thread watcher([&] {
    while (running) {
      // The tail of the password is looked for as well. It has no quotes or backslashes, so it
      // still matches where escaping has changed the first part.
      for (const auto& cmd : commandLines())
        if (cmd.find(password) != std::string::npos || cmd.find("비밀🔑") != std::string::npos) leaks.push_back(cmd);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::string kind = entry("baemin", id, password);
  running = false;
  watcher.join();
  EXPECT_EQ(kind, "ok");
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(leaks.empty()) << leaks.front();
  // The login ran outside a pass, so Chrome has been closed by now. The search covers the whole
  // data folder, profile included.
  auto holding = filesHolding(data.path(), "비밀🔑");
  EXPECT_TRUE(holding.empty()) << holding.front();
}

TEST_F(LoginPageChromium, BrokenSitesAndNoChromeGiveOtherWithinTheLimits) {
  chrome.BeginShopChrome();
  for (const char* fault : {"garbage", "hang", "loop"}) {
    SCOPED_TRACE(fault);
    sites->set("fault:" + std::string(sitehost::coupangStore), fault);
    auto start = Steady::now();
    EXPECT_EQ(entry("coupangeats", "ce-owner", "ce-pass-1"), "other");
    // The bound holds for each fault on its own, the start of Chrome in the first round included.
    EXPECT_LT(Steady::now() - start, 45s);
  }
  chrome.FinishShopChrome();

  // An after-login address that keeps changing ends with the latest one.
  sites->set("fault:" + std::string(sitehost::coupangStore), "");
  sites->set("yogiyo.wander", "1");
  auto page = pages.readLoginPage(*ensureProfile(data.path(), phone), "yogiyo", "owner@yogiyo.test", "yg-pass-1");
  ASSERT_TRUE(page) << page.error().text();
  // The page number depends on when the reading stopped, so only the part before it is compared.
  EXPECT_NE(page->href.find("/reviews?page="), std::string::npos) << page->href;

  // The system's operations, except that no executable is found. The login must then end in
  // "other", which does not blame the owner's credentials.
  LoginChrome none{[] {
    auto ops = systemChromeOps();
    ops.findChromeEXE = [] { return fs::path(); };
    return ops;
  }()};
  LoginPages withoutChrome{none};
  EXPECT_EQ(withoutChrome.EntryKind(data.path(), phone, "baemin", "bm-owner", "bm-pass-1", ""), "other");
}

TEST_F(LoginPageChromium, TheAgentsEndInterruptsALoginAndLeavesNoChrome) {
  auto life = Context::background().withCancel();
  LoginPages ending{chrome, life};
  sites->set("fault:" + std::string(sitehost::baeminSelf), "hang");
  std::string kind;
  std::thread login([&] { kind = ending.EntryKind(data.path(), phone, "baemin", "bm-owner", "bm-pass-1", ""); });
  // Wait until the login is at the hanging after-login page.
  for (int i = 0; i < 200 && !sites->saw("GET", "/info"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(sites->saw("GET", "/info"));
  auto start = Steady::now();
  life.cancel();
  chrome.CloseForShutdown(data.path());
  login.join();
  EXPECT_EQ(kind, "other");
  EXPECT_LT(Steady::now() - start, 10s);
  bool left = false;
  for (int i = 0; i < 100; ++i) {
    left = false;
    for (const auto& p : listChromeProcesses())
      left = left || chrome::IsLoginChrome(p.CommandLine);
    if (!left) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(left);
  EXPECT_TRUE(loginChromeEndsSoon());
}

TEST_F(LoginPageChromium, ReadingScriptsRunInTheLoggedInPageWithTheirWatchers) {
  chrome.BeginShopChrome();
  ASSERT_EQ(entry("baemin", "bm-owner", "bm-pass-1"), "ok");
  // In the middle of a pass, logged in: nothing to attach to, no TCP port in the Chrome's tree.
  ASSERT_GT(chrome.loginChromePID(), 0);
  EXPECT_EQ(test::listeningPorts(chrome.loginChromePID()), std::set<int>{});
  cdpPage ws = pageWS();
  eval(ws, R"JS((() => {
    const b = document.createElement('button');
    b.textContent = '미답변(3)';
    b.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:40px;z-index:5000';
    window.__trusted = 0;
    b.addEventListener('click', (e) => { if (e.isTrusted) window.__trusted++; });
    document.body.append(b);
    return '';
  })())JS");
  auto r = pages.EvalLoginPage(Context::background(), R"JS((async () => {
    window.__vantoBaeminTab = 1;
    for (let i = 0; i < 50 && !window.__trusted; i++) await new Promise((r) => setTimeout(r, 100));
    return String(window.__trusted) + ' ' + location.host;
  })())JS");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "1 " + std::string(sitehost::baeminSelf) + ":" + std::to_string(sites->port()));
  // The watcher ended with the evaluation: a new request goes unanswered.
  eval(ws, "window.__vantoBaeminTab = 1; ''");
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(eval(ws, "String(window.__trusted) + ' ' + String(window.__vantoBaeminTab)"), "1 1");
  chrome.FinishShopChrome();
}

// The attack on the former fixed port: another program listening on 127.0.0.1:9334 before the
// agent (answering DevTools' target list with an error, or with a list). The login goes to our
// own Chrome over its pipe; the squatter receives no request at all, so no password.
TEST_F(LoginPageChromium, ASquatterOnTheOldPortReceivesNothing) {
  for (int status : {500, 200}) {
    SCOPED_TRACE(status);
    std::atomic<int> requests{0};
    httplib::Server squatter;
    squatter.set_tcp_nodelay(true);
    squatter.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      res.set_content("[]", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", 9334)) << "port 9334 is taken";
    std::thread serving([&] { squatter.listen_after_bind(); });
    EXPECT_EQ(entry("baemin", "bm-owner", "bm-pass-1"), "ok");
    EXPECT_TRUE(sites->saw("POST", "/v2/login"));
    squatter.stop();
    serving.join();
    EXPECT_EQ(requests, 0);
  }
}

}  // namespace
}  // namespace pelora::browser
