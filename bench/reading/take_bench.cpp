// Take on what the Yogiyo owner-API reader hands back at most (80 pages of 50 reviews), and on
// a 4 MiB Baemin result, beside nlohmann-json parsing the same bytes and nothing else. The
// ratio of the two is what extraction adds to the parse: mending broken characters, reading
// the rows into records, picking the unanswered ones.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "reading/review.h"

namespace {

using namespace pelora;

// Builds one Yogiyo and one Baemin body, then times each twice: through Take, and through a bare
// parse. Both timings report bytes of the same body per second, so the two rates for a platform
// can be compared directly. The bodies are made on first use and kept for the whole run.
std::string yogiyoBody(int n) {
  json::Value rows = json::Value::array();
  for (int i = 0; i < n; ++i) {
    json::Value r = json::Value::object();
    r["id"] = 880000 + i;
    r["rating"] = i % 5 + 1;
    r["comment"] = "국물이 진하고 맛있어요~ 다음에도 시킬게요 😋 (" + std::to_string(i) + ")";
    r["nickname"] = "요기" + std::to_string(i) + "**";
    // The day runs from 1 to 9, so the fixed 0 before it keeps two digits: i = 8 gives 09 and i =
    // 9 gives 01 again.
    r["created_at"] = "2026-11-0" + std::to_string(1 + i % 9) + " 12:30:00";
    r["menu_summary"] = "김치찌개/1, 공기밥/2";
    r["has_reply"] = false;
    r["can_reply"] = true;
    r["reply"] = nullptr;
    r["owner_reply"] = "";
    r["images"] = json::Value::array({"https://img.example/review/" + std::to_string(i) + ".jpg"});
    rows.push_back(std::move(r));
  }
  json::Value body = json::Value::object();
  body["reviews"] = std::move(rows);
  body["storeId"] = "1234";
  return json::compact(body);
}

// Adds whole rows until at most 64 bytes are missing, so the size comes close to the one asked for
// but is not exact. bytes must be at least 64, or the unsigned subtraction wraps around.
std::string baeminBody(std::size_t bytes) {
  std::string rows;
  for (int i = 0; rows.size() < bytes - 64; ++i) {
    if (i) rows += ",";
    // The rows are raw strings, so the \n in the contents stays a two-character JSON escape that
    // the parser has to decode.
    rows += R"({"id":")" + std::to_string(2026110100000000LL + i) +
            R"(","contents":"맛있어요~\n배달도 빨라요 👍","memberNickname":"손님)" + std::to_string(i) +
            R"(","rating":)" + std::to_string(i % 5 + 1) +
            R"(,"writableComment":true,"blockMessage":"","displayType":"ALL","createdAt":"2026년 11월 1일","menus":[{"name":"불고기 덮밥"}]})";
  }
  return R"({"reviews":[)" + rows + R"(],"tab":0})";
}

void run(benchmark::State& state, const std::string& platform, const std::string& body) {
  for (auto _ : state) {
    auto list = reading::review::Take(platform, body);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// ordered_json keeps object keys in the order they are read. DoNotOptimize stops the compiler from
// dropping a parse whose result is not used.
void parseOnly(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The library may call a benchmark function several times while it settles on an iteration count;
// the static spares building the body again. A body whose benchmarks are filtered out is not
// built.
const std::string& yogiyo4000() {
  static const std::string b = yogiyoBody(4000);
  return b;
}
const std::string& baemin4MiB() {
  static const std::string b = baeminBody(4 * 1024 * 1024);
  return b;
}

// The body is an argument of run, so it is ready before the timed loop starts.
void BM_TakeYogiyo4000(benchmark::State& s) { run(s, "yogiyo", yogiyo4000()); }
void BM_ParseYogiyo4000(benchmark::State& s) { parseOnly(s, yogiyo4000()); }
void BM_TakeBaemin4MiB(benchmark::State& s) { run(s, "baemin", baemin4MiB()); }
void BM_ParseBaemin4MiB(benchmark::State& s) { parseOnly(s, baemin4MiB()); }

BENCHMARK(BM_TakeYogiyo4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseYogiyo4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeBaemin4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBaemin4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
