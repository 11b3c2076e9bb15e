#!/usr/bin/env bash
# Management API benchmark. Loads SHOPS approved shops (each with a token, two accounts, link
# results, three reviews and their comments), then drives wrk with a half "pos-status", half
# "relay-get" mix (bench/manager/mix.lua) against:
#   - a bare cpp-httplib endpoint answering a fixed object, a thread for each of wrk's
#     connections (the floor),
#   - pelora-manager on SQLite (WAL),
#   - pelora-manager on PostgreSQL (a throw-away local cluster, Unix socket),
# one after the other in the same run (so that all three see the same machine, however busy),
# and prints requests per second and latency percentiles, each with the machine's load average
# at its end (other work on the machine shows there). Before the mix, every shop asks for its
# status once, in turn ("first ask of each shop": the server has kept no shop's state yet). DB_CONNECTIONS may list several pool sizes;
# each is measured on both databases.
#
# Then the web console beside the mix, on both databases: while wrk runs the mix as above,
# CONSOLE_CONNECTIONS browsers (a middle manager's session and an admin's) ask for the
# console's pages of 50 shops and shops' detail pages (bench/manager/console.lua); it prints
# the pages' latency percentiles and the mix's figures beside them.
#
# Then the login burst, on both databases: one shop's PC polls (wrk, one connection, the same
# mix for that shop) alone and then while BURST_CONNECTIONS clients send wrong logins for
# another phone, each from its own address (bench/manager/login.lua); it prints the poll's
# latency percentiles both ways.
#
# Settings (environment): SHOPS=100000 DURATION=20s CONNECTIONS=64 WRK_THREADS=2
# BARE_THREADS=64 SERVER_THREADS (workers; default as many as database connections)
# DB_CONNECTIONS="4 8" CONSOLE_CONNECTIONS=4 BURST_CONNECTIONS=300 BURST_DURATION=15s JOBS=2
# BUILD=build-bench (with -DPELORA_BENCH=ON) BUILD_TYPE=Release. PARTS="mix console burst" picks
# the parts to run.
# Needs wrk and PostgreSQL 15 (scripts/setup installs both). As root, PostgreSQL runs as the
# "postgres" user.
set -euo pipefail
cd "$(dirname "$0")/../.."

shops=${SHOPS:-100000}
duration=${DURATION:-20s}
conns=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-2}
bare_threads=${BARE_THREADS:-64}
server_threads=${SERVER_THREADS:-}
db_connections=${DB_CONNECTIONS:-4 8}
console_conns=${CONSOLE_CONNECTIONS:-4}
burst_connections=${BURST_CONNECTIONS:-300}
burst_duration=${BURST_DURATION:-15s}
# The poll during the burst starts a second after the logins and ends two seconds before them:
# polls after the burst, many times faster, would otherwise make most of its figures.
burst_poll="$(( ${burst_duration%s} - 3 ))s"
build=${BUILD:-build-bench}
pgbin=/usr/lib/postgresql/15/bin
parts=" ${PARTS:-mix console burst} "
part() { [[ $parts == *" $1 "* ]]; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DPELORA_BENCH=ON -DPELORA_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target pelora-manager manager_bench_load manager_bench_bare >/dev/null
manager="$PWD/$build/pelora-manager"

work=$(mktemp -d /tmp/pelora-bench-XXXXXX)
chmod 755 "$work"
pids=()
pg_running=""
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ -n "$pg_running" ]; then as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while listening "$p"; do p=$((p + 1)); done
  echo "$p"
}
wait_port() {
  for _ in $(seq 1 300); do listening "$1" && return 0; sleep 0.1; done
  echo "nothing listens on port $1" >&2
  return 1
}

results=()
burst=()
measure() {  # NAME PORT TOKENS
  local name=$1 port=$2 tokens=$3 line
  # Every shop asks once first, as every shop's PC does within minutes of a server's start: the
  # server then keeps their states, and the mix after it measures the server as it runs.
  line=$(wrk -t1 -c"$conns" -d600s --timeout 5s -s bench/manager/mix.lua \
    "http://127.0.0.1:$port" -- "$tokens" walk | grep '^RESULT')
  echo "  $name, first ask of each shop: $line"
  results+=("$name, first ask of each shop|$line")
  wrk -t"$wrk_threads" -c"$conns" -d3s --timeout 5s -s bench/manager/mix.lua "http://127.0.0.1:$port" -- "$tokens" >/dev/null
  line=$(wrk -t"$wrk_threads" -c"$conns" -d"$duration" --timeout 5s -s bench/manager/mix.lua \
    "http://127.0.0.1:$port" -- "$tokens" | grep '^RESULT')
  echo "  $name: $line (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  results+=("$name|$line")
}

