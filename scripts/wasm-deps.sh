#!/usr/bin/env bash
# Builds the libraries the WebAssembly build of the office formats needs (zlib,
# libzip, libxml2) with emscripten, from Debian's own source packages, into
# build/wasm-deps/prefix. The sources come through a private apt configuration
# under build/wasm-deps/apt (scripts/debian-sources.sh), so that the machine's own
# apt set-up is left as it is. A second run with the same package versions and the
# same scripts finds the libraries built and does nothing.
#
#   scripts/wasm-deps.sh [DIR]    (default build/wasm-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build/wasm-deps}")
prefix=$root/prefix
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}   # Debian's emscripten finds node-acorn there
jobs=${JW_JOBS:-4}

# nlohmann's JSON header (Debian's nlohmann-json3-dev) beside the libraries, for the
# host's JSON formats: the native include folder itself would bring the native C library.
headers() {
  mkdir -p "$prefix/include"
  cp -r /usr/include/nlohmann "$prefix/include/"
}

. scripts/debian-sources.sh
debian_sources wasm-deps "$root" zlib libzip libxml2
if [ -z "$sources_fetched" ]; then
  headers
  exit 0
fi

cmake_opts=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_C_FLAGS=-O2)

echo "wasm-deps: zlib" >&2
z=$(source_dir zlib)
(cd "$z" && CFLAGS=-O2 emconfigure ./configure --static --prefix="$prefix" >/dev/null &&
  emmake make -j"$jobs" libz.a >/dev/null && emmake make install >/dev/null)

echo "wasm-deps: libzip" >&2
zip=$(source_dir libzip)
# No encryption and no compression methods but deflate: the office packages need deflate only.
# CMake's check_type_size misreads the sizes from a WebAssembly object: they are given.
emcmake cmake -S "$zip" -B "$zip/build" "${cmake_opts[@]}" \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DHAVE_SIZEOF_OFF_T=TRUE -DSIZEOF_OFF_T=8 -DHAVE_SIZEOF_SIZE_T=TRUE -DSIZEOF_SIZE_T=4 >/dev/null
cmake --build "$zip/build" -j "$jobs" >/dev/null
cmake --install "$zip/build" >/dev/null

echo "wasm-deps: libxml2" >&2
xml=$(source_dir libxml2)
# The writer only: no parsers' extras, no network, no threads (and so none of its pthread
# code, which it would compile without the rest), no iconv (the parts are UTF-8).
emcmake cmake -S "$xml" -B "$xml/build" "${cmake_opts[@]}" \
  -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
  -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_THREADS=OFF -DLIBXML2_WITH_THREAD_ALLOC=OFF \
  -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
  -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_CATALOG=OFF -DLIBXML2_WITH_DEBUG=OFF -DHAVE_PTHREAD_H=0 >/dev/null
cmake --build "$xml/build" -j "$jobs" >/dev/null
cmake --install "$xml/build" >/dev/null

headers
debian_sources_done
echo "wasm-deps: built ${versions[*]} in $prefix" >&2
