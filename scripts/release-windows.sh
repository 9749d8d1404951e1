#!/usr/bin/env bash
# Makes the Windows release archive build/jwfilter-VERSION-win64.zip: the DLL
# and its import library (and .def file), the header, the CMake package and the
# pkg-config file, jwconvert.exe and jwmake.exe (built with mingw-w64, nothing
# needed beside them but Windows' own DLLs), the example host and the
# documentation, in one folder jwfilter-VERSION-win64/.
#
#   scripts/release-windows.sh [BUILD]
# BUILD is a Windows build folder of this tree to take the programs from (as
# scripts/test-windows.sh leaves one); without it a Release build is made in
# build/release-win64.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -nE 's/^project\(jwfilter VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
name=jwfilter-$version-win64
build=${1:-}
if [ -z "$build" ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || scripts/setup.sh
  scripts/windows-deps.sh
  build=build/release-win64
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_TESTS=OFF -DJW_BUILD_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DJW_WIN_DEPS="$PWD/build/windows-deps/prefix" >/dev/null
  cmake --build "$build" -j "${JW_JOBS:-4}" --target jwfilter jwconvert jwmake
fi
for f in bin/jwfilter.dll lib/jwfilter.lib lib/jwfilter.def bin/jwconvert.exe bin/jwmake.exe; do
  [ -f "$build/$f" ] || { echo "release-windows: $build/$f is missing" >&2; exit 1; }
done

stage=build/release-stage
rm -rf "$stage"
mkdir -p "$stage/$name"/{bin,lib,include,docs,examples}
for f in jwfilter.dll jwconvert.exe jwmake.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$name/bin/$f" "$build/bin/$f"
done
cp "$build/lib/jwfilter.lib" "$build/lib/jwfilter.def" "$stage/$name/lib/"
cp include/jwfilter.h "$stage/$name/include/"
# The CMake package and the .pc file as the build installs them: both find the
# folder they are in, so they work wherever the zip is unpacked.
cmake --install "$build" --prefix "$stage/install" --component jwfilter >/dev/null
cp -r "$stage/install/lib/cmake" "$stage/install/lib/pkgconfig" "$stage/$name/lib/"
rm -rf "$stage/install"
cp examples/jwtext.c examples/CMakeLists.txt examples/README.md "$stage/$name/examples/"
cp README.md "$stage/$name/"
cp docs/*.md docs/*.json "$stage/$name/docs/"
cp samples/sample.jw "$stage/$name/"
# Windows' own line ends for the one file a user opens first in Notepad.
cat >"$stage/$name/README-Windows.txt.in" <<TEXT
jwfilter $version for 64-bit Windows

bin\\jwfilter.dll     the filter module: exports VwGetRtns and the entries of jwfilter.h
lib\\jwfilter.lib     its import library, for mingw
lib\\jwfilter.def     the entries, for an MSVC import library: lib /def:jwfilter.def /machine:x64
include\\jwfilter.h   the public C header (docs\\host.md: writing a host)
lib\\cmake, pkgconfig the CMake package (find_package(jwfilter)) and jwfilter.pc
examples\\jwtext.c   a short host: gcc -I include examples\\jwtext.c, or cl /I include
bin\\jwconvert.exe    converts documents: text, Markdown, HTML, RTF, DOCX, ODT, JSON
bin\\jwmake.exe       writes a document from a JSON description (docs\\description.md)
sample.jw            a document to try:  bin\\jwconvert.exe -t docx -o sample.docx sample.jw

jwconvert.exe finds jwfilter.dll beside itself. README.md has the whole story;
its section "Windows" says what differs from Linux: no PDF output, no --inventory,
and archives and disk images are not unpacked (unpack them, then convert the folder:
bin\\jwconvert.exe -t docx -o out\\ DISK1\\).
TEXT
sed 's/$/\r/' "$stage/$name/README-Windows.txt.in" >"$stage/$name/README-Windows.txt"
rm "$stage/$name/README-Windows.txt.in"
# The same inputs give the same archive: fixed times, sorted names, no extra fields.
find "$stage/$name" -exec touch -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" {} +
zip_path=$PWD/build/$name.zip
rm -f "$zip_path"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | zip -q -X -9 "$zip_path" -@)
echo "$zip_path"
