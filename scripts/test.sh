#!/usr/bin/env bash
# Builds from scratch and runs the whole test suite twice: once normally and
# once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for variant in release sanitize; do
  dir=build/test-$variant
  rm -rf "$dir"
  flags=(-DJW_WERROR=ON)
  [ "$variant" = sanitize ] && flags+=(-DJW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== $variant build" >&2
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests" >&2
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
echo "== fuzz smoke" >&2
scripts/fuzz-smoke.sh
