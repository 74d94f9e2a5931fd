#!/usr/bin/env bash
# Conversion benchmark: the converter against glibc's iconv(3), through the
# driver bench/jconv_bench.cc on the same in-memory text. Run by hand:
#     bash bench/jconv_bench.sh [MB] [ROUNDS]
# Knob (environment):
#   BUILD_DIR  where the Release build of jconv_bench goes
#              (default /tmp/varnel-jconv-bench; never the repo's build/)
set -euo pipefail

BUILD_DIR=${BUILD_DIR:-/tmp/varnel-jconv-bench}

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)

BENCH_NAME=jconv_bench
# shellcheck source=bench/lib.sh
source "$BENCH_DIR/lib.sh"

build_release jconv_bench
"$BUILD_DIR/bench/jconv_bench" "$@"
