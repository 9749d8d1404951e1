#!/usr/bin/env bash
# Builds the filter and reports what it says about itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/run -G Ninja -DJW_BUILD_TESTS=OFF -DJW_BUILD_BENCH=OFF >/dev/null
cmake --build build/run -j "$(nproc)" >/dev/null
nm -D --defined-only build/run/src/libjwfilter.so
