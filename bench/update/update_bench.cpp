// The two costly steps of an update check: verifying the signature of a manifest at its 1 MiB
// limit (alone, and with the JSON reading and release choice that follow it), and the hash
// check of a release file at its 80 MiB limit.
#include <string>

#include <benchmark/benchmark.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "update/manifest.h"

namespace {

using namespace pelora;

const crypto::KeyPair& keys() {
  static const crypto::KeyPair k = crypto::ed25519Generate().value();
  return k;
}

// A valid manifest of many releases, padded to just under 1 MiB.
const std::string& manifest() {
  static const std::string body = [] {
    json::Value releases = json::Value::array();
    for (int i = 0; json::compact(json::Value{{"releases", releases}}).size() < update::manifestLimit - 4096; ++i) {
      json::Value file = {{"url", "pelora-1." + std::to_string(i) + ".exe"}, {"sha256", std::string(64, 'a')},
                          {"size", 50 << 20}};
      releases.push_back({{"version", "1." + std::to_string(i)},
                          {"targets", {"all"}},
                          {"files", {{std::string(update::platformKey), file}, {"windows-amd64", file}}}});
    }
    return json::compact(json::Value{{"releases", releases}});
  }();
  return body;
}

void BM_Ed25519Verify1MiB(benchmark::State& state) {
  const std::string& body = manifest();
  const std::string sig = crypto::ed25519Sign(keys().privateKey, body).value();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519Verify(keys().publicKey, body, sig));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_Ed25519Verify1MiB)->Unit(benchmark::kMicrosecond);

void BM_DocFromManifest1MiB(benchmark::State& state) {
  const std::string& body = manifest();
  const std::string sig = base64::encode(crypto::ed25519Sign(keys().privateKey, body).value());
  for (auto _ : state) {
    auto doc = update::docFromManifest(body, sig, keys().publicKey, update::platformKey);
    if (!doc) state.SkipWithError(doc.error().text().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DocFromManifest1MiB)->Unit(benchmark::kMillisecond);

void BM_MatchHash80MiB(benchmark::State& state) {
  std::string body(update::fileLimit, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string sum = text::hex(crypto::sha256(body));
  for (auto _ : state) benchmark::DoNotOptimize(update::MatchHash(body, sum, static_cast<std::int64_t>(body.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MatchHash80MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
