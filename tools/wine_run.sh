#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: CTest's emulator.
# The prefix lives outside the source tree (tools/test_windows.sh makes it).
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/varnel-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Tests never open a browser (Wine would hand the page to the host's).
export VARNEL_NO_BROWSER=1
exec wine "$@"
