#!/usr/bin/env bash
# Builds what serving needs (the server and its program folder build/, not
# the tests or the benchmarks) and starts it on the shipped site. Stop it
# with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
build_dir=build

# The port the server will listen on, read from vnr.conf as the server
# reads it: "#" starts a comment, tabs and runs of blanks count as one
# blank, keys ignore case, the last server_port line wins, a last line
# without its line end counts for nothing, the value is read as a 32-bit
# atoi reads it (clamped at its limits) and the port is its low 16 bits.
# No file, or no such line: 8000.
config_port() {
  local port=8000 line key value digits
  [ -r "$1" ] || { echo "$port"; return; }
  while IFS= read -r line; do
    line=${line//$'\r'/}
    line=${line%%#*}
    line=${line//$'\t'/ }
    IFS=' ' read -r key value <<<"$line" || true
    [ -n "$value" ] || continue
    [ "${key,,}" = server_port ] || continue
    port=0
    if [[ $value =~ ^([+-]?)0*([0-9]*) ]]; then
      digits=${BASH_REMATCH[2]:-0}
      if [ ${#digits} -gt 10 ] || [ "$digits" -gt 2147483647 ]; then
        digits=2147483648
        [ "${BASH_REMATCH[1]}" = - ] || digits=2147483647
      fi
      port=$((${BASH_REMATCH[1]:-+}digits & 65535))
    fi
  done <"$1"
  echo "$port"
}

tools/install_deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target varnel site

port=$(config_port "$build_dir/vnr.conf")
echo "Serving http://127.0.0.1:$port/ from $build_dir/ (Ctrl-C stops)"
exec "$build_dir/varnel"
