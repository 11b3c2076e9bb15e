// Time from the owner's press of "등록" to "등록됨" per platform, through the posting queue with the
// agent's real reply sites against the local owner sites (Baemin and Coupang Eats through their
// pages in the login Chrome, Yogiyo through its owner API), beside the waits the flow itself
// takes: the logins' pauses, the pace between two presses on a site, and every pause the reply
// scripts take through their `sleep` (their polls for controls, pop-ups and answers included),
// as the sites count them. Two replies per platform are pressed at once: the first includes the
// login, the second the pace. Runs on the login Chrome's port 9334: see run_press.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "posting/poster.h"
#include "support/sites/login_settings.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using testing::OwnerSites;
using Steady = std::chrono::steady_clock;

struct Platform {
  std::string key;
  std::string id;
  std::string password;
  std::vector<std::string> reviews;
  double loginPausesMs;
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
  auto conf = testing::loginChromeSettings(sites, settings::current());
  // The agent calls the Yogiyo owner API itself, outside Chromium, where ".test" names do not resolve.
  conf.hosts.yogiyoApi = sites.origin("127.0.0.1");
  settings::install(conf);

  const std::vector<Platform> platforms{
      {"baemin", "bm-owner", "bm-pass", {"2026082310007919", "2026082210015838"}, 4000},
      {"coupangeats", "ce-owner", "ce-pass", {"1KQZ8T", "2MWX7R"}, 4800},
      {"yogiyo", "yg-owner@pelora.test", "yg-pass", {"880000", "880001"}, 0},
  };
  for (const auto& p : platforms) sites.addAccount(p.key, p.id, p.password);

  files::TempDir data;
  browser::LoginChrome chrome;
  agent::ShopReading reading(chrome, conf, [](const char*) -> const char* { return nullptr; }, Context::background());
  const auto pace = posting::Poster::Options{}.pace;

  int failed = 0;
  std::printf("press to 등록됨 through the posting queue (pace %lld ms; two replies per platform)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(pace).count()));
  for (const auto& p : platforms) {
    posting::Poster::Options o;
    o.site = reading.replySites(data.path(), [] { return std::string("01012345678"); });
    o.account = [&p](std::string_view platform) -> std::optional<wire::Account> {
      if (platform != p.key) return std::nullopt;
      return wire::Account{p.key, p.id, p.password, "2026-12-01T09:00:00+09:00"};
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
    for (std::size_t i = 0; i < p.reviews.size(); ++i) {
      if (doneMs[i] < 0) {
        std::printf("  %-12s reply %zu: not posted\n", p.key.c_str(), i + 1);
        ++failed;
      }
    }
    if (doneMs[0] >= 0 && doneMs[1] >= 0)
      std::printf("  %-12s first %6.0f ms   second %6.0f ms   waits: logins %5.0f, pace %5.0f, script pauses %6.0f ms\n",
                  p.key.c_str(), doneMs[0], doneMs[1], p.loginPausesMs, paceMs, pauses);
  }
  return failed == 0 ? 0 : 1;
}
