#!/usr/bin/env bash
# Builds the libraries jwconvert.exe's office formats need, libzip and libxml2,
# for 64-bit Windows with mingw-w64, from Debian's own source packages, into
# build/windows-deps/prefix (zlib is Debian's libz-mingw-w64-dev). The sources
# come through a private apt configuration (a deb-src list of this Debian
# release and its updates under build/windows-deps/apt), so that the machine's
# own apt set-up is left as it is. A second run with the same package versions
# and the same script finds the libraries built and does nothing.
#
#   scripts/windows-deps.sh [DIR]    (default build/windows-deps)
set -euo pipefail
cd "$(dirname "$0")/.."
src_root=$PWD
root=$(realpath -m "${1:-build/windows-deps}")
prefix=$root/prefix
jobs=${JW_JOBS:-4}

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
apt_dir=$root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$root/src"
# The mirror the machine's own apt uses for this release, else Debian's.
mirror=$(scripts/debian-mirror.sh "$codename")
cat >"$apt_dir/sources.list" <<LIST
deb-src $mirror $codename main
deb-src $mirror $codename-updates main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
          -o Debug::NoLocking=1)

# The stamp names the versions built and this script's own text: either changing rebuilds.
stamp=$prefix/.built
want_stamp() {
  printf '%s\n' "$@" "$(sha256sum "$0" | cut -c1-16)"
}
if [ -f "$stamp" ] && [ -f "$apt_dir/versions" ] && [ "$(cat "$stamp")" = "$(want_stamp $(cat "$apt_dir/versions"))" ]; then
  exit 0
fi

echo "windows-deps: fetching the Debian sources of libzip and libxml2" >&2
apt-get "${apt_opts[@]}" -qq update
versions=()
for p in libzip libxml2; do
  v=$(apt-cache "${apt_opts[@]}" showsrc "$p" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
  [ -n "$v" ] || { echo "windows-deps: no source package $p in $apt_dir/sources.list" >&2; exit 1; }
  versions+=("$p=$v")
done
printf '%s\n' "${versions[@]}" >"$apt_dir/versions"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(want_stamp "${versions[@]}")" ]; then
  exit 0
fi
rm -rf "$root/src" "$prefix"
mkdir -p "$root/src" "$prefix"
(cd "$root/src" && apt-get "${apt_opts[@]}" -qq source "${versions[@]}" >/dev/null 2>&1) || {
  echo "windows-deps: apt-get source ${versions[*]} failed" >&2
  exit 1
}
dir_of() { find "$root/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cmake_opts=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
            -DCMAKE_TOOLCHAIN_FILE="$src_root/cmake/mingw-w64-x86_64.cmake" -DJW_WIN_DEPS="$prefix"
            -DCMAKE_C_FLAGS=-O2)

echo "windows-deps: libzip" >&2
zip=$(dir_of libzip)
# No encryption and no compression methods but deflate: the office packages need deflate only.
cmake -S "$zip" -B "$zip/build" "${cmake_opts[@]}" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
cmake --build "$zip/build" -j "$jobs" >/dev/null
cmake --install "$zip/build" >/dev/null

echo "windows-deps: libxml2" >&2
xml=$(dir_of libxml2)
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

want_stamp "${versions[@]}" >"$stamp"
echo "windows-deps: built ${versions[*]} in $prefix" >&2
