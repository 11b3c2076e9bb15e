// Runtime.evaluate round trips per second the way the agent sends them: over the Chrome's
// DevTools pipe, on a page session, one command after another; and what a reading script's
// evaluation adds around itself (a session of its own attached and detached), and the target
// list. The Chromium is a headless one started here, driven over its pipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "browser/cdp.h"
#include "support/chromium.h"

namespace {

using namespace pelora;

std::unique_ptr<testing::Chromium> chrome;

const browser::cdpPage& page() {
  static const browser::cdpPage p = [] {
    auto c = testing::Chromium::start();
    if (!c) {
      std::fprintf(stderr, "chromium: %s\n", c.error().text().c_str());
      std::exit(1);
    }
    chrome = std::move(*c);
    auto got = chrome->pageWS();
    if (!got) {
      std::fprintf(stderr, "page: %s\n", got.error().text().c_str());
      std::exit(1);
    }
    return *got;
  }();
  return p;
}

void BM_EvaluateOverThePipe(benchmark::State& state) {
  const auto& p = page();
  int n = 0;
  for (auto _ : state) {
    auto r = browser::cdpEvaluate(Context::background(), p, "1 + " + std::to_string(++n));
    if (!r || *r != std::to_string(n + 1)) {
      state.SkipWithError("evaluate failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateOverThePipe)->UseRealTime()->MinTime(3.0);

// A session attached, one evaluation, the session detached: what EvalLoginPage and each click
// watcher pay beside their commands.
void BM_AttachEvaluateDetach(benchmark::State& state) {
  const auto& p = page();
  for (auto _ : state) {
    auto s = browser::cdpAttach(Context::background(), p.pipe, p.targetID);
    if (!s || !browser::cdpEvaluate(Context::background(), *s, "1")) {
      state.SkipWithError("attach failed");
      break;
    }
    browser::cdpDetach(*s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AttachEvaluateDetach)->UseRealTime()->MinTime(2.0);

void BM_ListTargets(benchmark::State& state) {
  const auto& p = page();
  for (auto _ : state) {
    if (!browser::cdpListTargets(Context::background(), p.pipe)) {
      state.SkipWithError("list failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListTargets)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  chrome.reset();
  return 0;
}
