#!/usr/bin/env bash
# Builds and runs every test: once as shipped, once under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
tools/install_test_tools.sh
tools/setup.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
tools/setup.sh build-asan -DVARNEL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
