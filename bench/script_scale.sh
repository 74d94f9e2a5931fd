#!/usr/bin/env bash
# Scaling rows for the script engine: an array filled and walked while
# testing its length, a text built by "s = s + ...", and the natives that
# build texts (split and join, replace, the escapes, JSON text, expression
# replacement), at 1k, 10k and 100k elements. Prints callgrind's
# instruction count per row; a cost that grows linearly shows about ten
# times per row. Run by hand:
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
# The natives' input is made by doubling, so that making it costs little
# next to the native: n pieces of 9 bytes, each with a double quote (which
# every escape changes), joined by commas.
REP='function rep(p, n) { var r = ""; while (n > 0) {
  if (n % 2 == 1) { r = r + p; } p = p + p; n = n >> 1; } return r; }'
native_row() {   # kind body; n from the loop
    printf '%s\ns = rep("a<b>&\\"c\\",", %d);\ns = s.substring(0, s.length - 1);\n%s\n' \
        "$REP" "$n" "$2" >"$WORK/$1$n.js"
}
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
    native_row join 'a = s.split(","); print(a.join(";").length);'
    native_row replace 'print(s.replace(",", "&amp;").length);'
    native_row escape 'print(htmlspecialchars(s).length + s.addSlashes().length + encodeURI(s).length);'
    # Of an array JSON text writes 10000 elements at most: a text scales.
    native_row json 'print(JSON.stringify(s, 0).length);'
    native_row regex 'print(s.preg_replace("/,/", ";").length);'
done
printf '%-12s %16s  %s\n' row instructions output
for kind in array text join replace escape json regex; do
    for n in 1000 10000 100000; do
        w=$WORK/$kind$n.js
        valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$BUILD_DIR/bench/script_run" "$w" >"$w.out" 2>"$w.vg"
        printf '%-12s %16s  %s\n' "$kind$n" \
            "$(awk '/Collected :/ { print $NF }' "$w.vg")" "$(head -c 40 "$w.out")"
    done
done
