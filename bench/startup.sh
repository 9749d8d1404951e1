#!/usr/bin/env bash
# The start of jwconvert beside a C program that prints one line, the least any
# command costs: wall time with hyperfine (the commands take turns) and the
# instructions each executes in user space, counted by valgrind (lackey), which
# the load of the machine does not move. Writes a Markdown section on standard output.
#
#   bench/startup.sh BUILD [OUT]     BUILD: a build folder with host/jwconvert and
#                                    writer/jwmake; OUT: where the files go (a temporary folder)
set -euo pipefail
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d)}
mkdir -p "$out"
convert=$build/host/jwconvert
module=$(ls "$build"/src/libjwfilter.so.0)
export JWFILTER_MODULE=$module
cat >"$out/hello.c" <<'C'
#include <stdio.h>
int main(void) { puts("hello"); return 0; }
C
cc -O2 -o "$out/hello" "$out/hello.c"
cat >"$out/short.json" <<'J'
{"version": 2, "fonts": [{"name": "Courier", "family": 1}], "paragraphs": [
 {"content": [{"text": "Dear Ms. Mueller, the letters you asked for arrived this morning."}]},
 {"content": [{"text": "Yours, J. Okafor"}]}]}
J
"$build/writer/jwmake" "$out/short.json" -o "$out/short.jw" --force
names=("C: puts(\"hello\")" "jwconvert --version" "jwconvert short.jw (a worker process)" \
       "jwconvert --timeout 0 short.jw (in one process)")
cmds=("$out/hello" "$convert --version" "$convert $out/short.jw" "$convert --timeout 0 $out/short.jw")
hyperfine -N -w 50 -r 500 --export-json "$out/startup.json" "${cmds[@]}" >"$out/startup.txt"
# The process started only: a worker process it forks would print a count of its own
# (beginning with the parent's up to the fork) and put the figures out of step.
instrs() {
    valgrind --tool=lackey --basic-counts=yes --child-silent-after-fork=yes "$@" 2>&1 >/dev/null |
        sed -n 's/.*guest instrs: *//p' | tr -d ,
}
python3 - "$out/startup.json" "${names[@]}" -- $(for c in "${cmds[@]}"; do instrs $c; done) <<'PY'
import json, sys
args = sys.argv[2:]
cut = args.index("--")
names, counts = args[:cut], [int(c) for c in args[cut + 1:]]
res = json.load(open(sys.argv[1]))["results"]
base_t, base_i = res[0]["median"], counts[0]
print("| command | median | vs the C program | instructions (user space) | vs the C program |")
print("|---|---:|---:|---:|---:|")
for n, r, c in zip(names, res, counts):
    print(f"| {n} | {r['median'] * 1000:.2f} ms | {r['median'] / base_t:.1f}× | {c / 1e6:.2f} M | {c / base_i:.0f}× |")
PY
