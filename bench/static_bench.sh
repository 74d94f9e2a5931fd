#!/usr/bin/env bash
# Static-file benchmark: varnel against lighttpd and civetweb on loopback.
# Run by hand, as root (it may apt-get install its tools):  bash bench/static_bench.sh
# See bench/README.md for what it prints. Knobs (environment):
#   BENCH_SECONDS    length of each measured wrk run     (default 5)
#   BENCH_ROUNDS     runs of each case; the median shows (default 3)
#   BENCH_SERVERS    which servers, in order             (default "varnel lighttpd civetweb")
#   STRACE_REQUESTS  requests while strace counts calls  (default 2000)
#   VARNEL_BIN       the varnel binary to copy           (default build/varnel,
#                    built in Release when missing)
#   BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS  taskset CPU lists for the servers
#                    and for wrk (default: not pinned)
set -euo pipefail

SECONDS_PER_RUN=${BENCH_SECONDS:-5}
ROUNDS=${BENCH_ROUNDS:-3}
SERVERS=${BENCH_SERVERS:-"varnel lighttpd civetweb"}
STRACE_REQUESTS=${STRACE_REQUESTS:-2000}
VARNEL_BIN=${VARNEL_BIN:-build/varnel}
PIN_SERVER=(); [[ -n ${BENCH_SERVER_CPUS:-} ]] && PIN_SERVER=(taskset -c "$BENCH_SERVER_CPUS")
PIN_CLIENT=(); [[ -n ${BENCH_CLIENT_CPUS:-} ]] && PIN_CLIENT=(taskset -c "$BENCH_CLIENT_CPUS")
CLIENTS=3          # wrk threads = connections = civetweb's thread count
WARMUP_SECONDS=2

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
cd "$ROOT"

BENCH_NAME=static_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

# ---- tools ------------------------------------------------------------------

# command -> Debian package that ships it
declare -A PKG=([lighttpd]=lighttpd [civetweb]=civetweb [ab]=apache2-utils
                [wrk]=wrk [strace]=strace)
missing=()
for cmd in lighttpd civetweb ab wrk strace; do
    command -v "$cmd" >/dev/null || missing+=("${PKG[$cmd]}")
