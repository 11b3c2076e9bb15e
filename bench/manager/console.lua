-- wrk script: the web console's pages as a middle manager and an admin look at them while the
-- shops' PCs ask (mix.lua runs beside it). Arguments after "--": the manager's session cookie,
-- the admin's, and the file of "phone token" lines (the shops to open in detail). Each request
-- is one page of 50 shops, or one shop's detail page, in turns:
--   the manager's first page, their approved shops, a name search, a phone search, their
--   "읽기 멈춤" shops, a later page; the admin's first page of all shops, all "읽기 멈춤" shops,
--   a name search over all shops; a shop's detail.
local manager, admin
local base = 0
local phones = {}
local n = 0
errors = 0
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  manager, admin = args[1], args[2]
  for line in io.lines(args[3]) do
    base = tonumber(line:match("^# base (%d+)$")) or base
    local phone = line:match("^(%d+) ")
    if phone then
      n = n + 1
      phones[n] = phone
    end
  end
  math.randomseed(os.time() + tonumber(tostring(phones):match("0x(%x+)") or "0", 16) % 100000)
end

local function enc(s)
  return (s:gsub("[^%w%-_.~]", function(c) return string.format("%%%02X", string.byte(c)) end))
end

local function page(cookie, query)
  return wrk.format("GET", "/console/api?action=" .. query, { ["Cookie"] = cookie }, nil)
end

local turn = 0
function request()
  turn = turn + 1
  local k = turn % 10
  local digits = string.format("%04d", math.random(0, 9999))
  if k == 0 then return page(manager, "shops") end
  if k == 1 then return page(manager, "shops&status=" .. enc("승인")) end
  if k == 2 then return page(manager, "shops&q=" .. enc("가게 " .. digits:sub(1, 3))) end
  if k == 3 then return page(manager, "shops&q=" .. digits) end
  if k == 4 then return page(manager, "shops&unread=1") end
  if k == 5 then
    -- a later page of the manager's shops: shop i signed up at base - i seconds
    local i = math.random(0, n - 1)
    return page(manager, "shops&after=" .. string.format("%d.010%08d", base - i * 1000, i))
  end
  if k == 6 then return page(admin, "shops") end
  if k == 7 then return page(admin, "shops&unread=1") end
  if k == 8 then return page(admin, "shops&q=" .. enc("가게 " .. digits)) end
  return page(admin, "shop&phone=" .. phones[math.random(n)])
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
  io.write(string.format("RESULT requests=%d seconds=%.2f rps=%.0f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f bad=%d socket_errors=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000, bad,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
