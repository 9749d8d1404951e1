#!/usr/bin/env bash
# The Windows stage of the test suite: cross-builds the filter's DLL, its tests,
# the test host and jwconvert.exe with mingw-w64 and runs them under Wine
# through CTest. The office libraries for mingw are built once
# (scripts/windows-deps.sh, kept in build/windows-deps).
#   scripts/test-windows.sh [LINUX_BUILD]
# LINUX_BUILD, a Linux build of this tree, lets the tests compare the DLL's
# output with the Linux module's, and jwconvert.exe's with the Linux jwconvert's. Wine's prefix is made in the build folder
# (first use, about 10 s) and its server stays up for the run, then stops.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-}
dir=build/test-win64
jobs=$(nproc)
rm -rf "$dir"
scripts/windows-deps.sh
flags=(-DJW_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
       "-DJW_WIN_DEPS=$PWD/build/windows-deps/prefix")
[ -n "$linux" ] && flags+=("-DJW_LINUX_BUILD=$(realpath "$linux")")
echo "== windows build" >&2
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
# The prefix first, so that the build's test discovery finds it made.
scripts/wine.sh "$PWD/$dir/wineprefix" cmd /c exit
export WINEPREFIX=$PWD/$dir/wineprefix
wineserver -w  # the first server's end, so that the persistent one is the only one
wineserver -p
# Wine's own background processes start with the first program and keep its
# output open: that program writes nowhere, so that no test's output waits on them.
scripts/wine.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
cmake --build "$dir" -j "$jobs"
echo "== windows tests (Wine)" >&2
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" | tee "$dir/ctest.log"
