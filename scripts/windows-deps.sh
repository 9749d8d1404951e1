#!/usr/bin/env bash
# Builds the libraries jwconvert.exe's office formats need, libzip and libxml2,
# for 64-bit Windows with mingw-w64, from Debian's own source packages, into
# build/windows-deps/prefix (zlib is Debian's libz-mingw-w64-dev). The sources
# come through a private apt configuration under build/windows-deps/apt
# (scripts/debian-sources.sh), so that the machine's own apt set-up is left as
# it is. A second run with the same package versions and the same scripts finds
# the libraries built and does nothing.
#
#   scripts/windows-deps.sh [DIR]    (default build/windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
src_root=$PWD
root=$(realpath -m "${1:-build/windows-deps}")
prefix=$root/prefix
jobs=${JW_JOBS:-4}

. scripts/debian-sources.sh
debian_sources windows-deps "$root" libzip libxml2
[ "$sources_fetched" ] || exit 0

cmake_opts=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
            -DCMAKE_TOOLCHAIN_FILE="$src_root/cmake/mingw-w64-x86_64.cmake" -DJW_WIN_DEPS="$prefix"
            -DCMAKE_C_FLAGS=-O2)

echo "windows-deps: libzip" >&2
zip=$(source_dir libzip)
# No encryption and no compression methods but deflate: the office packages need deflate only.
cmake -S "$zip" -B "$zip/build" "${cmake_opts[@]}" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
cmake --build "$zip/build" -j "$jobs" >/dev/null
cmake --install "$zip/build" >/dev/null

echo "windows-deps: libxml2" >&2
xml=$(source_dir libxml2)
# The writer only: no iconv (the parts are UTF-8), no network, no compression. LIBXML_STATIC
# keeps its functions from being marked for export, which would make every program that
# links it export them.
cmake -S "$xml" -B "$xml/build" "${cmake_opts[@]}" -DCMAKE_C_FLAGS="-O2 -DLIBXML_STATIC" \
  -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
  -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
  -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_CATALOG=OFF \
  -DLIBXML2_WITH_DEBUG=OFF >/dev/null
cmake --build "$xml/build" -j "$jobs" >/dev/null
cmake --install "$xml/build" >/dev/null

debian_sources_done
echo "windows-deps: built ${versions[*]} in $prefix" >&2
