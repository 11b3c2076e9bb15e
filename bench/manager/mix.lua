-- wrk script: half "pos-status", half "relay-get", each for a random shop of the file given
-- after "--" (lines "phone token", as manager_bench_load writes them).
local shops = {}
local n = 0
errors = 0  -- global: done() reads it from every thread
local threads = {}

function setup(thread)
  table.insert(threads, thread)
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
end

local turn = 0
function request()
  turn = turn + 1
  local s = shops[math.random(n)]
  local body = '{"phone":"' .. s.phone .. '","token":"' .. s.token .. '"}'
  local action = (turn % 2 == 0) and "pos-status" or "relay-get"
  return wrk.format("POST", "/manager/api.php?action=" .. action, nil, body)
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
