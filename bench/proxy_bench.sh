#!/usr/bin/env bash
# Proxy benchmark: varnel's "/-.-" path against lighttpd's mod_proxy, both in
# front of one upstream lighttpd on loopback, under ab.
# Run by hand, as root (it may apt-get install its tools):
#     bash bench/proxy_bench.sh
# See bench/README.md for what it prints. Knobs (environment):
#   BUILD_DIR        where the Release build of varnel goes
#                    (default /tmp/varnel-proxy-bench; never the repo's build/)
#   BENCH_REQUESTS   requests of each measured ab run  (default 2000)
#   BENCH_CLIENTS    ab's concurrency                  (default 3)
#   BENCH_ROUNDS     measured runs of each case; the median shows (default 3)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-proxy-bench}
REQUESTS=${BENCH_REQUESTS:-2000}
CLIENTS=${BENCH_CLIENTS:-3}
ROUNDS=${BENCH_ROUNDS:-3}
WARMUP=200

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

BENCH_NAME=proxy_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

# ---- tools and build --------------------------------------------------------

install_missing lighttpd=lighttpd ab=apache2-utils cmp=diffutils
build_release varnel
[[ -x $BUILD_DIR/varnel ]] || die "the build made no $BUILD_DIR/varnel"

# ---- clean-up ---------------------------------------------------------------

WORK=$(mktemp -d /tmp/proxy_bench.XXXXXX)
# A server started elsewhere on the machine must not hold the single-
# instance lock this one needs.
export VARNEL_INSTANCE_LOCK=$WORK/instance.lock
declare -A PID=() PORT=()

cleanup() {
    local p
    set +e   # a server already gone must not stop the clean-up
    for p in "${PID[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${PID[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'say "proxy_bench: line $LINENO failed: $BASH_COMMAND"' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

for s in upstream lighttpd varnel; do PORT[$s]=$(pick_port); done
UP="http://127.0.0.1:${PORT[upstream]}"

# ---- files ------------------------------------------------------------------

FILES=$WORK/files
mkdir -p "$FILES"
# Random bytes: nothing along the way gains from compressing them.
head -c 1048576 /dev/urandom > "$FILES/big.bin"
# 200 KiB of HTML lines, each with an absolute href in double quotes and an
# absolute src in single quotes, CR LF ended.
awk -v up="$UP" 'BEGIN {
    printf "<html><body><ul>\r\n"; n = 18
    for (i = 0; n < 204800 - 200; i++) {
        line = sprintf("<li><a href=\"%s/item/%05d\">item %05d</a> <img src=%c%s/img/%05d.png%c alt=\"\"></li>\r\n",
                       up, i, i, 39, up, i, 39)
        printf "%s", line; n += length(line)
    }
    printf "</ul></body></html>\r\n"
}' > "$FILES/page.html"
# What varnel's proxy must send for it: both links of every line rewritten.
sed -e "s|\"http://|\"/-.-http://|g" -e "s|'http://|'/-.-http://|g" \
    "$FILES/page.html" > "$WORK/page.expected"

# ---- servers ----------------------------------------------------------------

lighttpd_conf() {   # name, extra lines
    cat <<EOF
server.document-root = "$FILES"
server.bind          = "127.0.0.1"
server.port          = ${PORT[$1]}
server.errorlog      = "$WORK/$1.err"
mimetype.assign      = (".html" => "text/html", ".bin" => "application/octet-stream")
$2
EOF
}

lighttpd_conf upstream "" > "$WORK/upstream.conf"
# mod_proxy relays the answer as it comes and rewrites nothing.
lighttpd_conf lighttpd 'server.modules += ("mod_proxy")
proxy.server = ("" => (("host" => "127.0.0.1", "port" => '"${PORT[upstream]}"')))' \
    > "$WORK/lighttpd.conf"
for s in upstream lighttpd; do
    lighttpd -D -f "$WORK/$s.conf" > "$WORK/$s.log" 2>&1 &
    PID[$s]=$!
done

mkdir -p "$WORK/varnel/htdocs"
cp "$BUILD_DIR/varnel" "$WORK/varnel/varnel"
printf 'server_port %s\ndocument_root /htdocs\nflag_auto_detect false\n' \
    "${PORT[varnel]}" > "$WORK/varnel/vnr.conf"
(cd "$WORK/varnel" && exec ./varnel) > "$WORK/varnel.log" 2>&1 &
PID[varnel]=$!

for s in upstream lighttpd varnel; do wait_listening "$s"; done
say "upstream ${PORT[upstream]}, lighttpd mod_proxy ${PORT[lighttpd]}, varnel ${PORT[varnel]}"

# The URL each proxy is asked for, by case and server.
url() {   # case server
    local file=big.bin
    [[ $1 == html ]] && file=page.html
    case $2 in
        varnel)   echo "http://127.0.0.1:${PORT[varnel]}/-.-$UP/$file" ;;
        lighttpd) echo "http://127.0.0.1:${PORT[lighttpd]}/$file" ;;
    esac
}

# ---- checks -----------------------------------------------------------------

