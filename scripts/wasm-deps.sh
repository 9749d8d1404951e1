#!/usr/bin/env bash
# Builds the libraries the WebAssembly build of the office formats needs (zlib,
# libzip, libxml2) with emscripten, from Debian's own source packages, into
# build/wasm-deps/prefix. The sources come through a private apt configuration
# (a deb-src list of this Debian release and its point-release updates under
# build/wasm-deps/apt), so that the machine's own apt set-up is left as it is. A second run with the same package
# versions and the same script finds the libraries built and does nothing.
#
#   scripts/wasm-deps.sh [DIR]    (default build/wasm-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build/wasm-deps}")
prefix=$root/prefix
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}   # Debian's emscripten finds node-acorn there
jobs=${JW_JOBS:-4}

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
apt_dir=$root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$root/src"
# The mirror the machine's own apt uses for this release, else Debian's.
mirror=$(scripts/debian-mirror.sh "$codename")
cat >"$apt_dir/sources.list" <<EOF
deb-src $mirror $codename main
deb-src $mirror $codename-updates main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
          -o Debug::NoLocking=1)

# nlohmann's JSON header (Debian's nlohmann-json3-dev) beside the libraries, for the
# host's JSON formats: the native include folder itself would bring the native C library.
headers() {
  mkdir -p "$prefix/include"
  cp -r /usr/include/nlohmann "$prefix/include/"
}

# The stamp names the versions built and this script's own text: either changing rebuilds.
stamp=$prefix/.built
want_stamp() {
  printf '%s\n' "$@" "$(sha256sum "$0" | cut -c1-16)"
}
if [ -f "$stamp" ] && [ -f "$apt_dir/versions" ] && [ "$(cat "$stamp")" = "$(want_stamp $(cat "$apt_dir/versions"))" ]; then
  headers
  exit 0
fi

echo "wasm-deps: fetching the Debian sources of zlib, libzip and libxml2" >&2
apt-get "${apt_opts[@]}" -qq update
versions=()
for p in zlib libzip libxml2; do
  v=$(apt-cache "${apt_opts[@]}" showsrc "$p" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
  [ -n "$v" ] || { echo "wasm-deps: no source package $p in $apt_dir/sources.list" >&2; exit 1; }
  versions+=("$p=$v")
done
printf '%s\n' "${versions[@]}" >"$apt_dir/versions"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(want_stamp "${versions[@]}")" ]; then
  headers
  exit 0
fi
rm -rf "$root/src" "$prefix"
mkdir -p "$root/src" "$prefix"
(cd "$root/src" && apt-get "${apt_opts[@]}" -qq source "${versions[@]}" >/dev/null 2>&1) || {
  echo "wasm-deps: apt-get source ${versions[*]} failed" >&2
  exit 1
}
dir_of() { find "$root/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cmake_opts=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
            -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_C_FLAGS=-O2)

echo "wasm-deps: zlib" >&2
z=$(dir_of zlib)
(cd "$z" && CFLAGS=-O2 emconfigure ./configure --static --prefix="$prefix" >/dev/null &&
  emmake make -j"$jobs" libz.a >/dev/null && emmake make install >/dev/null)

echo "wasm-deps: libzip" >&2
zip=$(dir_of libzip)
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
xml=$(dir_of libxml2)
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
want_stamp "${versions[@]}" >"$stamp"
echo "wasm-deps: built ${versions[*]} in $prefix" >&2
