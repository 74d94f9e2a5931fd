#!/usr/bin/env bash
# Builds the server and starts it on the shipped site (port 8000). Stop it
# with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build -DCMAKE_BUILD_TYPE=Release
exec build/varnel
