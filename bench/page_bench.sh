#!/usr/bin/env bash
# Server-page benchmark: the same two pages from varnel (bench/page/*.jss)
# and from PHP's built-in server (bench/page/*.php), under the load of
# bench/page_load.cc on loopback.
# Run by hand, as root (it may apt-get install its tools):
#     bash bench/page_bench.sh           # build, check the answers, measure
#     bash bench/page_bench.sh --check   # build and check the answers only
# See bench/README.md for what it prints. Knobs (environment):
#   BUILD_DIR        where the Release build of varnel goes
#                    (default /tmp/varnel-page-bench; never the repo's build/)
#   BENCH_SECONDS    length of each measured run           (default 5)
#   BENCH_CLIENTS    client threads = PHP's workers         (default 3)
#   WARMUP_SECONDS   run on each page before the rounds     (default 2)
#   BENCH_ROUNDS     measured runs of each page on each server; the median
#                    shows (default 3)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-page-bench}
SECONDS_PER_RUN=${BENCH_SECONDS:-5}
CLIENTS=${BENCH_CLIENTS:-3}
WARMUP_SECONDS=${WARMUP_SECONDS:-2}
ROUNDS=${BENCH_ROUNDS:-3}

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

BENCH_NAME=page_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

CHECK_ONLY=0
case ${1:-} in
    '') ;;
    --check) CHECK_ONLY=1 ;;
    *) die "usage: bash bench/page_bench.sh [--check]" ;;
esac

PAGES=(table rows)
for p in "${PAGES[@]}"; do
    for f in "$p.jss" "$p.php"; do
        [[ -f $BENCH_DIR/page/$f ]] || die "no page $BENCH_DIR/page/$f"
    done
done

# ---- tools ------------------------------------------------------------------

install_missing php=php-cli timeout=coreutils setsid=util-linux

# ---- build ------------------------------------------------------------------

build_release varnel
[[ -x $BUILD_DIR/varnel ]] || die "the build made no $BUILD_DIR/varnel"
build_release page_load
LOAD=$BUILD_DIR/bench/page_load
[[ -x $LOAD ]] || die "the build made no $LOAD"

# ---- clean-up ---------------------------------------------------------------

WORK=$(mktemp -d /tmp/page_bench.XXXXXX)
declare -A PID=() PORT=()

