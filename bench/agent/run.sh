#!/usr/bin/env bash
# Agent benchmark: the real agent (a copy of the executable in a folder of its own, no display,
# on a free loopback port) measured for
#   - start-up: from the process start to the first 200 on "/" (median and worst of RUNS);
#   - idle memory: resident set size a few seconds after start-up, with nothing asking;
#   - "GET /" throughput with wrk, beside nginx serving the same page.html from a temporary
#     configuration (non-daemon, the same no-store header) on another free port.
#
# Settings (environment): RUNS=10 DURATION=10s CONNECTIONS=16 WRK_THREADS=2 JOBS=2
# BUILD=build-bench (configured as a Release build and the agent built into it).
# Needs wrk, nginx and curl (scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-10}
duration=${DURATION:-10s}
conns=${CONNECTIONS:-16}
wrk_threads=${WRK_THREADS:-2}
build=${BUILD:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORA_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target pelora >/dev/null

work=$(mktemp -d /tmp/pelora-agent-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while listening "$p"; do p=$((p + 1)); done
  echo "$p"
}
now_ns() { date +%s%N; }

mkdir -p "$work/agent"
cp "$build/pelora" "$work/agent/pelora"
agent_port=$(free_port 18870)

# The agent without a display: no window, the page would open in a browser (BROWSER=true does
# nothing), protected texts keep their key in the work folder.
start_agent() {
  env -u DISPLAY -u WAYLAND_DISPLAY BROWSER=true XDG_DATA_HOME="$work/keys" \
    PELORA_LISTEN="127.0.0.1:$agent_port" PELORA_MANAGEMENT_URL="http://127.0.0.1:1/manager/api.php" \
    "$work/agent/pelora" >/dev/null 2>"$work/agent/stderr.txt" &
  agent_pid=$!
}
stop_agent() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

echo "Start-up to the first 200 on / ($runs runs)"
times=()
for _ in $(seq 1 "$runs"); do
  rm -rf "$work/agent/data"
  t0=$(now_ns)
  start_agent
  pid=$agent_pid
  until curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$agent_port/" 2>/dev/null | grep -q 200; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the agent ended:" >&2
      cat "$work/agent/stderr.txt" >&2
      exit 1
    fi
    sleep 0.002
  done
  t1=$(now_ns)
  times+=($(((t1 - t0) / 1000)))
  stop_agent "$pid"
done
echo "  runs (us): ${times[*]}"
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
worst=${sorted[$((runs - 1))]}
printf '  median %.1f ms, worst %.1f ms (curl polling every 2 ms included)\n' \
  "$(echo "$median / 1000" | bc -l)" "$(echo "$worst / 1000" | bc -l)"

echo "Idle memory"
start_agent
pid=$agent_pid
pids+=("$pid")
until listening "$agent_port"; do sleep 0.01; done
curl -s -o /dev/null "http://127.0.0.1:$agent_port/"
sleep 3
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
echo "  RSS ${rss} kB, ${threads} threads"

echo "GET / with wrk (-t$wrk_threads -c$conns -d$duration), page.html of $(wc -c <web/page.html) bytes"
nginx_port=$(free_port $((agent_port + 1)))
mkdir -p "$work/nginx/www" "$work/nginx/logs" "$work/nginx/tmp"
cp web/page.html "$work/nginx/www/index.html"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    location = / {
      root $work/nginx/www;
      try_files /index.html =404;
      default_type "text/html; charset=utf-8";
      add_header Cache-Control no-store;
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
until listening "$nginx_port"; do sleep 0.01; done

bench() {  # NAME PORT
  local out
  wrk -t"$wrk_threads" -c"$conns" -d2s "http://127.0.0.1:$2/" >/dev/null
  out=$(wrk -t"$wrk_threads" -c"$conns" -d"$duration" --latency "http://127.0.0.1:$2/")
  local rps lat50 lat99
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  lat50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  lat99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '  %-8s %10s req/s   p50 %8s   p99 %8s\n' "$1" "$rps" "$lat50" "$lat99"
}
bench agent "$agent_port"
bench nginx "$nginx_port"
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
echo "  agent RSS after the load: ${rss} kB"
