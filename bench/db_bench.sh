#!/usr/bin/env bash
# Database page benchmark: one page that connects, runs a SELECT with WHERE,
# ORDER BY and LIMIT on a table of 10,000 rows, prints the rows and
# disconnects, from varnel (bench/db/query.jss) and from PHP with SQLite
# (bench/db/query.php), under ab on loopback; then the time of one ORDER BY
# over all rows and of one join of 1,000 by 1,000 rows in varnel.
# Run by hand, as root (it may apt-get install its tools):
#     bash bench/db_bench.sh
# Knobs (environment):
#   BUILD_DIR        where the Release build of varnel goes
#                    (default /tmp/varnel-db-bench; never the repo's build/)
#   BENCH_REQUESTS   requests of each measured ab run  (default 5000)
#   BENCH_CLIENTS    ab's concurrency = PHP's workers  (default 3)
#   BENCH_SEED       seed of the scores                (default 7)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-db-bench}
REQUESTS=${BENCH_REQUESTS:-5000}
CLIENTS=${BENCH_CLIENTS:-3}
SEED=${BENCH_SEED:-7}

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

BENCH_NAME=db_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

install_missing php=php-cli ab=apache2-utils curl=curl setsid=util-linux pgrep=procps
php -r 'exit(class_exists("SQLite3") ? 0 : 1);' 2>/dev/null ||
    { [[ $(id -u) == 0 ]] || die "php-sqlite3 is missing; run as root to install it"
      say "installing: php-sqlite3"; apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq php-sqlite3 >/dev/null; }

build_release varnel
[[ -x $BUILD_DIR/varnel ]] || die "the build made no $BUILD_DIR/varnel"

WORK=$(mktemp -d /tmp/db_bench.XXXXXX)
declare -A PID=() PORT=()
cleanup() {
    set +e
    [[ -n ${PID[php]:-} ]] && kill -TERM -- "-${PID[php]}" 2>/dev/null
    [[ -n ${PID[varnel]:-} ]] && kill -TERM "${PID[varnel]}" 2>/dev/null
    local s
    for s in "${!PID[@]}"; do wait "${PID[$s]}" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- the rows ---------------------------------------------------------------

# id 0..9999, a name, and a score drawn seeded from 0..9999; the same file
# feeds both databases.
awk -v seed="$SEED" 'BEGIN { srand(seed); print "id:number,name,score:number"
    for (i = 0; i < 10000; i++) printf "%d,name%d,%d\n", i, i, int(rand() * 10000) }' \
    > "$WORK/t.csv"
# Two tables of 1,000 rows for the join, keys repeating every 100 rows.
awk 'BEGIN { print "k:number,v"; for (i = 0; i < 1000; i++) printf "%d,a%d\n", i % 100, i }' \
    > "$WORK/a.csv"
awk 'BEGIN { print "k:number,w"; for (i = 0; i < 1000; i++) printf "%d,b%d\n", (i * 7) % 1000, i }' \
    > "$WORK/b.csv"

# ---- servers ----------------------------------------------------------------