cleanup() {
    local s
    set +e   # a server already gone must not stop the clean-up
    # PHP's server runs in a process group of its own (setsid): its workers
    # outlive the main process when only that one is stopped.
    [[ -n ${PID[php]:-} ]] && kill -TERM -- "-${PID[php]}" 2>/dev/null
    [[ -n ${PID[varnel]:-} ]] && kill -TERM "${PID[varnel]}" 2>/dev/null
    for s in "${!PID[@]}"; do wait "${PID[$s]}" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'say "page_bench: line $LINENO failed: $BASH_COMMAND"' ERR
trap 'exit 130' INT        # so that the EXIT trap runs on Ctrl-C too
trap 'exit 143' TERM

# ---- ports and start-up -----------------------------------------------------

start_varnel() {
    local dir=$WORK/varnel p
    mkdir -p "$dir/htdocs"
    cp "$BUILD_DIR/varnel" "$dir/varnel"
    for p in "${PAGES[@]}"; do cp "$BENCH_DIR/page/$p.jss" "$dir/htdocs/"; done
    # Each line must end with LF: the server ignores an unterminated last line.
    printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' \
        "${PORT[varnel]}" > "$dir/vnr.conf"
    # No arguments; its program folder is the one that holds the binary. A
    # lock of its own: with the usual one, a varnel already running on the
    # machine would make this one exit at once.
    (cd "$dir" && VARNEL_INSTANCE_LOCK=$WORK/varnel.lock exec ./varnel) \
        > "$WORK/varnel.log" 2>&1 &
    PID[varnel]=$!
}

start_php() {
    local dir=$WORK/php p
    mkdir -p "$dir"
    for p in "${PAGES[@]}"; do cp "$BENCH_DIR/page/$p.php" "$dir/"; done
    # It logs lines for every connection; they go to a file.
    PHP_CLI_SERVER_WORKERS=$CLIENTS setsid php -S "127.0.0.1:${PORT[php]}" -t "$dir" \
        > "$WORK/php.log" 2>&1 &
    PID[php]=$!
}

SERVERS=(varnel php)
declare -A EXT=([varnel]=jss [php]=php)

# ---- checks -----------------------------------------------------------------

# One GET, sent as page_load sends it (HTTP/1.1 with "Connection: close"); the
# whole answer goes to file $3. A server that closes without answering
# leaves the file empty.
# shellcheck disable=SC2016  # the inner shell expands $1 and $2
fetch() {   # port path file
    timeout 10 bash -c '
        exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
        printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n" "$2" "$1" >&3
        cat <&3' _ "$1" "$2" > "$3" 2>/dev/null || true
}

# What each page must make: its table rows, the range of its body's length,
# and texts its body must hold (|-separated).
# table: 100 rows of numbers, then the JSON text of a small object; about
#        3290 bytes.
# rows:  300 rows built as objects in an array, each printed with its name
#        escaped; 22721 bytes.
declare -A ROWS=([table]=100 [rows]=300)
declare -A MIN_BODY=([table]=3000 [rows]=21000)
declare -A MAX_BODY=([table]=3600 [rows]=24000)
declare -A MUST=([table]='</table>|"name" *: *"bench"'
                 [rows]='</table>|&lt;script&gt;|&amp;|&quot;Quoted&quot;')
declare -A BODY_LEN=() OK=()
problems=()

# Checks the answer of server $1 for page $2; true when it is fit to be
# measured.
check_answer() {
    local s=$1 p=$2 path=/$2.${EXT[$1]} raw=$WORK/$1.$2.answer status len rows
    local body=$WORK/$1.$2.body bad=() b must
    fetch "${PORT[$s]}" "$path" "$raw"
    if [[ ! -s $raw ]]; then
        problems+=("$s: $path was closed without an answer")
        return 1
    fi
    # A script error may come in place of the whole answer, headers and all.
    if grep -q -e 'SCRIPT ERROR' -e 'Error at (line' "$raw"; then
        problems+=("$s: $path gave $(grep -m1 -o -e 'SCRIPT ERROR.\{0,160\}' -e 'Error at (line.\{0,160\}' "$raw" | tr -d '\r')")
        return 1
    fi
    status=$(head -n 1 "$raw" | tr -d '\r' | cut -d' ' -f2)
    # The body is what follows the first empty line.
    sed '1,/^\r\{0,1\}$/d' "$raw" > "$body"
    len=$(wc -c < "$body")
    BODY_LEN[$s.$p]=$len
    rows=$(grep -o '<tr>' "$body" | wc -l)
    [[ $status == 200 ]] || bad+=("status '$status', not 200")
    ((rows == ROWS[$p])) || bad+=("$rows table rows, not ${ROWS[$p]}")
    IFS='|' read -r -a must <<<"${MUST[$p]}"
    for b in "${must[@]}"; do
        grep -q -e "$b" "$body" || bad+=("no '$b' in the body")
    done
    # An unescaped name would show as markup.
    ! grep -q '<script>' "$body" || bad+=("a <script> tag in the body: a name not escaped")
    ((len >= MIN_BODY[$p] && len <= MAX_BODY[$p])) ||
        bad+=("a body of $len bytes, not ${MIN_BODY[$p]}-${MAX_BODY[$p]}")
    if ((${#bad[@]})); then
        for b in "${bad[@]}"; do problems+=("$s: $path gave $b"); done
        problems+=("    its answer began: $(head -c 200 "$raw" | tr '\r\n' '  ')")
        return 1
    fi
}

# ---- load -------------------------------------------------------------------

# One number from the TOTALS line of page_load.
total() {   # report key
    sed -n "s/^TOTALS.* $2=\([^ ]*\).*/\1/p" <<<"$1" | head -n1
}

declare -A RATES=()   # server.page -> the req/s of its rounds, space-separated
declare -A CPUS=()    # server.page -> the server's CPU us per request, likewise
declare -A FAILED=()  # server.page -> 1 once a run of it failed a check

TICK=$(getconf CLK_TCK)

# The CPU time, user and system, in clock ticks, that server $1 has used so
# far: varnel's one process, or PHP's process group (its workers).
server_ticks() {   # server
    local pids p t=0
    if [[ $1 == php ]]; then pids=$(pgrep -g "${PID[php]}" || true); else pids=${PID[$1]}; fi
    for p in $pids; do
        # Fields 14 and 15 of stat, counted after the ")" that ends its name.
        t=$((t + $(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }' || echo 0)))
    done
    echo "$t"
}

# One run of $3 seconds on page $2 of server $1; its report is checked,
# and true means it passed. The rate goes to the variable RATE, and the
# server's CPU time per answer, in microseconds, to CPU.
load_run() {   # server page seconds
    local s=$1 p=$2 secs=$3 path=/$2.${EXT[$1]} out n us before=${#problems[@]}
    local want=${BODY_LEN[$1.$2]} ticks
    ticks=$(server_ticks "$s")
    out=$("$LOAD" "${PORT[$s]}" "$path" "$CLIENTS" "$secs" "$want" 2>&1) ||
        { problems+=("$s: page_load on $path failed: $(tail -n 2 <<<"$out" | tr '\n' ' ')"); return 1; }
    ticks=$(($(server_ticks "$s") - ticks))
    n=$(total "$out" requests); us=$(total "$out" usec)
    if [[ -z $n || $n == 0 ]]; then
        problems+=("$s: page_load gave no figures for $path: $(tail -n 2 <<<"$out" | tr '\n' ' ')")
        return 1
    fi
    # Every answer: status 200 and the body length checked before.
    [[ $(total "$out" bad) == 0 ]] ||
        problems+=("$s: $(total "$out" bad) of $n answers of $path were not status 200 with a $want-byte body (the first: status/bytes $(total "$out" first_bad))")
    [[ $(total "$out" connect) == 0 ]] || problems+=("$s: $(total "$out" connect) connect errors on $path")
    RATE=$(awk -v n="$n" -v us="$us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
    CPU=$(awk -v n="$n" -v t="$ticks" -v hz="$TICK" 'BEGIN { printf "%.0f", t / hz * 1e6 / n }')
    ((${#problems[@]} == before))
}

# Median, and (highest - lowest) / median in percent, of a list of rates.
median() { tr ' ' '\n' <<<"$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { tr ' ' '\n' <<<"$1" | sort -g | awk -v m="$2" '{ v[NR] = $1 } END {
    printf "%.0f%%", 100 * (v[NR] - v[1]) / m }'; }

# ---- main -------------------------------------------------------------------

for s in "${SERVERS[@]}"; do
    PORT[$s]=$(pick_port)
    "start_$s"
    wait_listening "$s"
    say "$s: pid ${PID[$s]}, port ${PORT[$s]}"
done

for p in "${PAGES[@]}"; do
    for s in "${SERVERS[@]}"; do
        if check_answer "$s" "$p"; then
            OK[$s.$p]=1
            say "$s: /$p.${EXT[$s]} answers 200 with ${ROWS[$p]} rows, ${BODY_LEN[$s.$p]} bytes"
        fi
    done
done
# The table pages make the same text but for the JSON text, which ours lays
# out on several lines, and the line end that follows "?>" at the end of the
# file: PHP drops it, our template keeps it. The rows pages make the same
# bytes.
declare -A SAME=()
for p in "${PAGES[@]}"; do
    [[ -n ${OK[varnel.$p]:-} && -n ${OK[php.$p]:-} ]] || continue
    if cmp -s "$WORK/varnel.$p.body" "$WORK/php.$p.body"; then
        SAME[$p]="the same bytes"
    elif [[ "$(<"$WORK/varnel.$p.body")" == "$(<"$WORK/php.$p.body")" ]]; then
        # $(<file) drops the line ends at the end.
        SAME[$p]="the same text (line ends at the end aside)"
    else
        diff_at=$(cmp "$WORK/varnel.$p.body" "$WORK/php.$p.body" 2>&1 || true)
        SAME[$p]="different texts (first difference at ${diff_at##*differ: })"
    fi
    say "the two $p bodies: ${SAME[$p]}"
done

if ((CHECK_ONLY)); then
    if ((${#problems[@]})); then
        echo "PROBLEMS:"
        printf '  %s\n' "${problems[@]}"
        exit 1
    fi
    echo "all pages answer properly"
    exit 0
fi

# Each round runs every page on every server once, so that a burst of other
# load on the machine spoils one round for all rather than the figures of
# one server. The first round starts each with a warm-up run.
for ((r = 1; r <= ROUNDS; r++)); do
    for p in "${PAGES[@]}"; do
        for s in "${SERVERS[@]}"; do
            [[ -n ${OK[$s.$p]:-} && -z ${FAILED[$s.$p]:-} ]] || continue
            if ((r == 1)); then
                say "$s: /$p.${EXT[$s]}: warm-up, ${WARMUP_SECONDS}s"
                load_run "$s" "$p" "$WARMUP_SECONDS" || { FAILED[$s.$p]=1; continue; }
            fi
            say "$s: /$p.${EXT[$s]}: round $r of $ROUNDS, ${SECONDS_PER_RUN}s"
            if load_run "$s" "$p" "$SECONDS_PER_RUN"; then
                RATES[$s.$p]="${RATES[$s.$p]:-} $RATE"
                CPUS[$s.$p]="${CPUS[$s.$p]:-} $CPU"
            else
                FAILED[$s.$p]=1
            fi
        done
    done
done

# ---- table ------------------------------------------------------------------

declare -A MEDIAN=()
echo
echo "page_load, $CLIENTS clients, ${SECONDS_PER_RUN}s (one request per connection),"
echo "127.0.0.1, PHP with $CLIENTS workers; after ${WARMUP_SECONDS}s of warm-up; median of $ROUNDS rounds;"
echo "spread = (highest - lowest) / median; cpu us = the server's CPU time (user and system)"
echo "per answer, median of the rounds"
printf '%-6s %-8s %9s %7s %7s %11s %11s\n' page server req/s spread 'cpu us' 'body bytes' varnel/php
for p in "${PAGES[@]}"; do
    for s in "${SERVERS[@]}"; do
        sp='?' ratio= cpu='?'
        if [[ -n ${RATES[$s.$p]:-} && -z ${FAILED[$s.$p]:-} ]]; then
            MEDIAN[$s.$p]=$(median "${RATES[$s.$p]# }")
            cpu=$(median "${CPUS[$s.$p]# }")
            sp=$(spread "${RATES[$s.$p]# }" "${MEDIAN[$s.$p]}")
        fi
        # The ratio goes on PHP's row, once both figures are there.
        if [[ $s == php ]]; then
            ratio='?'
            if [[ -n ${MEDIAN[varnel.$p]:-} && -n ${MEDIAN[php.$p]:-} ]]; then
                ratio=$(awk -v a="${MEDIAN[varnel.$p]}" -v b="${MEDIAN[php.$p]}" \
                        'BEGIN { printf "%.2f", a / b }')
            fi
        fi
        printf '%-6s %-8s %9s %7s %7s %11s %11s\n' "$p" "$s" "${MEDIAN[$s.$p]:-?}" "$sp" \
            "$cpu" "${BODY_LEN[$s.$p]:-?}" "$ratio"
    done
done
echo "varnel/php above 1.00: varnel served more requests per second"
for p in "${PAGES[@]}"; do
    [[ -z ${SAME[$p]:-} ]] || echo "the two $p bodies: ${SAME[$p]}"
done

if ((${#problems[@]})); then
    echo
    echo "PROBLEMS:"
    printf '  %s\n' "${problems[@]}"
    exit 1
fi
