#!/usr/bin/env bash
# Server-page benchmark: the same small page from varnel (bench/page/table.jss)
# and from PHP's built-in server (bench/page/table.php), under ab on loopback.
# Run by hand, as root (it may apt-get install its tools):
#     bash bench/page_bench.sh           # build, check both answers, measure
#     bash bench/page_bench.sh --check   # build and check the answers only
# See bench/README.md for what it prints. Knobs (environment):
#   BUILD_DIR        where the Release build of varnel goes
#                    (default /tmp/varnel-page-bench; never the repo's build/)
#   BENCH_REQUESTS   requests of each measured ab run  (default 20000)
#   BENCH_CLIENTS    ab's concurrency = PHP's workers  (default 3)
#   WARMUP_REQUESTS  requests of the warm-up before it (default 1000)
#   BENCH_ROUNDS     measured runs of each server; the median shows (default 3)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-page-bench}
REQUESTS=${BENCH_REQUESTS:-20000}
CLIENTS=${BENCH_CLIENTS:-3}
WARMUP=${WARMUP_REQUESTS:-1000}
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
for f in table.jss table.php; do
    [[ -f $BENCH_DIR/page/$f ]] || die "no page $BENCH_DIR/page/$f"
done

# ---- tools ------------------------------------------------------------------

install_missing php=php-cli ab=apache2-utils timeout=coreutils setsid=util-linux

# ---- build ------------------------------------------------------------------

build_release varnel
[[ -x $BUILD_DIR/varnel ]] || die "the build made no $BUILD_DIR/varnel"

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
    local dir=$WORK/varnel
    mkdir -p "$dir/htdocs"
    cp "$BUILD_DIR/varnel" "$dir/varnel"
    cp "$BENCH_DIR/page/table.jss" "$dir/htdocs/"
    # Each line must end with LF: the server ignores an unterminated last line.
    printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' \
        "${PORT[varnel]}" > "$dir/vnr.conf"
    # No arguments; its program folder is the one that holds the binary.
    (cd "$dir" && exec ./varnel) > "$WORK/varnel.log" 2>&1 &
    PID[varnel]=$!
}

start_php() {
    local dir=$WORK/php
    mkdir -p "$dir"
    cp "$BENCH_DIR/page/table.php" "$dir/"
    # It logs three lines per request; they go to a file.
    PHP_CLI_SERVER_WORKERS=$CLIENTS setsid php -S "127.0.0.1:${PORT[php]}" -t "$dir" \
        > "$WORK/php.log" 2>&1 &
    PID[php]=$!
}

SERVERS=(varnel php)
declare -A URLPATH=([varnel]=/table.jss [php]=/table.php)

# ---- checks -----------------------------------------------------------------

# One HTTP/1.0 GET, as ab sends it; the whole answer goes to file $3.
# A server that closes without answering leaves the file empty.
# shellcheck disable=SC2016  # the inner shell expands $1 and $2
fetch() {   # port path file
    timeout 10 bash -c '
        exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
        printf "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$2" >&3
        cat <&3' _ "$1" "$2" > "$3" 2>/dev/null || true
}

# The page: a table of 100 rows, then the JSON text of a small object.
ROWS=100
MIN_BODY=3000 MAX_BODY=3600    # what the pages make is about 3290 bytes
declare -A BODY_LEN=() OK=()
problems=()