# The body of one HTTP/1.0 GET into a file. bash reads a socket one byte
# at a time, so the header lines take nothing of the body.
fetch_body() {   # port path file
    local line
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.0\r\n\r\n' "$2" >&3
    while IFS= read -r line <&3; do
        [[ $line == $'\r' || -z $line ]] && break
    done
    cat <&3 > "$3"
    exec 3<&-
}

problems=()
fetch_body "${PORT[varnel]}" "/-.-$UP/big.bin" "$WORK/v.bin"
cmp -s "$WORK/v.bin" "$FILES/big.bin" || problems+=("varnel: the binary file came through changed")
fetch_body "${PORT[lighttpd]}" /big.bin "$WORK/l.bin"
cmp -s "$WORK/l.bin" "$FILES/big.bin" || problems+=("lighttpd: the binary file came through changed")
fetch_body "${PORT[varnel]}" "/-.-$UP/page.html" "$WORK/v.html"
cmp -s "$WORK/v.html" "$WORK/page.expected" || problems+=("varnel: the HTML page is not rewritten as expected")
fetch_body "${PORT[lighttpd]}" /page.html "$WORK/l.html"
cmp -s "$WORK/l.html" "$FILES/page.html" || problems+=("lighttpd: the HTML page came through changed")
if ((${#problems[@]})); then
    printf 'PROBLEMS:\n'; printf '  %s\n' "${problems[@]}"; exit 1
fi
links=$(grep -o '/-\.-http://' "$WORK/v.html" | wc -l)

# ---- load -------------------------------------------------------------------

# ab's figures: "rps kib_per_s", or a problem.
run_ab() {   # n url
    local out
    out=$(ab -n "$1" -c "$CLIENTS" "$2" 2>&1) || { say "$out"; return 1; }
    grep -Eq "^Complete requests: +$1\$" <<<"$out" &&
        grep -Eq '^Failed requests: +0$' <<<"$out" && ! grep -q '^Non-2xx' <<<"$out" ||
        { say "$out"; return 1; }
    awk '/^Requests per second:/ { r = $4 } /^Transfer rate:/ { t = $3 }
         END { print r, t }' <<<"$out"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

CASES=(bin html)
SERVERS=(varnel lighttpd)
declare -A RPS=() MIBS=()
for c in "${CASES[@]}"; do
    for s in "${SERVERS[@]}"; do
        run_ab "$WARMUP" "$(url "$c" "$s")" >/dev/null || die "$s: the warm-up of $c failed"
    done
done
for ((round = 1; round <= ROUNDS; round++)); do
    for c in "${CASES[@]}"; do
        for s in "${SERVERS[@]}"; do
            say "round $round/$ROUNDS: $c through $s"
            read -r rps kib < <(run_ab "$REQUESTS" "$(url "$c" "$s")") ||
                die "$s: ab failed on $c"
            RPS[$s,$c]+=" $rps"
            MIBS[$s,$c]+=" $(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
        done
    done
done

echo
echo "ab -n $REQUESTS -c $CLIENTS (HTTP/1.0, one request per connection), 127.0.0.1,"
echo "after $WARMUP requests of warm-up; median of $ROUNDS rounds; spread = (highest - lowest) / median"
echo "upstream: lighttpd; bin = 1 MiB of random bytes, html = 200 KiB page with $links absolute links"
printf '%-5s %-15s %9s %9s %7s %16s\n' case proxy 'req/s' 'MiB/s' spread 'varnel/lighttpd'
declare -A RATIO=()
for c in "${CASES[@]}"; do
    for s in "${SERVERS[@]}"; do
        # shellcheck disable=SC2086  # the lists are space-separated numbers
        set -- ${RPS[$s,$c]}
        rps=$(median "$@")
        spread=$(printf '%s\n' "$@" | awk -v m="$rps" 'NR == 1 || $1 < lo { lo = $1 }
                 NR == 1 || $1 > hi { hi = $1 } END { if (NR > 1) printf "%.0f%%", (hi - lo) / m * 100; else print "-" }')
        # shellcheck disable=SC2086
        mibs=$(median ${MIBS[$s,$c]})
        ratio=
        if [[ $s == lighttpd ]]; then
            # shellcheck disable=SC2086
            ratio=$(awk -v a="$(median ${RPS[varnel,$c]})" -v b="$rps" 'BEGIN { printf "%.2f", a / b }')
            RATIO[$c]=$ratio
        fi
        name=$s
        [[ $s == lighttpd ]] && name="lighttpd proxy" || name="varnel /-.-"
        printf '%-5s %-15s %9s %9s %7s %16s\n' "$c" "$name" "$rps" "$mibs" "$spread" "$ratio"
    done
done
echo
awk -v b="${RATIO[bin]}" -v h="${RATIO[html]}" 'BEGIN {
    printf "goals: bin at least level (%.2f >= 1.00: %s), html at least half (%.2f >= 0.50: %s)\n",
           b, (b >= 1 ? "met" : "not met"), h, (h >= 0.5 ? "met" : "not met") }'