done
if ((${#missing[@]})); then
    [[ $(id -u) == 0 ]] || die "missing ${missing[*]}; run as root to install them"
    say "installing: ${missing[*]}"
    apt-get update -qq
    # civetweb has been packaged under this name; if a release renames it,
    # fall back to whichever package the search names first.
    if [[ " ${missing[*]} " == *" civetweb "* ]] && ! apt-cache show civetweb >/dev/null 2>&1; then
        alt=$(apt-cache search --names-only civetweb | awk '!/-dev|^lib/ {print $1; exit}')
        [[ -n $alt ]] || die "no Debian package provides civetweb"
        missing=("${missing[@]/#civetweb/$alt}")
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [[ " $SERVERS " == *" varnel "* && $VARNEL_BIN == build/varnel && ! -x build/varnel ]]; then
    say "building build/varnel"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j >/dev/null
    [[ -x build/varnel ]] || die "the build made no build/varnel"
fi
[[ " $SERVERS " != *" varnel "* || -x $VARNEL_BIN ]] || die "no varnel binary at $VARNEL_BIN"

# ---- clean-up ---------------------------------------------------------------

WORK=$(mktemp -d /tmp/static_bench.XXXXXX)
declare -A PID=() PORT=()
STRACE_PID=

cleanup() {
    local p
    set +e   # a server already gone must not stop the clean-up
    [[ -n $STRACE_PID ]] && kill "$STRACE_PID" 2>/dev/null
    for p in "${PID[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${PID[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'say "static_bench: line $LINENO failed: $BASH_COMMAND"' ERR
trap 'exit 130' INT        # so that the EXIT trap runs on Ctrl-C too
trap 'exit 143' TERM

# ---- test files -------------------------------------------------------------

# One folder of files, served by all three. Random bytes, so that nothing
# along the way can gain from compressing them.
FILES=$WORK/varnel/htdocs   # varnel's program folder wants them here
mkdir -p "$FILES"
head -c 1024    /dev/urandom > "$FILES/small.bin"
head -c 1048576 /dev/urandom > "$FILES/big.bin"

# ---- ports and start-up -----------------------------------------------------


# Fills @ROOT@, @PORT@ and @LOG@ in a config template.
fill() {
    sed -e "s|@ROOT@|$FILES|g" -e "s|@PORT@|${PORT[$2]}|g" \
        -e "s|@LOG@|$WORK/$2.err|g" "$1"
}

start_varnel() {
    local dir=$WORK/varnel
    cp "$VARNEL_BIN" "$dir/varnel"
    # Each line must end with LF: the server ignores an unterminated last line.
    printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' \
        "${PORT[varnel]}" > "$dir/vnr.conf"
    # Its program folder is the one that holds the binary.
    # A lock of its own, so a varnel already running here does not stop it.
    (cd "$dir" && VARNEL_INSTANCE_LOCK=$WORK/varnel.lock VARNEL_NO_BROWSER=1 exec "${PIN_SERVER[@]}" ./varnel) \
        > "$WORK/varnel.log" 2>&1 &
    PID[varnel]=$!
}

start_lighttpd() {
    fill "$BENCH_DIR/static/lighttpd.conf.in" lighttpd > "$WORK/lighttpd.conf"
    "${PIN_SERVER[@]}" lighttpd -D -f "$WORK/lighttpd.conf" > "$WORK/lighttpd.log" 2>&1 &
    PID[lighttpd]=$!
}

start_civetweb() {
    fill "$BENCH_DIR/static/civetweb.conf.in" civetweb > "$WORK/civetweb.conf"
    "${PIN_SERVER[@]}" civetweb "$WORK/civetweb.conf" > "$WORK/civetweb.log" 2>&1 &
    PID[civetweb]=$!
}

# ---- one check, one run -----------------------------------------------------

# Status code of one GET, sent as wrk sends it: HTTP/1.1 with
# "Connection: close" (lighttpd honours Range only from HTTP/1.1 clients).
status_of() {
    local port=$1 path=$2 range=${3:-} line head=
    [[ -n $range ]] && head="Range: $range"$'\r\n'
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n' \
        "$path" "$head" >&3
    read -r line <&3
    exec 3<&-
    line=${line%$'\r'}
    echo "${line#* }" | cut -d' ' -f1
}

# Workloads: name, path, Range header (or -), expected status, body bytes,
# clients (wrk threads = connections). The one-client row shows the latency
# of a lone request, which the three-client rows hide.
WORKLOADS=(
    "small-1KiB  /small.bin -            200 1024    $CLIENTS"
    "big-1MiB    /big.bin   -            200 1048576 $CLIENTS"
    "range-4KiB  /big.bin   bytes=0-4095 206 4096    $CLIENTS"
    "small-1cl   /small.bin -            200 1024    1"
)

# wrk with "Connection: close": every request opens and closes a connection,
# as HTTP/1.0 does. Several client threads, so that the client is not the
# bottleneck (ab has one). report.lua prints a "TOTALS k=v ..." line.
run_wrk() {   # port path range seconds clients -> wrk's report on stdout
    local port=$1 path=$2 range=$3 secs=$4 clients=$5
    local args=(-t "$clients" -c "$clients" -d "${secs}s" -H 'Connection: close'
                -s "$BENCH_DIR/static/report.lua")
    [[ $range != - ]] && args+=(-H "Range: $range")
    "${PIN_CLIENT[@]}" wrk "${args[@]}" "http://127.0.0.1:$port$path" 2>&1
}

# One number from the TOTALS line of a wrk report.
total() {   # report key
    sed -n "s/^TOTALS.* $2=\([0-9]*\).*/\1/p" <<<" $1" | head -n1
}

# ---- main -------------------------------------------------------------------

for s in $SERVERS; do
    declare -F "start_$s" >/dev/null || die "unknown server '$s'"
done
for s in $SERVERS; do
    PORT[$s]=$(pick_port)
    "start_$s"
    wait_listening "$s"
    say "$s: pid ${PID[$s]}, port ${PORT[$s]}"
done

# Before timing anything, every server must answer every workload rightly.
for s in $SERVERS; do
    for w in "${WORKLOADS[@]}"; do
        read -r name path range want _ <<<"$w"
        [[ $range == - ]] && range=
        got=$(status_of "${PORT[$s]}" "$path" "$range")
        [[ $got == "$want" ]] || die "$s: $name gave status '$got', not $want"
    done
done

# Median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Rounds, each running every workload on every server once: a burst of load
# from elsewhere on the machine then spoils one round, not one server's
# figures, and the median drops it.
declare -A RPS=() MIBS=() P50=()
problems=()
for ((round = 1; round <= ROUNDS; round++)); do
    for w in "${WORKLOADS[@]}"; do
        read -r name path range _ bytes clients <<<"$w"
        for s in $SERVERS; do
            say "round $round/$ROUNDS: $name on $s"
            ((round > 1)) || run_wrk "${PORT[$s]}" "$path" "$range" "$WARMUP_SECONDS" "$clients" >/dev/null || true
            out=$(run_wrk "${PORT[$s]}" "$path" "$range" "$SECONDS_PER_RUN" "$clients") || true
            n=$(total "$out" requests); got=$(total "$out" bytes); us=$(total "$out" usec)
            errs=$(total "$out" errors); bad=$(total "$out" status)
            [[ -n $n && $n -gt 0 ]] || { say "$out"; die "$s: wrk gave no figures for $name"; }
            RPS[$s,$name]+=" $(awk -v n="$n" -v us="$us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')"
            MIBS[$s,$name]+=" $(awk -v b="$got" -v us="$us" 'BEGIN { printf "%.1f", b / 1048576 / (us / 1e6) }')"
            P50[$s,$name]+=" $(total "$out" p50)"
            # A fast wrong answer is no result: each response must be the
            # body plus some headers (under 1 KiB of them), and none may fail.
            per=$((got / n))
            ((per >= bytes && per < bytes + 1024)) ||
                problems+=("$s $name: $per bytes per response for a $bytes-byte body")
            ((errs == 0 && bad == 0)) ||
                problems+=("$s $name: $errs socket errors, $bad bad statuses in $n requests")
        done
    done
done

echo
echo "wrk -t$CLIENTS -c$CLIENTS (-t1 -c1 for small-1cl) -d${SECONDS_PER_RUN}s -H 'Connection: close' (one request per connection),"
echo "127.0.0.1, median of $ROUNDS rounds; spread = (highest - lowest) / median;"
echo "p50 us = median latency of a request, from its first byte sent to the answer's last"
printf '%-12s %-9s %9s %9s %7s %7s %12s\n' workload server 'req/s' 'MiB/s' spread 'p50 us' 'varnel/peer'
for w in "${WORKLOADS[@]}"; do
    read -r name _ <<<"$w"
    for s in $SERVERS; do
        # shellcheck disable=SC2086  # the lists are space-separated numbers
        set -- ${RPS[$s,$name]}
        rps=$(median "$@")
        spread=$(printf '%s\n' "$@" | awk -v m="$rps" 'NR == 1 || $1 < lo { lo = $1 }
                 NR == 1 || $1 > hi { hi = $1 } END { if (NR > 1) printf "%.0f%%", (hi - lo) / m * 100; else print "-" }')
        # shellcheck disable=SC2086
        mibs=$(median ${MIBS[$s,$name]})
        ratio=
        if [[ $s != varnel && -n ${RPS[varnel,$name]:-} ]]; then
            # shellcheck disable=SC2086
            ratio=$(awk -v a="$(median ${RPS[varnel,$name]})" -v b="$rps" \
                    'BEGIN { printf "%.2f", a / b }')
        fi
        # shellcheck disable=SC2086
        p50=$(median ${P50[$s,$name]})
        printf '%-12s %-9s %9s %9s %7s %7s %12s\n' "$name" "$s" "$rps" "$mibs" "$spread" "$p50" "$ratio"
    done
done

# System calls per request: strace counts every call of every thread while a
# fixed number of small-file requests go through. ab sends exactly -n
# requests, as HTTP/1.0 without keep-alive.
echo
echo "system calls per request (ab -n $STRACE_REQUESTS -c $CLIENTS small-1KiB, under strace -f -c)"
printf '%-9s %8s %8s  %s\n' server calls 'per req' 'most called (calls per request)'
for s in $SERVERS; do
    out=$WORK/$s.strace
    strace -f -c -S calls -o "$out" -p "${PID[$s]}" 2>/dev/null &
    STRACE_PID=$!
    # Go on only once every thread of the server is traced.
    for ((i = 0; i < 100; i++)); do
        grep -q '^TracerPid:[[:space:]]*0$' /proc/"${PID[$s]}"/task/*/status || break
        sleep 0.05
    done
    ab_out=$("${PIN_CLIENT[@]}" ab -n "$STRACE_REQUESTS" -c "$CLIENTS" "http://127.0.0.1:${PORT[$s]}/small.bin" 2>&1)
    kill -TERM "$STRACE_PID"; wait "$STRACE_PID" || true
    STRACE_PID=
    grep -Eq "^Complete requests: +$STRACE_REQUESTS\$" <<<"$ab_out" &&
        grep -Eq '^Failed requests: +0$' <<<"$ab_out" && ! grep -q '^Non-2xx' <<<"$ab_out" ||
        problems+=("$s: ab under strace did not get $STRACE_REQUESTS good answers")
    # Summary rows: % time, seconds, usecs/call, calls, [errors,] name;
    # between two dashed lines, then the "total" row.
    calls=$(awk '$NF == "total" { print $4 }' "$out")
    per=$(awk -v c="${calls:-0}" -v n="$STRACE_REQUESTS" 'BEGIN { printf "%.1f", c / n }')
    top=$(awk -v n="$STRACE_REQUESTS" '/^-/ { d++; next }
              d == 1 && k++ < 6 { printf "%s %.1f  ", $NF, $4 / n }' "$out")
    printf '%-9s %8s %8s  %s\n' "$s" "${calls:-?}" "$per" "$top"
    # A static GET takes some tens of calls: thousands would mean a loop gone
    # wrong (busy polling, byte-at-a-time reads), under 2 that strace missed
    # the threads doing the work.
    awk -v p="$per" 'BEGIN { exit !(p >= 2 && p < 200) }' ||
        problems+=("$s: $per system calls per request is not plausible")
done

if ((${#problems[@]})); then
    echo
    echo "PROBLEMS:"
    printf '  %s\n' "${problems[@]}"
    exit 1
fi
