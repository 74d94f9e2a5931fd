-- wrk script for bench/page_bench.sh: every answer must have status 200
-- and the body length given after "--"; prints one line of exact totals.
-- The check needs the response hook, which costs the client little next
-- to a page.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  want_body = tonumber(args[1])
  bad = 0
  first_bad = "-"
end

function response(status, headers, body)
  if status ~= 200 or #body ~= want_body then
    bad = bad + 1
    if first_bad == "-" then first_bad = status .. "/" .. #body end
  end
end

function done(summary, latency, requests)
  local n, first = 0, "-"
  for _, t in ipairs(threads) do
    n = n + t:get("bad")
    if first == "-" then first = t:get("first_bad") end
  end
  local e = summary.errors
  io.write(string.format(
    "TOTALS requests=%d bytes=%d usec=%d connect=%d read=%d write=%d timeout=%d status=%d bad=%d first_bad=%s\n",
    summary.requests, summary.bytes, summary.duration, e.connect, e.read,
    e.write, e.timeout, e.status, n, first))
end
