// Runtime.evaluate round trips per second the way the agent sends them: a fresh WebSocket
// connection for every command. The page is the one given in PELORA_BENCH_WS, or the first page
// of a headless Chromium started here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "browser/cdp.h"
#include "browser/ws.h"
#include "support/chromium.h"

namespace {

using namespace pelora;

std::unique_ptr<testing::Chromium> chrome;

std::string pageWS() {
  static const std::string ws = [] {
    if (const char* given = std::getenv("PELORA_BENCH_WS"); given && *given) return std::string(given);
    auto c = testing::Chromium::start();
    if (!c) {
      std::fprintf(stderr, "chromium: %s\n", c.error().text().c_str());
      std::exit(1);
    }
    chrome = std::move(*c);
    auto ws = chrome->pageWS();
    return ws ? *ws : std::string();
  }();
  return ws;
}

void BM_EvaluateFreshConnection(benchmark::State& state) {
  std::string ws = pageWS();
  int n = 0;
  for (auto _ : state) {
    auto r = browser::cdpEvaluate(Context::background(), ws, "1 + " + std::to_string(++n));
    if (!r || *r != std::to_string(n + 1)) {
      state.SkipWithError("evaluate failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateFreshConnection)->UseRealTime()->MinTime(3.0);

// Only the connection and its handshake, closed at once: the share of a command that the
// fresh connection costs.
void BM_HandshakeOnly(benchmark::State& state) {
  std::string ws = pageWS();
  for (auto _ : state) {
    auto c = browser::cdpWSConnect(Context::background(), ws);
    if (!c) {
      state.SkipWithError("connect failed");
      break;
    }
    (*c)->close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeOnly)->UseRealTime()->MinTime(2.0);

void BM_ListTargets(benchmark::State& state) {
  pageWS();
  std::string base = chrome ? chrome->base() : "";
  if (base.empty()) {
    state.SkipWithError("needs the Chromium started here");
    return;
  }
  for (auto _ : state) {
    auto r = browser::cdpListTargets(Context::background(), base);
    if (!r) {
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
