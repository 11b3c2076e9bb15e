-- wrk script: half "pos-status", half "relay-get", each for a random shop of the file given
-- after "--" (lines "phone token", as manager_bench_load writes them).
-- With "walk" after the file (and one wrk thread): "pos-status" once for every shop in turn,
-- then wrk ends (it would otherwise run on for the whole duration).
local shops = {}
local n = 0
errors = 0  -- global: done() reads it from every thread
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

local walk, at = false, 0

-- Ends wrk now: SIGINT ends its wait for the duration (io.popen, not os.execute: system()
-- ignores SIGINT while its command runs), and the thread stops sending.
local function finish()
  local f = io.open("/proc/self/stat")
  local pid = f:read("*n")
  f:close()
  io.popen("kill -INT " .. pid):close()
  wrk.thread:stop()
end

function init(args)
  for line in io.lines(args[1]) do
    local phone, token = line:match("^(%d+) (%S+)$")
    if phone then
      n = n + 1
      shops[n] = { phone = phone, token = token }
    end
  end
  math.randomseed(os.time() + tonumber(tostring(shops):match("0x(%x+)") or "0", 16) % 100000)
  wrk.headers["Content-Type"] = "application/json"
  walk = args[2] == "walk"
end

local function ask(s, action)
  local body = '{"phone":"' .. s.phone .. '","token":"' .. s.token .. '"}'
  return wrk.format("POST", "/manager/api.php?action=" .. action, nil, body)
end

local turn = 0
function request()
  if walk then
    if at >= n then
      if at == n then finish() end
      at = n + 1
      return ask(shops[n], "pos-status")
    end
    at = at + 1
    return ask(shops[at], "pos-status")
  end
  turn = turn + 1
  return ask(shops[math.random(n)], (turn % 2 == 0) and "pos-status" or "relay-get")
end

function response(status, headers, body)
  if status ~= 200 or not body:find('"status":"ok"', 1, true) then
    errors = errors + 1
  end
end

function done(summary, latency, requests)
  local bad = 0
  for _, t in ipairs(threads) do
    bad = bad + (t:get("errors") or 0)
  end
  io.write(string.format("RESULT requests=%d seconds=%.2f rps=%.0f p50_ms=%.2f p99_ms=%.2f bad=%d socket_errors=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, bad,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
