#!/usr/bin/env bash
# Builds the Windows program and its tests with Debian's mingw-w64 and runs
# the tests under Wine. Installs the cross compiler, Wine and GoogleTest's
# sources when missing; GoogleTest is built once with the cross compiler.
# The build goes to the folder given (default build-windows/ of the tree; a
# relative folder is taken from the current one), GoogleTest's cross build
# inside it; the Wine prefix to $WINEPREFIX (default $TMPDIR/varnel-wine),
# outside the tree.
set -euo pipefail
build_dir=${1:-$(dirname "$0")/../build-windows}
shift || true
mkdir -p "$build_dir"
build_dir=$(CDPATH= cd -- "$build_dir" && pwd)
cd "$(dirname "$0")/.."

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  missing+=(g++-mingw-w64-x86-64-posix)
command -v x86_64-w64-mingw32-windres >/dev/null ||
  missing+=(binutils-mingw-w64-x86-64)
command -v wine >/dev/null || missing+=(wine wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
# The Japanese menu texts need a font with their glyphs inside Wine.
[ -f /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc ] ||
  missing+=(fonts-noto-cjk)
command -v cmake >/dev/null || missing+=(cmake)
. tools/apt_install.sh
apt_install "${missing[@]}"

toolchain=$PWD/cmake/mingw-w64.cmake
gtest_prefix=$build_dir/googletest
if [ ! -f "$gtest_prefix/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$build_dir/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$build_dir/googletest-build" -j"$(nproc)" >/dev/null
  cmake --install "$build_dir/googletest-build" >/dev/null
fi

export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/varnel-wine}
export WINEDEBUG=-all
tools/wine_prefix.sh "$WINEPREFIX"

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="/usr/x86_64-w64-mingw32;$gtest_prefix" \
  "$@" >/dev/null
# The program, its folder and the tests; the benchmark tools stay Linux's.
cmake --build "$build_dir" -j"$(nproc)" --target varnel site unit_tests e2e_tests
status=0
# Now and then Wine fails to start a program at all (no output, exit in
# milliseconds) while many run at once; a failed test gets a second run.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" \
  --repeat until-pass:2 || status=$?
# The prefix's wineserver lingers a few seconds; let it go now. (The tray
# test ends its own prefix's.)
wineserver -k 2>/dev/null || true
exit $status
