// Wall time of one shop's whole reading pass against the local owner sites (Baemin 23 and
// Coupang Eats 10 unanswered reviews through the login Chrome, Yogiyo 57 through its owner API),
// beside the waits the pass must make on that path:
//   - the logins' pauses: 1 s after opening the login page, 1 s after submitting, 2 s of a still
//     address after the after-login page, and on Coupang Eats two 400 ms looks for a late notice;
//   - every pause the page scripts take through their `sleep` (fixed pauses and the intervals of
//     their polls), as the sites count them.
// The login Chrome stays open across passes, as it does between a shop's logins; a first pass
// starts it and is not measured. Runs on the login Chrome's port 9334: see run_pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "agent/shop_reading.h"
#include "core/files.h"
#include "core/settings.h"
#include "support/sites/login_settings.h"

namespace {

using namespace pelora;
using testing::OwnerSites;

constexpr double loginPausesMs = 4000 + 4800;  // Baemin, Coupang Eats

struct World {
  std::unique_ptr<OwnerSites> sites;
  files::TempDir data;
  settings::Settings conf;
  browser::LoginChrome chrome;
  std::unique_ptr<agent::ShopReading> reading;
  std::vector<reading::Account> accounts{{"baemin", "bm-owner", "bm-pass", "2026-12-01T09:00:00+09:00"},
                                         {"coupangeats", "ce-owner", "ce-pass", "2026-12-01T09:00:00+09:00"},
                                         {"yogiyo", "owner@yogiyo.test", "yg-pass", "2026-12-01T09:00:00+09:00"}};

  World() {
    auto s = OwnerSites::start();
    if (!s) {
      std::fprintf(stderr, "owner sites: %s\n", s.error().text().c_str());
      std::exit(1);
    }
    sites = std::move(*s);
    sites->set("pauses.report", "1");
    conf = testing::loginChromeSettings(*sites, settings::current());
    // The agent calls the Yogiyo owner API itself, outside Chromium, where ".test" names do not
    // resolve.
    conf.hosts.yogiyoApi = sites->origin("127.0.0.1");
    settings::install(conf);
    for (const auto& a : accounts) sites->addAccount(a.Platform, a.ID, a.Password);
    reading = std::make_unique<agent::ShopReading>(chrome, conf, [](const char*) -> const char* { return nullptr; },
                                                   Context::background());
  }

  // One pass; false when an account was not read.
  bool pass() {
    auto results = reading->reader()(data.path(), "01012345678", accounts, [](std::string_view) {});
    bool all = results.size() == accounts.size();
    for (const auto& r : results) {
      if (!r.Read) std::fprintf(stderr, "%s: %s %s\n", r.Platform.c_str(), r.Link.c_str(), r.Reason.c_str());
      all = all && r.Read;
    }
    return all;
  }

  // The scripts' pauses reported since the last call, in milliseconds.
  double scriptPausesMs() {
    double ms = 0;
    for (const auto& r : sites->requests())
      if (r.path == "/__pause" && r.query.starts_with("ms=")) ms += std::atof(r.query.c_str() + 3);
    sites->clearRequests();
    return ms;
  }
};

void BM_ShopPass(benchmark::State& state) {
  static World w;
  if (!w.pass()) {
    state.SkipWithError("warm-up pass did not read every account");
    return;
  }
  w.scriptPausesMs();
  for (auto _ : state) {
    if (!w.pass()) {
      state.SkipWithError("a pass did not read every account");
      break;
    }
  }
  const double scripts = w.scriptPausesMs() / static_cast<double>(state.iterations());
  state.counters["script_pauses_ms"] = scripts;
  state.counters["waits_ms"] = loginPausesMs + scripts;
}
BENCHMARK(BM_ShopPass)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
