#!/usr/bin/env bash
# Installs what the build needs when this machine lacks it: the compiler,
# CMake, GoogleTest (the configure step looks for it even when no test is
# built) and GTK 3 for the tray icon (a build without it runs headless).
set -euo pipefail
. "$(dirname "$0")/apt_install.sh"

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v pkg-config >/dev/null || missing+=(pkg-config)
pkg-config --exists gtk+-3.0 2>/dev/null || missing+=(libgtk-3-dev)
apt_install "${missing[@]}"
