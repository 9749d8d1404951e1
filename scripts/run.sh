#!/usr/bin/env bash
# Builds the filter and jwconvert, and converts the bundled sample document.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/run -G Ninja -DJW_BUILD_TESTS=OFF -DJW_BUILD_BENCH=OFF >/dev/null
cmake --build build/run -j "$(nproc)" >/dev/null
build/run/host/jwconvert samples/sample.jw
if [ -d build/run/python/jwfilter ]; then
  echo "run.sh: the Python package: PYTHONPATH=$PWD/build/run/python /usr/bin/python3 -c 'import jwfilter'" >&2
fi
