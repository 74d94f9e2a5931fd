#!/usr/bin/env bash
# Scaling rows for the script engine: an array filled and walked while
# testing its length, and a text built by "s = s + ...", at 1k, 10k and
# 100k elements. Prints callgrind's instruction count per row; a cost that
# grows linearly shows about ten times per row. Run by hand:
#     bash bench/script_scale.sh
# Knob: BUILD_DIR as for script_bench.sh.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-/tmp/varnel-script-bench}
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
BENCH_NAME=script_scale
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"
install_missing valgrind=valgrind
build_release script_run
WORK=$(mktemp -d /tmp/script_scale.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# Loops stop after 8192 passes: the rows nest an inner loop of 1000.
for n in 1000 10000 100000; do
    m=$((n / 1000))
    cat >"$WORK/array$n.js" <<JS
a = []; for (j = 0; j < $m; j++) { for (i = 0; i < 1000; i++) { a[j * 1000 + i] = i; } }
t = 0; for (j = 0; j < $m; j++) { for (i = 0; i < 1000; i++) {
  if (j * 1000 + i < a.length) { t = t + a[j * 1000 + i]; } } }
print(t);
JS
    cat >"$WORK/text$n.js" <<JS
s = ""; for (j = 0; j < $m; j++) { for (i = 0; i < 1000; i++) { s = s + "<tr>" + i + "</tr>"; } }
print(s.length);
JS
done
printf '%-12s %16s  %s\n' row instructions output
for kind in array text; do
    for n in 1000 10000 100000; do
        w=$WORK/$kind$n.js
        valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$BUILD_DIR/bench/script_run" "$w" >"$w.out" 2>"$w.vg"
        printf '%-12s %16s  %s\n' "$kind$n" \
            "$(awk '/Collected :/ { print $NF }' "$w.vg")" "$(head -c 40 "$w.out")"
    done
done
