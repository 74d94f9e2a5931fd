#!/usr/bin/env bash
# Writes cmake/run_text.ld, the order that puts the functions a script run
# executes side by side at the front of the code: the kernel maps
# 64 KiB of a binary around each first touch, so code spread over the whole
# text costs a process far more memory than the code it runs. Run by hand,
# after changes that move much of the engine's work to other functions:
#     bash tools/run_text.sh BUILD_DIR
# BUILD_DIR is a Release build of this tree with script_run built. The list
# comes from callgrind runs of an empty script (start-up first), of a script
# whose compiling throws, and of every bench/script/*.js; the functions more
# of them run come earlier.
set -euo pipefail

BUILD_DIR=${1:?usage: tools/run_text.sh BUILD_DIR}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUN=$BUILD_DIR/bench/script_run
[[ -x $RUN ]] || { echo "no $RUN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/run_text.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

: >"$WORK/empty.js"
# A function literal has no tree: the compiler gives it up with a throw,
# as it does much of a real page, so the throw's path is listed too.
echo 'var f = function(a) { return a; }; print(f(1));' >"$WORK/throw.js"
for w in "$WORK/empty.js" "$WORK/throw.js" "$ROOT"/bench/script/*.js; do
    name=$(basename "$w" .js)
    valgrind --tool=callgrind --demangle=no \
        --callgrind-out-file="$WORK/$name.cg" "$RUN" "$w" >/dev/null 2>&1
    # The functions of script_run itself that ran: "fn=" blocks under its
    # "ob=". Names are compressed to "(id)" after their first use.
    awk '/^c?ob=/ { id = $1; sub(/^c?ob=/, "", id); sub(/\).*/, ")", id)
                    if (NF > 1) ob[id] = $2
                    if ($1 ~ /^ob=/) cur = ob[id] }
         /^c?fn=/ { id = $1; sub(/^c?fn=/, "", id); sub(/\).*/, ")", id)
                    if (NF > 1) fn[id] = $2
                    if ($1 ~ /^fn=/ && cur ~ /script_run$/) {
                        f = fn[id]; sub(/'"'"'[0-9]+$/, "", f); print f } }' \
        "$WORK/$name.cg" | sort -u >"$WORK/$name.fns"
done

# The input section of every function symbol, from the objects the binary
# is linked from: "name<TAB>kind<TAB>pattern". An archive member without a
# section per function is named whole. The cold part of a function (kind
# "cold") goes with it: callgrind counts it to the function, and a run may
# leave the function through it (a throw).
{
    for f in "$BUILD_DIR/libcore.a" \
             "$BUILD_DIR/bench/CMakeFiles/script_run.dir/script_run.cc.o" \
             "$(c++ -print-file-name=libstdc++.a)" \
             "$(c++ -print-file-name=libgcc_eh.a)" \
             "$(c++ -print-file-name=libgcc.a)"; do
        [[ -f $f ]] && objdump -t "$f" | awk -v ar="$(basename "$f")" '
            /^In archive/ { next }
            /file format/ { member = $1; sub(/:$/, "", member); next }
            / F \.text/ {
                split($0, part, "\t")
                n = split(part[1], head, " "); sec = head[n]
                m = split(part[2], tail, " "); sym = tail[m]
                if (sec !~ /^\.text/ || sec ~ /^\.text\.(startup|exit)/) next
                kind = "hot"
                if (sec == ".text" || sec == ".text.unlikely") {
                    if (ar !~ /\.a$/) next
                    sec = "*" ar ":" member "(.text .text.unlikely)"
                } else {
                    if (sec ~ /^\.text\.unlikely\./ && sub(/\.cold$/, "", sym))
                        kind = "cold"
                    sec = "*(" sec ")"
                }
                print sym "\t" kind "\t" sec
            }'
    done
} | sort -u >"$WORK/sections"

# Start-up first, then by how many runs use a function, then by name; the
# cold parts after all of them.
cat "$WORK"/*.fns | sort | uniq -c | awk '{ print $2, $1 }' >"$WORK/uses"
awk 'FILENAME ~ /empty.fns$/ { start[$1] = 1; next }
     FILENAME ~ /uses$/ { print (start[$1] ? 0 : 100 - $2), $1 }' \
    "$WORK/empty.fns" "$WORK/uses" | sort -k1,1n -k2,2 >"$WORK/order"
# A local name may stand in several objects: each of its sections is taken.
awk -F '\t' 'FILENAME ~ /sections$/ { sec[$1, $2, ++count[$1, $2]] = $3; next }
     { split($0, f, " "); name[++n] = f[2] }
     END {
         for (pass = 1; pass <= 2; pass++) {
             kind = pass == 1 ? "hot" : "cold"
             for (i = 1; i <= n; i++) {
                 for (j = 1; j <= count[name[i], kind]; j++) {
                     s = sec[name[i], kind, j]
                     if (!(s in done)) { done[s] = 1; print s }
                 }
             }
         }
     }' "$WORK/sections" "$WORK/order" >"$WORK/lines"

{
    cat <<'HEAD'
/* Made by tools/run_text.sh: the functions that a start-up and the script
   benchmarks run, placed at the front of .text (cmake/run_text.cmake) so
   that a process touches few 64 KiB spans of the binary. A name no longer
   found is passed over; the list only orders, it never adds or drops code.
   The C run-time's entry and exit code come first (.fini keeps the order
   of its pieces): where the linker puts them, each cost a span of its
   own. */
KEEP (*(SORT_NONE(.fini)))
*crt1.o(.text)
*crtbegin*.o(.text)
*(.text.startup .text.startup.*)
HEAD
    cat "$WORK/lines"
} >"$ROOT/cmake/run_text.ld"
echo "cmake/run_text.ld: $(wc -l <"$WORK/lines") sections"
