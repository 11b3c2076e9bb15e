#!/usr/bin/env bash
# Update benchmarks: Ed25519 verification of a 1 MiB manifest (alone and with the manifest's
# reading), MatchHash over 80 MiB in memory, and then one 80 MiB file hashed by the agent's
# MatchHash (read + SHA-256 + compare, one process per run) beside `openssl dgst -sha256` on the
# same file, timed by hyperfine, with the ratio of the two.
#
# Settings (environment): BUILD=build-bench (a Release build with -DPELORA_BENCH=ON), RUNS=10.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD:-build-bench}
runs=${RUNS:-10}
if [[ ! -x $build/bench_update ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORA_BENCH=ON -DPELORA_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_update bench_update_matchhash
fi

"$build/bench_update"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 83886080 /dev/urandom >"$work/release.bin"
sum=$(openssl dgst -sha256 -r "$work/release.bin" | cut -d' ' -f1)
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n MatchHash "$build/bench_update_matchhash $work/release.bin $sum" \
  -n "openssl dgst -sha256" "openssl dgst -sha256 $work/release.bin"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
m, o = r["MatchHash"], r["openssl dgst -sha256"]
print(f"80 MiB file: MatchHash {m*1000:.1f} ms, openssl dgst -sha256 {o*1000:.1f} ms, ratio {m/o:.2f}")
PY
