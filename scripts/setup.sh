#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when
# they are missing. Safe to run again.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      nlohmann-json3-dev libcli11-dev hyperfine pandoc python3 pkg-config binutils libxml2-utils
      # libraries of the converters and viewer
      libzip-dev libxml2-dev libncurses-dev pybind11-dev python3-pybind11 python3-dev
      # the programs people open the output with, which the tests drive
      chromium chromium-driver python3-selenium cmark cmark-gfm tidy poppler-utils
      libreoffice-writer-nogui python3-uno fonts-liberation2 fonts-dejavu-core
      python3-docx python3-odf python3-pypdf python3-pytest python3-distributed python3-psutil
      python3-pip python3-venv python3-setuptools python3-wheel
      tmux file shared-mime-info help2man bash-completion man-db valgrind xdg-utils libglib2.0-bin desktop-file-utils zip unzip
      # what a migration needs: the kinds of files that are not documents, SHA-256
      libmagic-dev python3-magic libssl-dev
      # archives and disk images as inputs (libarchive, 7-Zip), and the tools the tests make them with
      libarchive-dev python3-libarchive-c 7zip mtools dosfstools fdisk arj jlha-utils gcab genisoimage
      # the Windows build (mingw-w64, GoogleTest's sources) and Wine to run its tests
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64
      # the WebAssembly build (web/): emscripten, Debian's sources of its libraries, Node
      emscripten dpkg-dev
      # -e auto's model (host/codepages/make_model.py) and its benchmark: the word lists and
      # dictionaries it learns from and holds text out of, and the detectors it is compared with
      wngerman wfrench wspanish witalian wportuguese wdanish wnorwegian wswedish wdutch wpolish
      hunspell-cs hunspell-hu hunspell-ru hunspell-uk hunspell-el hunspell-tr hunspell-he hunspell-is
      uchardet python3-charset-normalizer man-db bsdextrautils)
# Node and npm: Debian's, unless a Node with its own npm is installed already.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # env after sudo: sudo would drop DEBIAN_FRONTEND from the environment.
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The bag check of the migration tests: the npm bagit library, from the npm registry.
bagit_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/py/bagit"
if [ ! -d "$bagit_dir/node_modules/bagit" ]; then
  (cd "$bagit_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
