#!/usr/bin/env bash
# Regenerates the bundled sample document samples/sample.jw from its
# description samples/sample.json with jwmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/run -G Ninja -DJW_BUILD_TESTS=OFF -DJW_BUILD_BENCH=OFF >/dev/null
cmake --build build/run -j "$(nproc)" --target jwmake >/dev/null
build/run/writer/jwmake --force -o samples/sample.jw samples/sample.json
