// The owner sites' pages that review reading goes through: Baemin's "/info" and shop pages with
// the review screen, Coupang Eats' "/merchant/management" with its review screen, Yogiyo's
// review pages. Baemin's and Coupang Eats' screens send a visitor without a session to the
// login, as the real ones do (Yogiyo's app does so itself). The pages are script-rendered apps (the *_review_screen.js files here); what a
// test changes about them comes through the server's switches:
//   baemin.shop         the shop of "/info" (default 100)
//   baemin.unanswered   unanswered reviews of shop 100 (default 23)
//   coupangeats.store   the Coupang Eats store shown: main (default), short, empty, closed, nomenu
//   yogiyo.api          the owner API origin the Yogiyo pages call (default the owner API host)
#include <nlohmann/json.hpp>

#include "embedded/site_assets.h"
#include "support/sites/owner_sites.h"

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
    nlohmann::json site = {{"shop", switchOr(c.sites, "baemin.shop", "100")},
                           {"unanswered", std::stoi(switchOr(c.sites, "baemin.unanswered", "23"))}};
    sendApp(c, "배민셀프서비스", site, embedded::site_assets_baemin_review_screen_js_text());
  };
  s.page("GET", sitehost::baeminSelf, "/info", baemin);
  s.page("GET", sitehost::baeminSelf, R"(/shops/\d+(/reviews|/orders)?)", baemin);

  s.page("GET", sitehost::coupangStore, "/merchant/management(/reviews)?", [](SiteCall& c) {
    if (!signedIn(c, "coupangeats")) return redirectToLogin(c, "coupangeats");
    nlohmann::json site = {{"store", switchOr(c.sites, "coupangeats.store", "main")}};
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
