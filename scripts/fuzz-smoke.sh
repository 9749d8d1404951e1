#!/usr/bin/env bash
# CI step: builds the libFuzzer targets with clang and runs each one for a short,
# bounded time on the seed corpus (after replaying the regression inputs),
# failing on any crash, leak, timeout or sanitizer report. Then builds the
# parallel-reading test under ThreadSanitizer and runs it.
# Usage: scripts/fuzz-smoke.sh [seconds per target]   (default 40; the targets run side by side)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-40}
build=build/fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DJW_BUILD_FUZZ=ON -DJW_BUILD_TESTS=OFF \
    -DJW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "== fuzz build" >&2
cmake --build "$build" --target fuzz_document fuzz_stream fuzz_seek

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(fuzz_document fuzz_stream fuzz_seek)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  regressions=(tests/robustness/regressions/"$t"/*)
  (
    if [ -e "${regressions[0]}" ]; then
      "$build/fuzz/$t" -runs=0 "${regressions[@]}" >"$work/$t/replay.log" 2>&1 ||
        { echo "fuzz-smoke: $t fails on a regression input" >&2; tail -40 "$work/$t/replay.log" >&2; exit 1; }
    fi
    "$build/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" >"$work/$t/fuzz.log" 2>&1 ||
      { echo "fuzz-smoke: $t failed" >&2; tail -60 "$work/$t/fuzz.log" >&2; exit 1; }
    echo "fuzz-smoke: $t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t/fuzz.log" | tail -1)" >&2
  ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
if [ "$status" -ne 0 ]; then
  for t in "${targets[@]}"; do
    for a in "$work/$t/artifacts"/*; do
      [ -e "$a" ] && { mkdir -p build/fuzz-artifacts; cp "$a" build/fuzz-artifacts/; echo "fuzz-smoke: kept $(basename "$a") in build/fuzz-artifacts" >&2; }
    done
  done
  exit 1
fi

echo "== ThreadSanitizer: parallel readings" >&2
tsan=build/tsan
if [ ! -f "$tsan/CMakeCache.txt" ]; then
  cmake -S . -B "$tsan" -G Ninja -DJW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
fi
cmake --build "$tsan" --target robustness_threads_test
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/robustness/robustness_threads_test"
