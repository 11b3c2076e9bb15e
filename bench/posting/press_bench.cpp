// Time from the owner's press of "등록" to "등록됨" per platform, through the posting queue with the
// agent's real reply sites against the local owner sites (Baemin and Coupang Eats through their
// pages in the login Chrome, Yogiyo through its owner API), beside the waits the flow itself
// takes: the logins' pauses, the pace between two presses on a site, and every pause the reply
// scripts take through their `sleep` (their polls for controls, pop-ups and answers included),
// as the sites count them. Two replies per variant of the stand-in sites are pressed at once
// (the first includes the login, the second the pace); a variant's line says how many of them
// were posted. Runs on the login Chrome's port 9334: see run_press.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "posting/poster.h"
#include "support/sites/login_settings.h"
#include "support/sites/yogiyo_api.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using pelora::testing::OwnerSites;
using Steady = std::chrono::steady_clock;

// One platform's owner site as a variant of the stand-ins shows it: the switches set for its
// account, two unanswered reviews to press.
struct Variant {
  std::string label;
  std::string key;
  std::string id;
  std::vector<std::pair<std::string, std::string>> switches;
  std::vector<std::string> reviews;
  double loginPausesMs;
  bool yogiyoOwnHost = false;  // the API on its own host, the agent's own calls through REVIEW_YOGIYO_API
  int yogiyoDirectReply = 0;   // the API's answer to the agent's own reply posts (0: it takes them)
};

double scriptPauses(const OwnerSites& sites) {
  double ms = 0;
  for (const auto& r : sites.requests())
    if (r.path == "/__pause" && r.query.starts_with("ms=")) ms += std::atof(r.query.c_str() + 3);
  return ms;
}

}  // namespace

int main() {
  auto s = OwnerSites::start();
  if (!s) {
    std::fprintf(stderr, "owner sites: %s\n", s.error().text().c_str());
    return 1;
  }
  auto& sites = **s;
  sites.set("pauses.report", "1");
  const auto base = pelora::testing::loginChromeSettings(sites, settings::current());
  settings::install(base);
  const std::string direct = sites.origin("127.0.0.1");

  // Baemin reviews of shop 100 are numbered by their day back from 2026-08-24 and 10000000 + 7919 i.
  const std::vector<Variant> variants{
      {"baemin", "baemin", "bm-owner", {}, {"2026082310007919", "2026082210015838"}, 4000},
      {"baemin widget tab, menu below the fold", "baemin", "bm-widget",
       {{"baemin.menu", "widget"}, {"baemin.unanswered", "30"}}, {"2026080410158380", "2026080310166299"}, 4000},
      {"baemin menu group", "baemin", "bm-group", {{"baemin.menu", "grouped"}}, {"2026081910039595", "2026081810047514"},
       4000},
      {"coupangeats", "coupangeats", "ce-owner", {}, {"1KQZ8T", "2MWX7R"}, 4800},
      {"coupangeats 3rd page, plain periods", "coupangeats", "ce-third", {{"coupangeats.picker", "plain"}},
       {"A1B2C3", "9LZX0C"}, 4800},
      {"coupangeats menu group, arrival", "coupangeats", "ce-group",
       {{"coupangeats.nav", "grouped"}, {"coupangeats.arrival", "2"}}, {"8GHJ9K", "7ASD8F"}, 4800},
      {"yogiyo API", "yogiyo", "yg-owner@pelora.test", {}, {"880000", "880001"}, 0},
      {"yogiyo site, API on its own host", "yogiyo", "yg-site@pelora.test", {}, {"880002", "880003"}, 0, true, 403},
  };
  for (const auto& v : variants) {
    sites.addAccount(v.key, v.id, "pw");
    for (const auto& [key, value] : v.switches) sites.set(key + "@" + v.id, value);
  }

  files::TempDir data;
  browser::LoginChrome chrome;
  const auto pace = posting::Poster::Options{}.pace;

  int failed = 0;
  std::printf("press to 등록됨 through the posting queue (pace %lld ms; two replies per variant)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(pace).count()));
  for (const auto& p : variants) {
    // The agent calls the Yogiyo owner API itself, outside Chromium, where ".test" names do not
    // resolve: at the host setting, or through REVIEW_YOGIYO_API with the API on its own host.
    auto conf = base;
    if (!p.yogiyoOwnHost) conf.hosts.yogiyoApi = direct;
    auto getenv = [&p, &direct](const char* name) -> const char* {
      return p.yogiyoOwnHost && std::string_view(name) == "REVIEW_YOGIYO_API" ? direct.c_str() : nullptr;
    };
    pelora::testing::YogiyoApiBehaviour yb;
    yb.pagesOnOwnHost = p.yogiyoOwnHost;
    yb.directReplyStatus = p.yogiyoDirectReply;
    pelora::testing::setYogiyoApi(sites, yb);
    agent::ShopReading reading(chrome, conf, getenv, Context::background());
    posting::Poster::Options o;
    o.site = reading.replySites(data.path(), [] { return std::string("01012345678"); });
    o.account = [&p](std::string_view platform) -> std::optional<wire::Account> {
      if (platform != p.key) return std::nullopt;
      return wire::Account{p.key, p.id, "pw", "2026-12-01T09:00:00+09:00"};
    };
    o.tell = [](const relay::PostOutcome&) { return true; };
    files::TempDir logDir;
    posting::Poster poster(logDir.path() / std::string(posting::postLogName), std::move(o));
    sites.clearRequests();

    const auto t0 = Steady::now();
    for (const auto& id : p.reviews)
      if (auto r = poster.press({p.key, id, "찾아주셔서 감사합니다. 또 들러 주세요!", false}); !r) {
        std::printf("  %s: %s\n", p.key.c_str(), r.error().text().c_str());
        ++failed;
      }
    std::vector<double> doneMs(p.reviews.size(), -1);
    while (Steady::now() - t0 < 240s) {
      bool all = true;
      for (std::size_t i = 0; i < p.reviews.size(); ++i) {
        if (doneMs[i] >= 0) continue;
        for (const auto& v : poster.views())
          if (v.PlatformReviewID == p.reviews[i] && v.State == "posted")
            doneMs[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        all = all && doneMs[i] >= 0;
      }
      if (all) break;
      std::this_thread::sleep_for(20ms);
    }
    poster.settle();
    const double pauses = scriptPauses(sites);
    const double paceMs = std::chrono::duration<double, std::milli>(pace).count();
    int posted = 0;
    for (double ms : doneMs) posted += ms >= 0;
    failed += static_cast<int>(p.reviews.size()) - posted;
    auto ms = [](double v) { return v >= 0 ? fmt::format("{:6.0f} ms", v) : std::string("  not posted"); };
    std::printf("  %-40s posted %d/%zu   first %s   second %s   waits: logins %5.0f, pace %5.0f, script pauses %6.0f ms\n",
                p.label.c_str(), posted, p.reviews.size(), ms(doneMs[0]).c_str(), ms(doneMs[1]).c_str(), p.loginPausesMs,
                paceMs, pauses);
  }
  return failed == 0 ? 0 : 1;
}