"$manager" keygen --key "$work/admin.key" >/dev/null

echo "loading $shops shops into SQLite…"
sqlite_db="sqlite:$work/bench.db"
start=$(date +%s)
"$PWD/$build/manager_bench_load" --db "$sqlite_db" --shops "$shops" --out "$work/shops-sqlite.txt" --threads 1
echo "  loaded in $(( $(date +%s) - start )) s"

echo "starting a PostgreSQL cluster and loading $shops shops…"
mkdir "$work/pg"
[ "$(id -u)" = 0 ] && chown postgres: "$work/pg"
pgport=$(free_port 55432)
as_pg "$pgbin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --no-locale --no-sync >/dev/null
as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w -t 60 \
  -o "-k $work/pg -p $pgport -c listen_addresses='' -c max_connections=200 -c shared_buffers=256MB -c synchronous_commit=off" \
  start >/dev/null
pg_running=1
as_pg "$pgbin/createdb" -h "$work/pg" -p "$pgport" -U postgres bench
pg_db="postgresql:///bench?host=$work/pg&port=$pgport&user=postgres"
start=$(date +%s)
"$PWD/$build/manager_bench_load" --db "$pg_db" --shops "$shops" --out "$work/shops-pg.txt" --threads 4
echo "  loaded in $(( $(date +%s) - start )) s"

echo "wrk: $wrk_threads threads, $conns connections, $duration per target, after a 3 s warm-up;" \
  "bare endpoint: $bare_threads threads; pelora-manager: ${server_threads:-as many} workers as" \
  "$db_connections database connections"

serve() {  # DB POOL LOG [more serve options]: starts pelora-manager and sets $port
  local db=$1 pool=$2 log=$3
  shift 3
  port=$(free_port 18800)
  "$manager" serve --listen "127.0.0.1:$port" --db "$db" --key "$work/admin.key" \
    --threads "${server_threads:-$pool}" --db-connections "$pool" "$@" >"$log" 2>&1 &
  pids+=($!)
  wait_port "$port" || { cat "$log" >&2; return 1; }
}
stop_server() { kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; }

if part mix; then
# Its own ports: the library binds with SO_REUSEPORT and without SO_REUSEADDR, so the
# connections it leaves in TIME_WAIT would keep the management server from binding the same
# port for a minute.
port=$(free_port 18900)
"$PWD/$build/manager_bench_bare" "$port" "$bare_threads" >/dev/null &
pids+=($!)
wait_port "$port"
measure "bare cpp-httplib" "$port" "$work/shops-sqlite.txt"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

for pool in $db_connections; do
  serve "$sqlite_db" "$pool" "$work/sqlite.log"
  measure "SQLite, pool $pool" "$port" "$work/shops-sqlite.txt"
  stop_server
  serve "$pg_db" "$pool" "$work/pg-server.log"
  measure "PostgreSQL, pool $pool" "$port" "$work/shops-pg.txt"
  stop_server
done
fi

# The console's people: a middle manager with a twentieth of the shops, and an admin.
for db in "$sqlite_db" "$pg_db"; do
  printf 'bench-console-pw\n' | "$manager" managers passwd 01000000000 --db "$db" >/dev/null
  printf 'bench-console-pw\n' | "$manager" admins add 01000000099 "벤치 관리자" --db "$db" >/dev/null
