#!/usr/bin/env bash
# Prints the Debian mirror the machine's own apt uses for this release (a CI
# machine may have its own), else Debian's: where scripts/wasm-deps.sh and
# scripts/debian-sources.sh fetch Debian's source packages from.
#   scripts/debian-mirror.sh CODENAME
set -euo pipefail
codename=$1
mirror=$(
  { cat /etc/apt/sources.list.d/*.sources 2>/dev/null; echo; } | awk -v c="$codename" '
    /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == c) hit = 1 }
    /^$/ { if (hit && uri != "" && !found) { print uri; found = 1 } uri = ""; hit = 0 }'
  awk -v c="$codename" '$1 == "deb" && $3 == c { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true
)
printf '%s\n' "$mirror" | grep -m1 . || echo http://deb.debian.org/debian
