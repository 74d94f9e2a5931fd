#!/usr/bin/env bash
# Script-interpreter benchmark: varnel's engine against mujs and duktape.
# Run by hand, as root (it may apt-get install its tools):
#     bash bench/script_bench.sh [WORKLOAD.js ...]
# With no arguments it runs every bench/script/*.js. See bench/README.md for
# what it prints. Knob (environment):
#   BUILD_DIR  where the Release build of script_run goes
#              (default /tmp/varnel-script-bench; never the repo's build/)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-script-bench}

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

BENCH_NAME=script_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

if (($#)); then
    WORKLOADS=("$@")
else
    WORKLOADS=("$BENCH_DIR"/script/*.js)
fi
for w in "${WORKLOADS[@]}"; do
    [[ -f $w ]] || die "no workload file $w"
done

# ---- tools ------------------------------------------------------------------

# /usr/bin/time is not the shell's built-in `time`; only it reports peak
# memory.
install_missing mujs=mujs duk=duktape valgrind=valgrind /usr/bin/time=time

# ---- build ------------------------------------------------------------------

build_release script_run
[[ -x $BUILD_DIR/bench/script_run ]] || die "the build made no $BUILD_DIR/bench/script_run"

# ---- runs -------------------------------------------------------------------

WORK=$(mktemp -d /tmp/script_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT        # so that the EXIT trap runs on Ctrl-C too
trap 'exit 143' TERM

INTERPRETERS=(varnel mujs duktape)
declare -A CMD=([varnel]=$BUILD_DIR/bench/script_run [mujs]=/usr/bin/mujs
                [duktape]=/usr/bin/duk)
declare -A INSTR=() PEAK=()
problems=()

# duktape and mujs print a boolean as true/false, ours as 1/0; map the
# words so that only real differences are left.
normalise() { sed -E 's/\btrue\b/1/g; s/\bfalse\b/0/g' "$1"; }

for w in "${WORKLOADS[@]}"; do
    name=$(basename "$w" .js)
    for i in "${INTERPRETERS[@]}"; do
        say "$name on $i"
        out=$WORK/$name.$i
        # Plain run: its output is checked, and /usr/bin/time gives the
        # peak resident size. -o keeps time's line apart from the program's
        # own stderr.
        if ! /usr/bin/time -f %M -o "$out.time" "${CMD[$i]}" "$w" >"$out.out" 2>"$out.err"; then
            problems+=("$i $name: exit status not 0: $(head -c 200 "$out.err" | tr '\n' ' ')")
        fi
        PEAK[$name.$i]=$(tail -n 1 "$out.time" 2>/dev/null || true)
        # Instruction count: unlike time, it hardly moves when the machine
        # is busy. The profile itself is not wanted, only the total.
        if valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                "${CMD[$i]}" "$w" >/dev/null 2>"$out.vg"; then
            INSTR[$name.$i]=$(awk '/Collected :/ { print $NF }' "$out.vg")
            [[ -n ${INSTR[$name.$i]} ]] || problems+=("$i $name: no instruction count from callgrind")
        else
            problems+=("$i $name: failed under valgrind")
        fi
    done
    # Every workload prints something; an empty output would "match" an
    # interpreter that failed the same way.
    [[ -s $WORK/$name.varnel.out ]] || problems+=("varnel $name: printed nothing")
    normalise "$WORK/$name.varnel.out" >"$WORK/$name.varnel.norm"
    for i in mujs duktape; do
        normalise "$WORK/$name.$i.out" >"$WORK/$name.$i.norm"
        if ! cmp -s "$WORK/$name.varnel.norm" "$WORK/$name.$i.norm"; then
            problems+=("$name: varnel and $i print different output:")
            while IFS= read -r line; do problems+=("    $line"); done < <(
                diff "$WORK/$name.varnel.norm" "$WORK/$name.$i.norm" | head -n 10)
        fi
    done
done

# ---- table ------------------------------------------------------------------

# Millions of instructions, one decimal; "?" when the count is missing.
millions() {
    if [[ -n $1 ]]; then awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; else echo '?'; fi
}
# Ours divided by a peer's, two decimals; "?" when either count is missing.
ratio() {
    if [[ -n $1 && -n $2 ]]; then
        awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
    else
        echo '?'
    fi
}

echo
echo "instructions: valgrind --tool=callgrind total (Collected), in millions"
echo "peak KiB: /usr/bin/time -f %M of a run without valgrind"
echo "ratios: varnel's instructions / the peer's (below 1.00: varnel uses fewer)"
printf '%-10s %-8s %10s %9s %12s %15s\n' workload interp Minstr 'peak KiB' varnel/mujs varnel/duktape
for w in "${WORKLOADS[@]}"; do
    name=$(basename "$w" .js)
    for i in "${INTERPRETERS[@]}"; do
        n=${INSTR[$name.$i]:-}
        printf '%-10s %-8s %10s %9s' "$name" "$i" "$(millions "$n")" "${PEAK[$name.$i]:-?}"
        # Only our rows carry the ratios.
        if [[ $i == varnel ]]; then
            printf ' %12s %15s' "$(ratio "$n" "${INSTR[$name.mujs]:-}")" \
                "$(ratio "$n" "${INSTR[$name.duktape]:-}")"
        fi
        echo
    done
done

if ((${#problems[@]})); then
    echo
    echo "PROBLEMS:"
    printf '  %s\n' "${problems[@]}"
    exit 1
fi
