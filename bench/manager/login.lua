-- wrk script: wrong "pos-login" attempts for one phone, each from another address (named in
-- X-Forwarded-For, which the server believes from 127.0.0.1 with --trusted-proxy 127.0.0.1), so
-- that every attempt reaches the password check instead of the per-address limit.
local phone = "01000000000"
local n = 0

function init(args)
  phone = args[1] or phone
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  n = n + 1
  local addr = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254))
  return wrk.format("POST", "/manager/api.php?action=pos-login", { ["X-Forwarded-For"] = addr },
    '{"phone":"' .. phone .. '","password":"wrong-password-' .. n .. '"}')
end

function done(summary, latency, requests)
  io.write(string.format("LOGINS requests=%d rps=%.0f\n", summary.requests, summary.requests / (summary.duration / 1e6)))
end
