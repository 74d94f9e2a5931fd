#!/usr/bin/env bash
# Request-variable benchmark: POST bodies of 25,000 to 400,000 fields to one
# page, timed on loopback; the time per field should stay flat as the count
# doubles. Run by hand:
#     bash bench/post_bench.sh
# See bench/README.md for what it prints. Knobs (environment):
#   BUILD_DIR     where the Release build of varnel goes
#                 (default /tmp/varnel-post-bench; never the repo's build/)
#   BENCH_FIELDS  the field counts, space-separated
#                 (default "25000 50000 100000 200000 400000")
#   BENCH_ROUNDS  requests of each count; the median shows (default 3)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-post-bench}
FIELDS=${BENCH_FIELDS:-25000 50000 100000 200000 400000}
ROUNDS=${BENCH_ROUNDS:-3}

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

BENCH_NAME=post_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

install_missing timeout=coreutils awk=gawk

build_release varnel
[[ -x $BUILD_DIR/varnel ]] || die "the build made no $BUILD_DIR/varnel"

WORK=$(mktemp -d /tmp/post_bench.XXXXXX)
declare -A PID=() PORT=()

cleanup() {
    set +e
    [[ -n ${PID[varnel]:-} ]] && kill -TERM "${PID[varnel]}" 2>/dev/null &&
        wait "${PID[varnel]}" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The page reads every field back: their count, the first and the last.
dir=$WORK/varnel
mkdir -p "$dir/htdocs"
cp "$BUILD_DIR/varnel" "$dir/varnel"
printf '%s' '<? k = Object.keys(_POST); print(k.length + "|" + _POST.f0 + "|" + k[k.length - 1]); ?>' \
    > "$dir/htdocs/count.jss"
PORT[varnel]=$(pick_port)
printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' \
    "${PORT[varnel]}" > "$dir/vnr.conf"
# A lock of its own, so a varnel already running here does not stop it.
(cd "$dir" && VARNEL_INSTANCE_LOCK=$WORK/varnel.lock exec ./varnel) > "$WORK/varnel.log" 2>&1 &
PID[varnel]=$!
wait_listening varnel

# One POST of body file $1; the answer goes to file $2, the milliseconds it
# took to stdout.
# shellcheck disable=SC2016  # the inner shell expands $1 to $3
post() {   # body-file answer-file
    local start end
    start=$(date +%s%N)
    timeout 300 bash -c '
        exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
        printf "POST /count.jss HTTP/1.0\r\nContent-Length: %d\r\n\r\n" "$(wc -c < "$2")" >&3
        cat "$2" >&3
        cat <&3' _ "${PORT[varnel]}" "$1" > "$2" 2>/dev/null || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

median() { tr ' ' '\n' <<<"$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

problems=()
declare -A MS=()
for n in $FIELDS; do
    body=$WORK/body.$n
    awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "%sf%d=%d", (i ? "&" : ""), i, i }' > "$body"
    want="$n|0|f$((n - 1))"
    times=""
    for ((r = 1; r <= ROUNDS; r++)); do
        t=$(post "$body" "$WORK/answer")
        got=$(sed '1,/^\r\{0,1\}$/d' "$WORK/answer")
        [[ $got == "$want" ]] || problems+=("$n fields: the page printed '${got:0:80}', not '$want'")
        times+=" $t"
    done
    MS[$n]=$(median "${times# }")
    say "$n fields ($(wc -c < "$body") bytes): ${MS[$n]} ms"
done

echo
echo "POST /count.jss (HTTP/1.0, 127.0.0.1), fields \"f<i>=<i>\" joined by \"&\";"
echo "median of $ROUNDS requests; growth = this time / the time of the row above"
printf '%8s %11s %9s %13s %7s\n' fields 'body bytes' ms 'us per field' growth
prev=""
for n in $FIELDS; do
    per=$(awk -v t="${MS[$n]}" -v n="$n" 'BEGIN { printf "%.2f", 1000 * t / n }')
    growth='-'
    if [[ -n $prev ]]; then
        growth=$(awk -v a="${MS[$n]}" -v b="${MS[$prev]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    fi
    printf '%8s %11s %9s %13s %7s\n' "$n" "$(wc -c < "$WORK/body.$n")" "${MS[$n]}" "$per" "$growth"
    prev=$n
done
echo "doubling the fields should about double the time (growth near 2.0);"
echo "time growing with the square of the count shows as growth near 4.0"

if ((${#problems[@]})); then
    echo
    echo "PROBLEMS:"
    printf '  %s\n' "${problems[@]}"
    exit 1
fi
