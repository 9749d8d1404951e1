#!/usr/bin/env bash
# The start of jwconvert beside Debian's antiword and catdoc converting a Word file of the
# same letter, and a C program that prints one line, the least any command costs: wall time
# with hyperfine (ten rounds of 100 runs each, the commands taking turns round by round, so
# that a burst of other work on the machine falls on all of them; the median of all runs)
# and the instructions each executes in user space, counted by valgrind (lackey), which
# the load of the machine does not move.
# Writes a Markdown table on standard output.
#
#   bench/startup.sh BUILD [OUT]     BUILD: a build folder with host/jwconvert and
#                                    writer/jwmake; OUT: where the files go (a temporary folder)
#
# antiword and catdoc are installed here for this comparison only (as root, from Debian);
# without them, or without LibreOffice to make their Word file, their rows are left out.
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
# A letter of about 300 characters: antiword refuses a Word file with a shorter text.
line1="Dear Ms. Mueller, the letters you asked for arrived this morning, with the two maps and the notes of the survey of 1931."
line2="The third box is still at the binder's; he expects to send it on Friday, together with the index cards and his bill for the repairs."
line3="Yours, J. Okafor"
printf '%s\n%s\n%s\n' "$line1" "$line2" "$line3" >"$out/short.txt"
python3 - "$out/short.txt" >"$out/short.json" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
print(json.dumps({"version": 2, "fonts": [{"name": "Courier", "family": 1}],
                  "paragraphs": [{"content": [{"text": t}]} for t in lines]}))
PY
"$build/writer/jwmake" "$out/short.json" -o "$out/short.jw" --force

if ! command -v antiword >/dev/null || ! command -v catdoc >/dev/null; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends antiword catdoc >/dev/null 2>&1 || true
    fi
fi
have_doc=0
if command -v soffice >/dev/null; then
    timeout 300 soffice "-env:UserInstallation=file://$out/lo-profile" --headless --convert-to doc \
        --outdir "$out" "$out/short.txt" >/dev/null 2>&1 || true
    [ -s "$out/short.doc" ] && have_doc=1
fi
names=() cmds=()
add() { names+=("$1"); cmds+=("$2"); }
for tool in antiword catdoc; do
    if ((have_doc)) && command -v "$tool" >/dev/null && "$tool" "$out/short.doc" >/dev/null 2>&1; then
        add "$tool short.doc" "$(command -v "$tool") $out/short.doc"
    fi
done
add "C: puts(\"hello\")" "$out/hello"
add "jwconvert --version" "$convert --version"
add "jwconvert short.jw (a worker process)" "$convert $out/short.jw"
add "jwconvert --timeout 0 short.jw (in one process)" "$convert --timeout 0 $out/short.jw"
rounds=10
for ((k = 0; k < rounds; ++k)); do
    hyperfine -N -w 20 -r 100 --export-json "$out/startup-$k.json" "${cmds[@]}" >"$out/startup-$k.txt" 2>/dev/null
done
# The process started only: a worker process it forks would print a count of its own
# (beginning with the parent's up to the fork) and put the figures out of step.
instrs() {
    valgrind --tool=lackey --basic-counts=yes --child-silent-after-fork=yes "$@" 2>&1 >/dev/null |
        sed -n 's/.*guest instrs: *//p' | tr -d ,
}
python3 - "$out" "$rounds" "${names[@]}" -- $(for c in "${cmds[@]}"; do instrs $c; done) <<'PY'
import json, statistics, sys
args = sys.argv[3:]
cut = args.index("--")
names, counts = args[:cut], [int(c) for c in args[cut + 1:]]
times = [[] for _ in names]
for k in range(int(sys.argv[2])):
    for i, r in enumerate(json.load(open(f"{sys.argv[1]}/startup-{k}.json"))["results"]):
        times[i] += r["times"]
res = [{"median": statistics.median(t)} for t in times]
# The ratios are against antiword when it ran, else against the C program.
base = next((i for i, n in enumerate(names) if n.startswith("antiword")),
            next(i for i, n in enumerate(names) if n.startswith("C:")))
base_t, base_i = res[base]["median"], counts[base]
who = "antiword" if names[base].startswith("antiword") else "the C program"
print(f"| command | median | vs {who} | instructions (user space) | vs {who} |")
print("|---|---:|---:|---:|---:|")
for n, r, c in zip(names, res, counts):
    print(f"| {n} | {r['median'] * 1000:.2f} ms | {r['median'] / base_t:.2f}× | {c / 1e6:.2f} M | {c / base_i:.1f}× |")
PY
