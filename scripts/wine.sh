#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, quietly and without a
# display:  scripts/wine.sh PREFIX PROGRAM [ARGS...]
# The prefix is made on first use (under a lock, as CTest runs tests at once);
# mscoree and mshtml stay off so that Wine never offers to install Mono or Gecko,
# and winedbg so that a crash ends its program at once, as on Windows.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
# Wine reads the command line and file names in the locale's character set: UTF-8.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine || command -v wine64)
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 || true
      # wineboot returns before the prefix is written out: wait for its server.
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