done
console_cookie() {  # PORT PHONE: signs in and prints the session cookie
  local jar="$work/jar" token
  rm -f "$jar"
  token=$(curl -s -c "$jar" "http://127.0.0.1:$1/console/api?action=me" | sed -n 's/.*"csrf":"\([0-9a-f]*\)".*/\1/p')
  curl -s -b "$jar" -c "$jar" -H "X-CSRF-Token: $token" -H 'Content-Type: application/json' \
    -d "{\"phone\":\"$2\",\"password\":\"bench-console-pw\"}" \
    "http://127.0.0.1:$1/console/api?action=sign-in" >/dev/null
  echo "pelora_session=$(awk '$6 == "pelora_session" {print $7}' "$jar")"
}
console_measure() {  # NAME PORT TOKENS
  local name=$1 port=$2 tokens=$3 line mixline manager_cookie admin_cookie mixpid
  manager_cookie=$(console_cookie "$port" 01000000000)
  admin_cookie=$(console_cookie "$port" 01000000099)
  wrk -t"$wrk_threads" -c"$conns" -d3s --timeout 5s -s bench/manager/mix.lua "http://127.0.0.1:$port" -- "$tokens" >/dev/null
  wrk -t"$wrk_threads" -c"$conns" -d"$duration" --timeout 5s -s bench/manager/mix.lua \
    "http://127.0.0.1:$port" -- "$tokens" >"$work/mix-beside.txt" &
  mixpid=$!
  sleep 1
  line=$(wrk -t1 -c"$console_conns" -d"$(( ${duration%s} - 2 ))s" --timeout 5s -s bench/manager/console.lua \
    "http://127.0.0.1:$port" -- "$manager_cookie" "$admin_cookie" "$tokens" | grep '^RESULT')
  wait "$mixpid"
  mixline=$(grep '^RESULT' "$work/mix-beside.txt")
  echo "  $name, console pages beside the mix: $line"
  echo "  $name, the mix beside the console: $mixline (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  results+=("$name, console pages beside the mix|$line")
  results+=("$name, the mix beside the console|$mixline")
}
if part console; then
pool=${db_connections%% *}
for target in "SQLite|$sqlite_db|$work/shops-sqlite.txt" "PostgreSQL|$pg_db|$work/shops-pg.txt"; do
  IFS='|' read -r name db tokens <<<"$target"
  serve "$db" "$pool" "$work/console.log"
  # The mix's first asks, so that the server keeps the shops' states as it does while it runs.
  wrk -t1 -c"$conns" -d600s --timeout 5s -s bench/manager/mix.lua "http://127.0.0.1:$port" -- "$tokens" walk >/dev/null
  console_measure "$name, pool $pool" "$port" "$tokens"
  stop_server
done
fi

poll() {  # NAME PORT TOKENS DURATION: one connection polling one shop
  local line
  line=$(wrk -t1 -c1 -d"$4" --timeout 5s -s bench/manager/mix.lua "http://127.0.0.1:$2" -- "$3" |
    grep '^RESULT')
  echo "  $1: $line (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  burst+=("$1|$line")
}
if part burst; then
pool=${db_connections%% *}
for target in "SQLite|$sqlite_db|$work/shops-sqlite.txt" "PostgreSQL|$pg_db|$work/shops-pg.txt"; do
  IFS='|' read -r name db tokens <<<"$target"
  grep -m1 '^[0-9]' "$tokens" >"$work/one-shop.txt"
  serve "$db" "$pool" "$work/burst.log" --trusted-proxy 127.0.0.1
  poll "$name, polling alone" "$port" "$work/one-shop.txt" "$burst_poll"
  wrk -t1 -c"$burst_connections" -d"$burst_duration" --timeout 10s -s bench/manager/login.lua \
    "http://127.0.0.1:$port" -- 01099999999 >"$work/logins.txt" &
  logins=$!
  sleep 1
  poll "$name, polling during $burst_connections wrong logins" "$port" "$work/one-shop.txt" "$burst_poll"
  wait "$logins" || true
  echo "    logins: $(grep '^LOGINS' "$work/logins.txt")"
  stop_server
done
fi

table() {  # TITLE ROWS…
  local title=$1
  shift
  echo
  printf '%-52s %12s %10s %10s %8s\n' "$title" "requests/s" "p50 ms" "p99 ms" "errors"
  for r in "$@"; do
    name=${r%%|*}
    line=${r#*|}
    get() { echo "$line" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
    printf '%-52s %12s %10s %10s %8s\n' "$name" "$(get rps)" "$(get p50_ms)" "$(get p99_ms)" \
      "$(( $(get bad) + $(get socket_errors) ))"
  done
}
[ ${#results[@]} -eq 0 ] || table "mix, $shops shops, $conns connections" "${results[@]}"
[ ${#burst[@]} -eq 0 ] || table "one shop polling, login burst" "${burst[@]}"
