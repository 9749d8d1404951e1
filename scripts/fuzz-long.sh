#!/usr/bin/env bash
# A longer fuzz run for developers, started by hand: every target with several
# workers sharing a corpus that grows in build/fuzz-work/<target>/ (seeded
# from fuzz/corpus). Findings land in build/fuzz-work/artifacts/<target>/; each
# one that shows a fault becomes a small input under
# tests/robustness/regressions/<target>/ once fixed.
# Usage: scripts/fuzz-long.sh [minutes] [workers per target]   (default 10 and 2)
set -euo pipefail
cd "$(dirname "$0")/.."
mins=${1:-10}
workers=${2:-2}
build=build/fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DJW_BUILD_FUZZ=ON -DJW_BUILD_TESTS=OFF \
    -DJW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fuzz_document fuzz_stream fuzz_seek
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
root=build/fuzz-work
pids=()
for t in fuzz_document fuzz_stream fuzz_seek; do
  mkdir -p "$root/$t" "$root/artifacts/$t" "$root/logs"
  cp -n fuzz/corpus/"$t"/* "$root/$t/" 2>/dev/null || true
  # Fork mode: the workers go on after a finding until the time is up.
  "$build/fuzz/$t" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((mins * 60)) -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$root/artifacts/$t/" "$root/$t" >"$root/logs/$t.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
found=0
for t in fuzz_document fuzz_stream fuzz_seek; do
  n=$(find "$root/artifacts/$t" -type f | wc -l)
  echo "$t ($workers x $mins min): $(grep -E '^#[0-9]+: cov' "$root/logs/$t.log" | tail -1), findings $n"
  found=$((found + n))
done
[ "$found" -eq 0 ]
