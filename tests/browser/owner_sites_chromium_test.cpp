// The local owner sites as a browser meets them: distinct hosts on one server, told apart by
// the Host header, with every request logged.
#include <gtest/gtest.h>

#include <httplib.h>

#include "browser/cdp.h"
#include "support/chromium.h"
#include "support/sites/owner_sites.h"

namespace pelora::testing {
namespace {

using browser::cdpEvaluate;
using browser::cdpPageNavigate;

// Pages of this test only: the same path on two hosts, and a redirect between hosts.
void addProbePages(OwnerSites& s) {
  for (auto host : {sitehost::baeminSelf, sitehost::coupangStore})
    s.page("GET", host, "/probe/(\\w+)", [](SiteCall& c) {
      sendHtml(c, appPage("probe", "UI.mount(UI.h('p', {className: UI.cls('Probe', 'text')}, '" + c.host + " " +
                                       c.match[1].str() + "'));"));
    });
  s.page("GET", sitehost::baeminLogin, "/hop", [](SiteCall& c) {
    redirect(c, c.sites.origin(sitehost::baeminSelf) + "/probe/hopped");
  });
}
const SitePages probePages(addProbePages);

TEST(OwnerSites, HostsAreToldApartAndEveryRequestIsLogged) {
  auto sites = OwnerSites::start();
  ASSERT_TRUE(sites) << sites.error().text();
  auto chrome = Chromium::start({OwnerSites::resolverRule()});
  ASSERT_TRUE(chrome) << chrome.error().text();
  auto ws = (*chrome)->pageWS();
  ASSERT_TRUE(ws) << ws.error().text();
  auto ctx = Context::background().withTimeout(std::chrono::seconds(30));

  auto visit = [&](const std::string& url) {
    EXPECT_TRUE(cdpPageNavigate(ctx, *ws, url));
    std::string text;
    for (int i = 0; i < 50 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto r = cdpEvaluate(ctx, *ws, "document.readyState === 'complete' ? document.body.innerText : ''");
      if (r) text = *r;
    }
    return text;
  };
  EXPECT_EQ(visit((*sites)->origin(sitehost::baeminSelf) + "/probe/one"), "self.baemin.test one");
  EXPECT_EQ(visit((*sites)->origin(sitehost::coupangStore) + "/probe/two?x=1"), "store.coupangeats.test two");
  EXPECT_EQ(visit((*sites)->origin(sitehost::baeminLogin) + "/hop"), "self.baemin.test hopped");
  EXPECT_NE(visit((*sites)->origin(sitehost::coupangStore) + "/nowhere"), "");

  auto log = (*sites)->requests();
  auto has = [&](std::string_view host, std::string_view path, int status) {
    for (const auto& r : log)
      if (r.method == "GET" && r.host == host && r.path == path && r.status == status) return true;
    return false;
  };
  EXPECT_TRUE(has(sitehost::baeminSelf, "/probe/one", 200));
  EXPECT_TRUE(has(sitehost::coupangStore, "/probe/two", 200));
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
  bool known = false;
  EXPECT_TRUE(s.checkAccount("baemin", "owner", "pw \"1\"", known));
  EXPECT_TRUE(known);
  EXPECT_FALSE(s.checkAccount("baemin", "owner", "pw", known));
  EXPECT_TRUE(known);
  EXPECT_FALSE(s.checkAccount("yogiyo", "owner", "pw \"1\"", known));
  EXPECT_FALSE(known);

  auto token = s.newSession("baemin", "owner");
  EXPECT_EQ(s.sessionAccount("baemin", token), "owner");
  EXPECT_EQ(s.sessionAccount("coupangeats", token), "");
  EXPECT_NE(s.newSession("baemin", "owner"), token);

  s.set("baemin.login", "captcha");
  EXPECT_EQ(s.get("baemin.login"), "captcha");
  EXPECT_EQ(s.get("coupangeats.login"), "");

  httplib::Request req;
  req.headers.emplace("Cookie", "a=1; bm_session=xyz; b=2");
  EXPECT_EQ(OwnerSites::cookie(req, "bm_session"), "xyz");
  EXPECT_EQ(OwnerSites::cookie(req, "session"), "");
}

}  // namespace
}  // namespace pelora::testing
