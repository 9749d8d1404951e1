#!/usr/bin/env bash
# The WebAssembly build's figures, into the "WebAssembly" section of bench/RESULTS.md:
# the npm package in Node against the native jwconvert on the benchmark document of
# section 5 (to text and to DOCX, side by side in one run), the size of the page's
# code compressed, and a 50 MB document read in the page in Chromium, with the
# longest the page went without answering meanwhile.
#
#   bench/web.sh [--build-dir DIR] [--rounds N]    (DIR: a native build with the benchmarks,
#                                                   default build/bench-run, made if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench-run
rounds=7
while (($#)); do
  case "$1" in
  --build-dir) build=$(realpath "$2"); shift ;;
  --rounds) rounds=$2; shift ;;
  *) echo "usage: bench/web.sh [--build-dir DIR] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done
if [ ! -x "$build/bench/jwbench-doc" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJW_BUILD_TESTS=OFF -DJW_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { tail -n 30 "$build/build.log" >&2; exit 1; }
fi
"$root/scripts/web.sh" --build
out=$build/bench-out/web
rm -rf "$out"
mkdir -p "$out"
module=$(ls "$build"/src/libjwfilter.so.*.*.* | head -n 1)
load_before=$(cut -d' ' -f1 /proc/loadavg)

echo "== web: the package in Node vs jwconvert" >&2
"$build/bench/jwbench-doc" "$out/large.jw" --chars 12582912 --seed 3 >"$out/large.chars"
node "$root/bench/web_bench.mjs" "$root/build/wasm/npm" "$build/host/jwconvert" "$module" "$out/large.jw" "$rounds" \
  "$out/node.json"

echo "== web: the page's code, compressed" >&2
python3 - "$root/build/web" >"$out/size.json" <<'PY'
import gzip, json, pathlib, sys
web = pathlib.Path(sys.argv[1])
files = sorted(p for p in web.rglob("*") if p.is_file() and p.suffix in (".js", ".mjs", ".html", ".css"))
rows = {str(p.relative_to(web)): [p.stat().st_size, len(gzip.compress(p.read_bytes(), 9))] for p in files}
json.dump(rows, sys.stdout)
PY

echo "== web: a 50 MB document in the page" >&2
"$build/bench/jwbench-doc" "$out/big.jw" --chars 53500000 --block-size 16384 --seed 5 >/dev/null
/usr/bin/python3 "$root/bench/web_page.py" "$root/build/web" "$out/big.jw" "$out/page.json"

python3 "$root/bench/web_report.py" "$out" "$load_before" "$(cut -d' ' -f1 /proc/loadavg)" "$root/bench/RESULTS.md"
echo "web: bench/RESULTS.md" >&2
