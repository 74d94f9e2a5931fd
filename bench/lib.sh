# Shared by the benchmark scripts: sourced, not run. The caller sets
# BENCH_NAME, ROOT and, for the servers, the arrays PORT and PID and WORK.

say() { printf '%s\n' "$*" >&2; }
die() { say "$BENCH_NAME: $*"; exit 1; }

# Installs the Debian packages of the commands that are missing; the
# arguments are command=package pairs.
install_missing() {
    local pair missing=()
    for pair in "$@"; do
        command -v "${pair%%=*}" >/dev/null || missing+=("${pair#*=}")
    done
    ((${#missing[@]})) || return 0
    [[ $(id -u) == 0 ]] || die "missing ${missing[*]}; run as root to install them"
    say "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# A Release build of the target in BUILD_DIR, a folder of its own: the
# repo's build/ belongs to whoever works in the repo and may be a debug
# build. It builds the working tree, so uncommitted changes are measured.
build_release() {
    local target=$1
    say "building $target in $BUILD_DIR"
    mkdir -p "$BUILD_DIR"
    if ! { cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release &&
           cmake --build "$BUILD_DIR" -j --target "$target"; } >"$BUILD_DIR/bench-build.log" 2>&1; then
        tail -n 30 "$BUILD_DIR/bench-build.log" >&2
        die "the build failed; full log in $BUILD_DIR/bench-build.log"
    fi
}

# A port that nothing answers on, below the range the kernel hands to
# client sockets, and not one already picked.
pick_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 10000))
        [[ " ${PORT[*]} " == *" $p "* ]] && continue
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}

# Waits until the server on PORT[$1] accepts, or fails with its log.
wait_listening() {
    local name=$1 i
    for ((i = 0; i < 100; i++)); do
        (exec 3<>"/dev/tcp/127.0.0.1/${PORT[$name]}") 2>/dev/null && return
        kill -0 "${PID[$name]}" 2>/dev/null || break
        sleep 0.1
    done
    tail -n 20 "$WORK/$name.log" >&2 2>/dev/null || true
    die "$name did not start on port ${PORT[$name]}"
}
