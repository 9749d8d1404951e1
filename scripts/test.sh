#!/usr/bin/env bash
# Builds from scratch and runs the whole test suite three times: a Release
# build with GCC, the same with Clang, and a Debug build under
# AddressSanitizer + UndefinedBehaviorSanitizer; warnings are errors in all.
# Then the Windows build's tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# Any sanitizer report aborts the process that made it (leaks included), so
# that a test fails even when the report comes from a program it runs and
# whose exit status it compares.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
for variant in release clang sanitize; do
  dir=build/test-$variant
  rm -rf "$dir"
  flags=(-DJW_WERROR=ON)
  compilers=()
  case $variant in
    release) flags+=(-DCMAKE_BUILD_TYPE=Release) ;;
    # The standard build as packagers run it, with the other compiler.
    clang) flags+=(-DCMAKE_BUILD_TYPE=Release); compilers=(CC=clang CXX=clang++) ;;
    sanitize) flags+=(-DJW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  esac
  echo "== $variant build" >&2
  env "${compilers[@]}" cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests" >&2
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" | tee "$dir/ctest.log"
done
# The Windows DLL and its tests under Wine, where mingw-w64 and Wine are installed.
rm -f build/test-win64/ctest.log  # counted below only when this run made it
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  scripts/test-windows.sh build/test-release
fi
echo "== WebAssembly build, npm package and web page" >&2
# The package against the release build's jwconvert, and the page the client tests
# open; the libraries for WebAssembly are built once into build/wasm-deps and kept.
JW_BUILD=build/test-release scripts/wasm.sh --test
scripts/web.sh --build
echo "== client tests" >&2
# The tools opened in the programs people use, once, on the release build.
JW_BUILD=build/test-release /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/py | tee build/test-release/pytest.log
echo "== fuzz smoke" >&2
scripts/fuzz-smoke.sh
# One closing line for every run of the suite (any failure has stopped the script above).
logs=(build/test-release/ctest.log build/test-clang/ctest.log build/test-sanitize/ctest.log)
[ -f build/test-win64/ctest.log ] && logs+=(build/test-win64/ctest.log)
passed=$(cat "${logs[@]}" |
  sed -nE 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/p' | awk '{s += $1} END {print s + 0}')
pytests=$(sed -nE 's/^([0-9]+) passed.*/\1/p' build/test-release/pytest.log | tail -n 1)
nodetests=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' build/wasm/node-test.log | tail -n 1)
echo "test.sh: $((passed + ${pytests:-0} + ${nodetests:-0})) passed, 0 failed"
