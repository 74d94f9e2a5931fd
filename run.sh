#!/usr/bin/env bash
# Builds what serving needs (the server and its program folder build/, not
# the tests or the benchmarks) and starts it on the shipped site. Stop it
# with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
build_dir=build

tools/install_deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target varnel site

# The server itself says where it serves once it listens, at the port it
# took from vnr.conf, or why it does not serve.
VARNEL_SERVING_FROM=$build_dir/ exec "$build_dir/varnel"
