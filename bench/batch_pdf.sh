#!/usr/bin/env bash
# PDF/A of N small documents on one worker: the batch keeping one LibreOffice per
# converter, jwconvert keeping one for the run, and jwconvert starting one per document
# (as it does without a Python with LibreOffice's bridge: JWFILTER_PYTHON names none);
# and LibreOffice's own `soffice --convert-to pdf` of one document's ODT by hand as the
# baseline. Writes its section of bench/RESULTS.md (kept by run.sh as it last wrote it).
#   bench/batch_pdf.sh [BUILD] [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/run}" && pwd)
n=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/python/jwpy-testdocs" good "$work/docs" "$n"
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
"$build/host/jwconvert" -t odt -o "$work/one.odt" "$(ls "$work"/docs/* | head -n 1)"
json="$work/hyperfine.json"
hyperfine --runs 3 --warmup 1 --style none --export-json "$json" \
  --prepare "rm -rf $work/batch $work/jw $work/lo" \
  -n batch "/usr/bin/python3 -m jwfilter.batch $work/docs -o $work/batch -t pdfa -j 1 -q" \
  -n jwconvert "$build/host/jwconvert -t pdfa -j 1 -o $work/jw $work/docs" \
  -n alone "env JWFILTER_PYTHON=/nonexistent $build/host/jwconvert -t pdfa -j 1 -o $work/jw $work/docs" \
  -n soffice "soffice -env:UserInstallation=file://$work/profile --headless --convert-to pdf --outdir $work/lo $work/one.odt" \
  >/dev/null
python3 - "$json" "$n" "$root/bench/RESULTS.md" <<'PY'
import json, re, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
per = {k: v / (n if k != "soffice" else 1) * 1000 for k, v in runs.items()}
section = f"""## 15. PDF/A of many documents: one LibreOffice for the run

{n} small documents (`jwpy-testdocs good`) to PDF/A on one worker (hyperfine, the median of 3
runs): `python3 -m jwfilter.batch -t pdfa -j 1`, whose converter keeps one LibreOffice over
UNO; `jwconvert -t pdfa -j 1`, which keeps one for the run the same way; the same with a
LibreOffice started for every document, as jwconvert did before and still does without a
Python with LibreOffice's bridge (`JWFILTER_PYTHON` naming none); and, as the baseline,
`soffice --convert-to pdf` of one document's ODT by hand. The figures of the batch and of
jwconvert include starting LibreOffice once (and the batch its cluster).

| run | whole run | per document | time vs soffice by hand |
|---|---:|---:|---:|
| batch | {runs['batch']:.2f} s | {per['batch']:.0f} ms | {per['batch'] / per['soffice']:.2f}× |
| jwconvert | {runs['jwconvert']:.2f} s | {per['jwconvert']:.0f} ms | {per['jwconvert'] / per['soffice']:.2f}× |
| jwconvert, a LibreOffice per document | {runs['alone']:.2f} s | {per['alone']:.0f} ms | {per['alone'] / per['soffice']:.2f}× |
| soffice by hand | {runs['soffice']:.2f} s | {per['soffice']:.0f} ms | 1.00× |

jwconvert keeping its LibreOffice converts the run {runs['alone'] / runs['jwconvert']:.1f} times as fast as starting one per document.
"""
path = sys.argv[3]
text = open(path).read()
m = re.search(r"^## 15\. .*?(?=^## |\Z)", text, re.S | re.M)
text = (text[:m.start()] + section + "\n" + text[m.end():]) if m else text.rstrip("\n") + "\n\n\n" + section
open(path, "w").write(text)
print(section)
PY
