#!/usr/bin/env bash
# Builds the WebAssembly converter and the npm package jwfilter:
#   build/wasm-deps/   zlib, libzip, libxml2 for WebAssembly (scripts/wasm-deps.sh; kept between runs)
#   build/wasm/        the emscripten build of the filter and the host (jwfilter-core.mjs)
#   build/wasm/npm/    the package: web/package with the module beside it
#   build/wasm/jwfilter-VERSION.tgz   what `npm pack` makes of it, installable offline
# With --test it then runs the package's tests (node --test), which compare every
# format with the native jwconvert of JW_BUILD (default build/test-release), and
# installs the .tgz into a temporary folder without the network.
#
#   scripts/wasm.sh [--test]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}   # Debian's emscripten finds node-acorn there
jobs=${JW_JOBS:-4}
if ! command -v emcmake >/dev/null || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  scripts/setup.sh
fi

scripts/wasm-deps.sh build/wasm-deps
emcmake cmake -S . -B build/wasm -G Ninja -DJW_WASM=ON -DCMAKE_BUILD_TYPE=Release -DJW_WERROR=ON \
  -DJW_WASM_DEPS="$PWD/build/wasm-deps/prefix" >/dev/null
cmake --build build/wasm -j "$jobs"

npm_dir=build/wasm/npm
rm -rf "$npm_dir"
cp -r web/package "$npm_dir"
cp build/wasm/web/wasm/jwfilter-core.mjs "$npm_dir/"
version=$(sed -nE 's/^project\(jwfilter VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
sed -i "s/\"version\": \"[^\"]*\"/\"version\": \"$version\"/" "$npm_dir/package.json"
(cd build/wasm && rm -f jwfilter-*.tgz && npm pack --silent ./npm >/dev/null)
echo "wasm: build/wasm/jwfilter-$version.tgz" >&2

if [ "${1:-}" = --test ]; then
  export JW_BUILD=${JW_BUILD:-build/test-release}
  JW_BUILD=$(realpath "$JW_BUILD")
  # The package as a user installs it: from the .tgz alone, in an empty project, offline.
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm init -y >/dev/null && npm install --offline --no-audit --no-fund \
    "$root/build/wasm/jwfilter-$version.tgz" >/dev/null)
  JW_INSTALLED="$tmp/node_modules/jwfilter" node --test "$npm_dir/tests/" | tee build/wasm/node-test.log
fi
