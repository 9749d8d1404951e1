#!/usr/bin/env bash
# Regenerates the seed corpus in fuzz/corpus/<target>/ from the writer's
# documents (every version, with and without the extension area, each kind of
# damage), stream scripts over real block data, and real position snapshots.
# Usage: fuzz/make-corpus.sh [build-dir]   (default build/fuzz, made with clang)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DJW_BUILD_FUZZ=ON -DJW_BUILD_TESTS=OFF -DJW_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" --target make_corpus >/dev/null
rm -rf fuzz/corpus
"$dir/fuzz/make_corpus" fuzz/corpus
for t in fuzz/corpus/*; do
  echo "$(basename "$t"): $(ls "$t" | wc -l) seeds, $(du -sk "$t" | cut -f1) KiB"
done
