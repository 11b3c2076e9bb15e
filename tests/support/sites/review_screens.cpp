// The owner sites' pages that review reading goes through: Baemin's "/info" and shop pages with
// the review screen, Coupang Eats' "/merchant/management" with its review screen, Yogiyo's
// review pages. Baemin's and Coupang Eats' screens send a visitor without a session to the
// login, as the real ones do (Yogiyo's app does so itself). The pages are script-rendered apps
// (the *_review_screen.js files here); what a test changes about them comes through the
// server's switches, each also settable for one account as "<switch>@<account ID>":
//   baemin.shop         the shop of "/info" (default 100)
//   baemin.unanswered   unanswered reviews of shop 100 (default 23)
//   baemin.list         how the list loads: plain (default), virtual, more
//   baemin.loadMs       the list's spinner time (default 700)
//   baemin.popups       "random": the promotion layer comes back while the list loads
//   baemin.stopAt       the list stops growing after this many cards (default: never)
//   baemin.menu         the way to the review screen: "" (the header's menu), widget, grouped
//   baemin.arrival      a review arrives as the list loads this batch (a card repeats in the list)
//   coupangeats.store   the Coupang Eats store shown: main (default), short, empty, closed,
//                       nomenu, busy, one
//   coupangeats.reviews reviews of the busy store (default 130)
//   coupangeats.loadMs  the busy store's page-turn time (default 400)
//   coupangeats.popups  "random": modals open at random moments of the read
//   coupangeats.stuckAfter  the pages after this one never come (default: they all do)
//   coupangeats.picker  "plain": the period options are plain divisions
//   coupangeats.arrival a review arrives as this page is turned to (a row repeats across pages)
//   coupangeats.nav     "grouped": the way to the reviews sits in a collapsed menu group
//   coupangeats.replyDays  rows older than this many days offer no reply button
// Replies the sites took (replies.cpp) show on the screens from then on. The logins with several
// shops (several_shops.h) get the same screens, fed by the sites' own API calls.
//   yogiyo.api          the owner API origin the Yogiyo pages call (default the owner API host)
#include <nlohmann/json.hpp>

#include "embedded/site_assets.h"
#include "support/sites/owner_sites.h"
#include "support/sites/several_shops.h"

namespace pelora::testing {
namespace {

std::string switchOr(const OwnerSites& s, std::string_view key, std::string fallback) {
  std::string v = s.get(key);
  return v.empty() ? fallback : v;
}

// The app with the page's settings in window.__site ahead of it.
void sendApp(SiteCall& c, std::string_view title, const nlohmann::json& site, std::string_view app) {
  sendHtml(c, appPage(title, "window.__site = " + site.dump() + ";\n" + std::string(app)));
}

void addReviewScreens(OwnerSites& s) {
  auto baemin = [](SiteCall& c) {
    if (!signedIn(c, "baemin")) return redirectToLogin(c, "baemin");
    auto sw = [&](std::string_view key, std::string fallback) {
      std::string v = accountSwitch(c, "baemin", key);
      return v.empty() ? fallback : v;
    };
    nlohmann::json site = {{"shop", sw("baemin.shop", "100")},
                           {"unanswered", std::stoi(sw("baemin.unanswered", "23"))},
                           {"list", sw("baemin.list", "plain")},
                           {"loadMs", std::stoi(sw("baemin.loadMs", "700"))},
                           {"popups", sw("baemin.popups", "")},
                           {"seed", std::stoi(sw("baemin.seed", "1"))},
                           {"stopAt", std::stoi(sw("baemin.stopAt", "0"))},
                           {"menu", sw("baemin.menu", "")},
                           {"arrival", std::stoi(sw("baemin.arrival", "0"))},
                           {"qna", c.sites.origin(sitehost::baeminOwner) + "/qna"},
                           {"api", c.sites.origin(sitehost::baeminSelfApi)},
                           {"replies", c.sites.replies("baemin")}};
    // A login with several shops opens on its first and lists them through the API.
    std::string account = c.sites.sessionAccount("baemin", OwnerSites::cookie(c.req, sessionCookie("baemin")));
    if (several::holdsSeveral(account)) {
      auto held = several::held(c.sites, "baemin", account);
      site["several"] = true;
      site["shop"] = held.empty() ? "" : held.front().id;
      site["replies"] = nlohmann::json::object();
    }
    sendApp(c, "배민셀프서비스", site, embedded::site_assets_baemin_review_screen_js_text());
  };
  s.page("GET", sitehost::baeminSelf, "/info", baemin);
  s.page("GET", sitehost::baeminSelf, R"(/shops/\d+(/reviews|/orders)?)", baemin);
  // Where the help block's "더보기" leads: the owner site's questions and answers.
  s.page("GET", sitehost::baeminOwner, "/qna", [](SiteCall& c) {
    sendHtml(c, appPage("배민사장님 Q&A", "UI.mount(UI.h('h1', {}, '자주 묻는 질문'));"));
  });

  s.page("GET", sitehost::coupangStore, R"(/merchant/management(/reviews(/\d+)?)?)", [](SiteCall& c) {
    if (!signedIn(c, "coupangeats")) return redirectToLogin(c, "coupangeats");
    auto sw = [&](std::string_view key, std::string fallback) {
      std::string v = accountSwitch(c, "coupangeats", key);
      return v.empty() ? fallback : v;
    };
    nlohmann::json site = {{"store", sw("coupangeats.store", "main")},
                           {"reviews", std::stoi(sw("coupangeats.reviews", "130"))},
                           {"loadMs", std::stoi(sw("coupangeats.loadMs", "400"))},
                           {"popups", sw("coupangeats.popups", "")},
                           {"seed", std::stoi(sw("coupangeats.seed", "1"))},
                           {"stuckAfter", std::stoi(sw("coupangeats.stuckAfter", "0"))},
                           {"picker", sw("coupangeats.picker", "")},
                           {"arrival", std::stoi(sw("coupangeats.arrival", "0"))},
                           {"nav", sw("coupangeats.nav", "")},
                           {"replyDays", std::stoi(sw("coupangeats.replyDays", "0"))},
                           {"replies", c.sites.replies("coupangeats")}};
    // A login with several stores lists them and searches each through the site's API.
    if (several::holdsSeveral(c.sites.sessionAccount("coupangeats", OwnerSites::cookie(c.req, sessionCookie("coupangeats"))))) {
      site["store"] = "several";
      site["replies"] = nlohmann::json::object();
    }
    sendApp(c, "쿠팡이츠 스토어", site, embedded::site_assets_coupangeats_review_screen_js_text());
  });

  auto yogiyo = [](SiteCall& c) {
    nlohmann::json site = {{"api", switchOr(c.sites, "yogiyo.api", c.sites.origin(sitehost::yogiyoApi))}};
    sendApp(c, "요기요 사장님", site, embedded::site_assets_yogiyo_review_site_js_text());
  };
  s.page("GET", sitehost::yogiyoSite, "/reviews", yogiyo);
  s.page("GET", sitehost::yogiyoSite, R"(/vendor/\d+/reviews)", yogiyo);
}
const SitePages reviewScreens(addReviewScreens);

}  // namespace
}  // namespace pelora::testing
