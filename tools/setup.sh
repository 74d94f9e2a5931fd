#!/usr/bin/env bash
# Installs what the build needs when this machine lacks it, then configures
# and builds everything into the folder given (default build/). Extra
# arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true

tools/install_deps.sh
cmake -S . -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