PORT[varnel]=$(pick_port)
dir=$WORK/varnel
mkdir -p "$dir/htdocs" "$dir/database"
cp "$BUILD_DIR/varnel" "$dir/"
cp "$BENCH_DIR"/db/*.jss "$WORK"/*.csv "$dir/htdocs/"
printf '\x01\x00\x00\x00\x05\x00\x00\x00bench' > "$dir/database/_varnelDBcat"
printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' "${PORT[varnel]}" \
    > "$dir/vnr.conf"
# A lock of its own, so that a varnel already running elsewhere on the
# machine does not keep this one from starting.
(cd "$dir" && VARNEL_INSTANCE_LOCK=$WORK/varnel.lock exec ./varnel) > "$WORK/varnel.log" 2>&1 &
PID[varnel]=$!
wait_listening varnel
setup=$(curl -s "http://127.0.0.1:${PORT[varnel]}/setup.jss")
[[ $setup == 'OKOKOK{"count":10000}' ]] || die "varnel setup answered: $setup"

PORT[php]=$(pick_port)
mkdir -p "$WORK/php"
cp "$BENCH_DIR/db/query.php" "$WORK/php/"
php "$BENCH_DIR/db/load.php" "$WORK/t.csv" "$WORK/php/bench.sqlite"
PHP_CLI_SERVER_WORKERS=$CLIENTS setsid php -S "127.0.0.1:${PORT[php]}" -t "$WORK/php" \
    > "$WORK/php.log" 2>&1 &
PID[php]=$!
wait_listening php

# ---- same answers -----------------------------------------------------------

problems=()
ours=$(curl -s "http://127.0.0.1:${PORT[varnel]}/query.jss")
theirs=$(curl -s "http://127.0.0.1:${PORT[php]}/query.php")
rows=$(grep -o '"id"' <<<"$ours" | wc -l)
((rows == 20)) || problems+=("varnel gave $rows rows, not 20: ${ours:0:200}")
if [[ $ours == "$theirs" ]]; then
    same="the same text"
elif [[ $(tr '{' '\n' <<<"$ours" | tr -d '[],' | sort) == $(tr '{' '\n' <<<"$theirs" | tr -d '[],' | sort) ]]; then
    same="the same rows; rows of equal score in another order"
else
    same="DIFFERENT rows"
    problems+=("the pages differ: varnel ${ours:0:120}... php ${theirs:0:120}...")
fi

# ---- load -------------------------------------------------------------------

# Clock ticks of user and system time of the processes named (all their
# threads); 0 for one that is gone.
ticks() {   # pid...
    local t=0 p n
    for p in "$@"; do
        n=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null) || n=0
        t=$((t + ${n:-0}))
    done
    echo "$t"
}
# Sets RATE[name] (requests per second under ab) and CPU[name] (the
# server's CPU time per request, in microseconds: a steadier figure than
# the rate on a busy machine). Not run in a subshell, so that problems
# found here are reported.
declare -A RATE=() CPU=()
measure() {   # name url pid...
    local name=$1 url=$2 rep=$WORK/ab.txt before after failed
    shift 2
    RATE[$name]=0 CPU[$name]=0
    before=$(ticks "$@")
    ab -n "$REQUESTS" -c "$CLIENTS" "$url" > "$rep" 2>&1 || { problems+=("ab failed on $url"); return; }
    after=$(ticks "$@")
    failed=$(sed -n 's/^Failed requests: *//p' "$rep")
    [[ $failed == 0 ]] || problems+=("$url: $failed failed requests")
    RATE[$name]=$(sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p' "$rep")
    CPU[$name]=$(awk -v a="$before" -v b="$after" -v n="$REQUESTS" -v t="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.0f", (b - a) / t / n * 1e6 }')
}
ab -n 200 -c "$CLIENTS" "http://127.0.0.1:${PORT[varnel]}/query.jss" > /dev/null 2>&1 || true
ab -n 200 -c "$CLIENTS" "http://127.0.0.1:${PORT[php]}/query.php" > /dev/null 2>&1 || true
measure varnel "http://127.0.0.1:${PORT[varnel]}/query.jss" "${PID[varnel]}"
# PHP's workers are the processes of its server's group.
mapfile -t php_pids < <(pgrep -g "${PID[php]}")
measure php "http://127.0.0.1:${PORT[php]}/query.php" "${php_pids[@]}"
r_varnel=${RATE[varnel]}
r_php=${RATE[php]}

# ---- single statements ------------------------------------------------------

# Milliseconds of one run of the statement: a page that runs it ten times
# against one that runs it once (the same load and page around them), the
# difference over nine; median of 5.
timed() {   # statement
    local t1 t10 i all=()
    for i in 1 2 3 4 5; do
        t1=$(curl -s -o /dev/null -w '%{time_total}' --get --data-urlencode "q=$1" \
            "http://127.0.0.1:${PORT[varnel]}/timed.jss")
        t10=$(curl -s -o /dev/null -w '%{time_total}' --get --data-urlencode "q=$1" \
            "http://127.0.0.1:${PORT[varnel]}/timed10.jss")
        all+=("$(awk -v a="$t1" -v b="$t10" 'BEGIN { printf "%.2f", (b - a) / 9 * 1000 }')")
    done
    printf '%s\n' "${all[@]}" | sort -g | sed -n 3p
}
order_ms=$(timed "SELECT id FROM t ORDER BY score LIMIT 1")
join_ms=$(timed "SELECT count(*) FROM a, b WHERE a.k = b.k")
join_answer=$(curl -s --get --data-urlencode "q=SELECT count(*) FROM a, b WHERE a.k = b.k" \
    "http://127.0.0.1:${PORT[varnel]}/timed.jss")

# ---- report -----------------------------------------------------------------

printf 'ab -n %s -c %s (HTTP/1.0, one request per connection), 127.0.0.1\n' "$REQUESTS" "$CLIENTS"
printf 'page: connect, SELECT ... WHERE score > 9900 ORDER BY score DESC LIMIT 20 on 10,000 rows, disconnect\n'
printf '%-22s %10s %16s\n' server req/s "CPU us/request"
printf '%-22s %10s %16s\n' "varnel query.jss" "$r_varnel" "${CPU[varnel]}" \
    "php+sqlite query.php" "$r_php" "${CPU[php]}"
awk -v a="$r_varnel" -v b="$r_php" 'BEGIN { if (b > 0) printf "varnel/php: %.2f   (goal: 3.00 or more)\n", a / b }'
awk -v a="${CPU[varnel]}" -v b="${CPU[php]}" \
    'BEGIN { if (a > 0) printf "php/varnel CPU per request: %.2f\n", b / a }'
printf 'the two answers: %s\n' "$same"
printf 'one ORDER BY over 10,000 rows:       %s ms\n' "$order_ms"
printf 'one join of 1,000 by 1,000 rows:     %s ms (%s)\n' "$join_ms" "$join_answer"
if ((${#problems[@]})); then
    printf 'PROBLEMS:\n'; printf '  %s\n' "${problems[@]}"
    exit 1
fi
