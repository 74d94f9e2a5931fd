-- wrk script for bench/static_bench.sh: prints one line of exact totals at
-- the end, so the shell need not parse wrk's rounded, unit-suffixed report.
-- No request or response hooks, so wrk keeps its fast C path.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("TOTALS requests=%d bytes=%d usec=%d errors=%d status=%d p50=%d\n",
    summary.requests, summary.bytes, summary.duration,
    e.connect + e.read + e.write + e.timeout, e.status, latency:percentile(50)))
end
