#!/usr/bin/env bash
# ./run.sh as the README tells it: the server's "Serving ..." line comes
# once it listens, with the port it listens on and the folder build/; a
# port that another program holds and a lock that another copy holds are
# said plainly instead; Ctrl-C ends it with 0. Each run.sh here sits in a
# tree of its own whose build steps do nothing and whose build/ holds the
# binary under test.
set -uo pipefail
run_sh=$1
binary=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH"
export VARNEL_NO_BROWSER=1
unset DISPLAY WAYLAND_DISPLAY VARNEL_SERVING_FROM

# A tree NAME with run.sh, a do-nothing install step and build/ holding the
# binary, a site and the given settings.
make_tree() {
  local tree=$work/$1
  mkdir -p "$tree/tools" "$tree/build/htdocs"
  cp "$run_sh" "$tree/run.sh"
  printf '#!/bin/sh\nexit 0\n' >"$tree/tools/install_deps.sh"
  chmod +x "$tree/tools/install_deps.sh"
  cp "$binary" "$tree/build/varnel"
  printf 'hello' >"$tree/build/htdocs/index.html"
  printf '%s' "$2" >"$tree/build/vnr.conf"
}

# Starts the tree's run.sh with the lock given; its pid in $started.
start_run() {
  (cd "$work" && VARNEL_INSTANCE_LOCK=$2 exec bash "$work/$1/run.sh" \
     >"$work/$1.out" 2>"$work/$1.err") &
  started=$!
  pids+=("$started")
}

# Waits up to about 10 s for the file to hold a line.
wait_line() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Whether the process has ended within about $2 seconds; its code in $code.
ended_within() {
  for _ in $(seq $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      code=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Port 0 lets the system choose: only the server can know the port.
make_tree first $'document_root /htdocs\nflag_auto_detect false\nSERVER_PORT\t0 # any\n'
start_run first "$work/first.lock"
first=$started
wait_line "$work/first.out" || fail "no line from run.sh: $(cat "$work/first.err")"
line=$(head -1 "$work/first.out")
if [[ $line =~ ^Serving\ http://127\.0\.0\.1:([0-9]+)/\ from\ build/\ \(Ctrl-C\ stops\)$ ]]; then
  port=${BASH_REMATCH[1]}
  [ "$port" != 0 ] || fail "the line names port 0"
  # The line comes once the server listens: the first try connects.
  answer=$(exec 3<>"/dev/tcp/127.0.0.1/$port" &&
           printf 'GET / HTTP/1.0\r\n\r\n' >&3 && cat <&3)
  [[ $answer == *$'\r\n\r\nhello' ]] ||
    fail "port $port after the line answered: $answer"
else
  fail "run.sh printed: $line"
  port=0
fi
[ ! -s "$work/first.err" ] || fail "stderr of a server that serves: $(cat "$work/first.err")"

# The port held by the first: said plainly, and the program runs on.
make_tree taken $'document_root /htdocs\nflag_auto_detect false\nserver_port '"$((port + 65536))"$'\n'
start_run taken "$work/taken.lock"
taken=$started
wait_line "$work/taken.err"
sleep 0.3
want="bind: Address already in use
Not serving on port $port; the program runs on until it is stopped"
[ "$(cat "$work/taken.err")" = "$want" ] ||
  fail "port taken: stderr $(cat "$work/taken.err")"
[ ! -s "$work/taken.out" ] || fail "port taken: stdout $(cat "$work/taken.out")"
ended_within "$taken" 1 && fail "port taken: it ended with $code"
kill -TERM "$taken"
ended_within "$taken" 30 || fail "port taken: SIGTERM did not end it"
[ "${code:-}" = 0 ] || fail "port taken: exit code ${code:-none} after SIGTERM"

# The lock held by the first: said with the lock's path, and it ends.
make_tree second $'document_root /htdocs\nflag_auto_detect false\nserver_port 0\n'
start_run second "$work/first.lock"
second=$started
ended_within "$second" 10 || fail "a second instance did not end"
[ "${code:-}" = 0 ] || fail "second instance: exit code ${code:-none}"
[ "$(cat "$work/second.err")" = "Not serving: another instance holds the lock $work/first.lock" ] ||
  fail "second instance: stderr $(cat "$work/second.err")"
[ ! -s "$work/second.out" ] || fail "second instance: stdout $(cat "$work/second.out")"

# Ctrl-C: the first ends in order with 0.
kill -INT "$first"
ended_within "$first" 30 || fail "Ctrl-C did not end the server"
[ "${code:-}" = 0 ] || fail "exit code ${code:-none} after Ctrl-C"

exit $failed
