#!/usr/bin/env bash
# run.sh prints the port the server will listen on: its reading of
# vnr.conf must give the port the server takes from the same lines
# (32-bit atoi, clamped, then the low 16 bits).
set -uo pipefail
run_sh=$1
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
eval "$(sed -n '/^config_port()/,/^}/p' "$run_sh")"
failed=0
check() {
  printf '%s' "$1" >"$conf"
  local got
  got=$(config_port "$conf")
  if [ "$got" != "$2" ]; then
    printf 'config %q: printed %s, the server listens on %s\n' "$1" "$got" "$2"
    failed=1
  fi
}
check $'server_port 8080 # the port\n' 8080
check $'SERVER_PORT\t9000\n' 9000
check $'server_port 9000' 8000
check $'server_port 1\nserver_port 2\n' 2
check $'server_port 000000000000008000\n' 8000
check $'server_port +8080x\n' 8080
check $'server_port 70000\n' 4464
check $'server_port -5\n' 65531
check $'server_port 1234567890\n' 722
check $'server_port 99999999999\n' 65535
check $'other_key 1\n' 8000
exit $failed