# Checks the answer of server $1; true when it is fit to be measured.
check_answer() {
    local s=$1 raw=$WORK/$1.answer status len rows
    fetch "${PORT[$s]}" "${URLPATH[$s]}" "$raw"
    if [[ ! -s $raw ]]; then
        problems+=("$s: ${URLPATH[$s]} was closed without an answer")
        return 1
    fi
    # A script error may come in place of the whole answer, headers and all.
    if grep -q -e 'SCRIPT ERROR' -e 'Error at (line' "$raw"; then
        problems+=("$s: ${URLPATH[$s]} gave $(grep -m1 -o -e 'SCRIPT ERROR.\{0,160\}' -e 'Error at (line.\{0,160\}' "$raw" | tr -d '\r')")
        return 1
    fi
    status=$(head -n 1 "$raw" | tr -d '\r' | cut -d' ' -f2)
    # The body is what follows the first empty line.
    sed '1,/^\r\{0,1\}$/d' "$raw" > "$WORK/$s.body"
    len=$(wc -c < "$WORK/$s.body")
    BODY_LEN[$s]=$len
    rows=$(grep -o '<tr>' "$WORK/$s.body" | wc -l)
    local bad=()
    [[ $status == 200 ]] || bad+=("status '$status', not 200")
    ((rows == ROWS)) || bad+=("$rows table rows, not $ROWS")
    grep -q '</table>' "$WORK/$s.body" || bad+=("no </table>")
    grep -q '"name" *: *"bench"' "$WORK/$s.body" || bad+=("no JSON text with \"name\": \"bench\"")
    ((len >= MIN_BODY && len <= MAX_BODY)) || bad+=("a body of $len bytes, not $MIN_BODY-$MAX_BODY")
    if ((${#bad[@]})); then
        local b
        for b in "${bad[@]}"; do problems+=("$s: ${URLPATH[$s]} gave $b"); done
        problems+=("    its answer began: $(head -c 200 "$raw" | tr '\r\n' '  ')")
        return 1
    fi
}

# ---- load -------------------------------------------------------------------

# One figure from an ab report: the text after "$2:", first word.
ab_field() {   # report-file label
    sed -n "s/^$2: *\([^ ]*\).*/\1/p" "$1" | head -n 1
}

declare -A RATES=()   # server -> the req/s of its rounds, space-separated
declare -A FAILED=()  # server -> 1 once a run of it failed a check

# One ab run of $2 requests on server $1, report in file $3; the report is
# checked, and true means it passed.
ab_run() {   # server requests report
    local s=$1 n=$2 rep=$3 url="http://127.0.0.1:${PORT[$1]}${URLPATH[$1]}"
    local complete failed non2xx doclen before=${#problems[@]}
    if ! ab -n "$n" -c "$CLIENTS" "$url" > "$rep" 2>&1; then
        problems+=("$s: ab -n $n failed: $(tail -n 2 "$rep" | tr '\n' ' ')")
        return 1
    fi
    complete=$(ab_field "$rep" 'Complete requests')
    failed=$(ab_field "$rep" 'Failed requests')
    non2xx=$(ab_field "$rep" 'Non-2xx responses')   # printed only when not 0
    doclen=$(ab_field "$rep" 'Document Length')
    [[ $complete == "$n" ]] || problems+=("$s: $complete complete requests, not $n")
    [[ $failed == 0 ]] ||
        problems+=("$s: $failed failed requests ($(grep -A3 '^Failed requests' "$rep" | tail -n +2 | tr -s ' \n' ' '))")
    [[ ${non2xx:-0} == 0 ]] || problems+=("$s: $non2xx non-2xx responses")
    [[ $doclen == "${BODY_LEN[$s]}" ]] ||
        problems+=("$s: ab saw a body of '$doclen' bytes, the check ${BODY_LEN[$s]}")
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

for s in "${SERVERS[@]}"; do
    if check_answer "$s"; then
        OK[$s]=1
        say "$s: ${URLPATH[$s]} answers 200 with $ROWS rows, ${BODY_LEN[$s]} bytes"
    fi
done
# The two pages make the same text, but for the line end that follows
# "?>" at the end of the file: PHP drops it, our template keeps it.
if [[ -n ${OK[varnel]:-} && -n ${OK[php]:-} ]]; then
    # $(<file) drops the line ends at the end.
    if [[ "$(<"$WORK/varnel.body")" == "$(<"$WORK/php.body")" ]]; then
        SAME="the same text (line ends at the end aside)"
    else
        diff_at=$(cmp "$WORK/varnel.body" "$WORK/php.body" 2>&1 || true)
        SAME="different texts (first difference at ${diff_at##*differ: })"
    fi
    say "the two bodies: $SAME"
fi

if ((CHECK_ONLY)); then
    if ((${#problems[@]})); then
        echo "PROBLEMS:"
        printf '  %s\n' "${problems[@]}"
        exit 1
    fi
    echo "both pages answer properly"
    exit 0
fi

MEASURED=()
for s in "${SERVERS[@]}"; do
    [[ -n ${OK[$s]:-} ]] || continue
    say "$s: warm-up, $WARMUP requests"
    if ab_run "$s" "$WARMUP" "$WORK/$s.warmup"; then MEASURED+=("$s"); fi
done
# Each round runs every server once, so that a burst of other load on the
# machine spoils one round for both rather than the figures of one server.
for ((r = 1; r <= ROUNDS; r++)); do
    for s in "${MEASURED[@]}"; do
        [[ -z ${FAILED[$s]:-} ]] || continue
        say "$s: round $r of $ROUNDS: ab -n $REQUESTS -c $CLIENTS"
        if ab_run "$s" "$REQUESTS" "$WORK/$s.ab.$r"; then
            RATES[$s]="${RATES[$s]:-} $(ab_field "$WORK/$s.ab.$r" 'Requests per second')"
        else
            FAILED[$s]=1
        fi
    done
done

# ---- table ------------------------------------------------------------------

declare -A RATE=()
echo
echo "ab -n $REQUESTS -c $CLIENTS (HTTP/1.0, one request per connection), 127.0.0.1,"
echo "after $WARMUP requests of warm-up; median of $ROUNDS rounds;"
echo "spread = (highest - lowest) / median; page: a $ROWS-row table and a JSON text"
printf '%-8s %-11s %10s %7s %11s\n' server page req/s spread 'body bytes'
for s in "${SERVERS[@]}"; do
    sp='?'
    if [[ -n ${RATES[$s]:-} && -z ${FAILED[$s]:-} ]]; then
        RATE[$s]=$(median "${RATES[$s]# }")
        sp=$(spread "${RATES[$s]# }" "${RATE[$s]}")
    fi
    printf '%-8s %-11s %10s %7s %11s\n' "$s" "${URLPATH[$s]#/}" "${RATE[$s]:-?}" "$sp" "${BODY_LEN[$s]:-?}"
done
if [[ -n ${RATE[varnel]:-} && -n ${RATE[php]:-} ]]; then
    ratio=$(awk -v a="${RATE[varnel]}" -v b="${RATE[php]}" 'BEGIN { printf "%.2f", a / b }')
else
    ratio='?'
fi
echo "varnel/php: $ratio   (above 1.00: varnel served more requests per second)"
[[ -z ${SAME:-} ]] || echo "the two bodies: $SAME"

if ((${#problems[@]})); then
    echo
    echo "PROBLEMS:"
    printf '  %s\n' "${problems[@]}"
    exit 1
fi
