// Wall time of one successful login per platform against the local owner sites, in the real
// login Chrome (run it under the login Chrome's lock, see run_login), beside the pauses
// the login must make on that path:
//   1 s after opening the login page, 1 s after submitting, 2 s of a still address after the
//   after-login page, and on Coupang Eats two 400 ms looks for a late notice.
// The Chrome stays open between logins (as within a shop's pass), so its start is not counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "browser/login_page.h"
#include "core/files.h"
#include "core/settings.h"
#include "support/sites/login_settings.h"

namespace {

using namespace pelora;
using pelora::testing::OwnerSites;

struct World {
  std::unique_ptr<OwnerSites> sites;
  files::TempDir data;
  browser::LoginChrome chrome;
  browser::LoginPages pages{chrome};

  World() {
    auto s = OwnerSites::start();
    if (!s) {
      std::fprintf(stderr, "owner sites: %s\n", s.error().text().c_str());
      std::exit(1);
    }
    sites = std::move(*s);
    settings::install(pelora::testing::loginChromeSettings(*sites, settings::current()));
    sites->addAccount("baemin", "bm-owner", "bm-pass");
    sites->addAccount("coupangeats", "ce-owner", "ce-pass");
    sites->addAccount("yogiyo", "owner@yogiyo.test", "yg-pass");
    chrome.BeginShopChrome();
  }
  ~World() { chrome.FinishShopChrome(); }
};

World& world() {
  static World w;
  return w;
}

void login(benchmark::State& state, const char* platform, const char* id, const char* password, double pausesMs) {
  auto& w = world();
  // A first login opens the Chrome; it is not measured.
  if (w.pages.EntryKind(w.data.path(), "01000000000", platform, id, password, "") != "ok") {
    state.SkipWithError("warm-up login failed");
    return;
  }
  for (auto _ : state) {
    if (w.pages.EntryKind(w.data.path(), "01000000000", platform, id, password, "") != "ok") {
      state.SkipWithError("login failed");
      break;
    }
  }
  state.counters["pauses_ms"] = pausesMs;
}

void BM_LoginBaemin(benchmark::State& s) { login(s, "baemin", "bm-owner", "bm-pass", 4000); }
void BM_LoginCoupangEats(benchmark::State& s) { login(s, "coupangeats", "ce-owner", "ce-pass", 4800); }
void BM_LoginYogiyo(benchmark::State& s) { login(s, "yogiyo", "owner@yogiyo.test", "yg-pass", 4000); }
BENCHMARK(BM_LoginBaemin)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginCoupangEats)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginYogiyo)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
