#!/usr/bin/env bash
# Runs every benchmark, each against its baseline in the same run, and writes
# the figures with their ratios to bench/RESULTS.md.
#
#   bench/run.sh                 RelWithDebInfo build in build/bench-run, full run (some minutes)
#   bench/run.sh --short         small inputs, one pass each: checks the harness, not timing;
#                                the report goes to the output folder only
#   --build-dir DIR              use an existing build instead of configuring one
#   --out DIR                    where the raw results go (default: BUILD/bench-out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
short=0
build=""
out=""
while (($#)); do
    case "$1" in
    --short) short=1 ;;
    --build-dir) build=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "usage: bench/run.sh [--short] [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
    esac
    shift
done

if [ -z "$build" ]; then
    "$root/scripts/setup.sh"
    build=$root/build/bench-run
    # The optimisation the project builds by default (-O2).
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJW_BUILD_TESTS=OFF \
        -DJW_BUILD_BENCH=ON >/dev/null
    if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
        tail -n 30 "$build/build.log" >&2
        exit 1
    fi
fi
out=${out:-$build/bench-out}
rm -rf "$out"
mkdir -p "$out/docs" "$out/batch" "$out/converted"
module=$(ls "$build"/src/libjwfilter.so.*.*.* | head -n 1)
bench=$build/bench
cores=$(nproc)

if ((short)); then
    export JW_BENCH_SHORT=1
    module_flags=(--benchmark_min_time=0.000001)
    hf=(--runs 2 --warmup 0 --style none)
    cli_rounds=1
    large_chars=200000
    batch_docs=6
    batch_chars=20000
    batch_rounds=1
    hf_batch=(--runs 2 --warmup 0 --style none)
    hf_office=(--runs 1 --warmup 0 --style none)
else
    # Repetitions in random order, medians reported: a load that comes and goes on the
    # machine then falls on every benchmark alike instead of on whichever ran at the time.
    module_flags=(--benchmark_min_time=0.3 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true)
    hf=(--runs 4 --warmup 1 --style basic)
    cli_rounds=5
    large_chars=12582912  # 3072 blocks of 4096 characters, as many as the writer lays out
    # Twenty-four documents per core, so that every job count up to the core count gets
    # many documents per job and the start and the last documents' idle jobs weigh little.
    batch_docs=$((24 * $(nproc)))
    batch_chars=524288
    batch_rounds=5
    hf_batch=(--runs 2 --warmup 1 --style basic)
    hf_office=(--runs 3 --warmup 1 --style basic)
fi

cut -d' ' -f1-3 /proc/loadavg >"$out/load-before.txt"
echo "== module benchmarks" >&2
"$bench/bench_module" "${module_flags[@]}" --benchmark_format=json --benchmark_out="$out/module.json" \
    --benchmark_out_format=json >"$out/module.txt"

if [ -x "$bench/bench_viewer" ]; then
    echo "== viewer benchmarks" >&2
    "$bench/bench_viewer" "${module_flags[@]}" --benchmark_format=json --benchmark_out="$out/viewer.json" \
        --benchmark_out_format=json >"$out/viewer.txt"
fi

echo "== command line: jwconvert per format vs the do-nothing host" >&2
large=$out/docs/large.jw
"$bench/jwbench-doc" "$large" --chars "$large_chars" --seed 3 >"$out/large.chars"
convert=$build/host/jwconvert
cli_cmds=("$bench/jwread-null -m $module $large")
formats=(text markdown pandoc-markdown html rtf json trace docx odt pandoc)
if [ -x "$convert" ]; then
    for f in "${formats[@]}"; do cli_cmds+=("$convert --module $module -t $f $large"); done
fi
# In rounds, the commands in a new order each time, so that each meets the machine's
# changing load alike; the report takes the mean over all rounds' runs.
for ((round = 1; round <= cli_rounds; round++)); do
    mapfile -t order < <(printf '%s\n' "${cli_cmds[@]}" | shuf)
    hyperfine "${hf[@]}" -N --export-json "$out/cli-$round.json" "${order[@]}" >"$out/cli-$round.txt"
done

if [ -x "$convert" ]; then
    echo "== command line: a batch on 1, 2, 4 ... cores" >&2
    docs=()
    for i in $(seq 1 "$batch_docs"); do
        "$bench/jwbench-doc" "$out/batch/doc$i.jw" --chars "$batch_chars" --seed "$i" >/dev/null
        docs+=("$out/batch/doc$i.jw")
    done
    jobs=1
    counts=()
    while ((jobs < cores)); do counts+=("$jobs"); jobs=$((jobs * 2)); done
    counts+=("$cores")
    # The baseline: the same files split into N equal lists, each converted by its own
    # jwconvert -j 1 at the same time (xargs -P N), with nothing shared between them:
    # how far the machine itself lets N converters scale.
    for n in "${counts[@]}"; do
        for ((i = 0; i < n; i++)); do
            line=()
            for ((k = i; k < ${#docs[@]}; k += n)); do line+=("${docs[k]}"); done
            # No blank at the end: xargs -L continues a line that ends in one.
            echo "${line[*]}"
        done >"$out/batch/lists-$n.txt"
    done
    # The converted files go to memory where the machine has it (/dev/shm), so that the
    # figures measure the converter rather than the disk (a disk mounted with discard
    # makes every replaced file wait for the others').
    converted=$out/converted
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then converted=$(mktemp -d /dev/shm/jwbench.XXXXXX); fi
    # Rounds, each over every job count in a new order: one core's speed on a shared
    # machine moves from one second to the next, and the ratios between job counts hold
    # only when every job count takes its runs from across the whole time.
    for ((round = 1; round <= batch_rounds; round++)); do
        list=$(printf '%s\n' "${counts[@]}" | shuf | paste -sd,)
        hyperfine "${hf_batch[@]}" -N --export-json "$out/batch-$round.json" -L jobs "$list" \
            "$convert --module $module -f -j {jobs} -t text -o $converted/ ${docs[*]}" \
            "xargs -a $out/batch/lists-{jobs}.txt -P {jobs} -L 1 $convert --module $module -f -j 1 -t text -o $converted/" \
            >"$out/batch-$round.txt"
    done
    [ "$converted" = "$out/converted" ] || rm -rf "$converted"
fi

if [ -d "$build/python/jwfilter" ]; then
    echo "== the Python package: Document.convert and jwfilter.batch against jwconvert" >&2
    /usr/bin/python3 "$root/bench/python_bench.py" --build "$build" --out "$out" $( ((short)) && echo --short) \
        >"$out/python.txt"
fi

if [ -x "$convert" ]; then
    echo "== office formats: memory by document size, and PDF through LibreOffice" >&2
    # Peak memory of one conversion (in this process, --timeout 0) of a tenth of the large
    # document and of all of it: streaming keeps it flat.
    office=$out/office
    mkdir -p "$office"
    "$bench/jwbench-doc" "$office/tenth.jw" --chars $((large_chars / 10)) --seed 3 >/dev/null
    for f in html docx odt pandoc; do
        for doc in "$office/tenth.jw" "$large"; do
            /usr/bin/time -f "$f $(basename "$doc" .jw) %M" -a -o "$office/memory.txt" \
                "$convert" --module "$module" --timeout 0 -f -t "$f" -o "$office/out.$f" "$doc"
        done
    done
    # PDF's time is LibreOffice's (a new profile per document): per document, beside the others.
    if command -v soffice >/dev/null; then
        "$bench/jwbench-doc" "$office/pages.jw" --chars 60000 --seed 5 >/dev/null
        for doc in "$root/samples/sample.jw" "$office/pages.jw"; do
            hyperfine "${hf_office[@]}" -N --export-json "$office/pdf-$(basename "$doc" .jw).json" \
                -L fmt html,docx,odt,pdf "$convert --module $module -f -t {fmt} -o $office/out.{fmt} $doc" \
                >"$office/pdf-$(basename "$doc" .jw).txt"
        done
    fi
fi

if [ -x "$convert" ]; then
    echo "== code pages: how often -e auto reads a document right, and what it costs" >&2
    cp_flags=()
    ((short)) && cp_flags=(--docs 10 --runs 3 --man-pages 3)
    python3 "$root/bench/codepage_accuracy.py" "$build" "$out" "${cp_flags[@]}" >/dev/null
fi

if [ -x "$bench/jwbench-salvage" ]; then
    echo "== salvage: the text recovered from documents cut short or with sectors zeroed" >&2
    salvage_flags=()
    ((short)) && salvage_flags=(--docs 10 --variants 4)
    "$bench/jwbench-salvage" "${salvage_flags[@]}" >"$out/salvage.md" || true
fi

if [ -x "$convert" ] && command -v valgrind >/dev/null && ! ((short)); then
    echo "== the start of jwconvert beside a C program's" >&2
    "$root/bench/startup.sh" "$build" "$out/startup" >"$out/startup.table"
    { cat "$root/bench/startup.md"; echo; cat "$out/startup.table"; } >"$out/startup.md"
fi

cut -d' ' -f1-3 /proc/loadavg >"$out/load-after.txt"
report=$root/bench/RESULTS.md
((short)) && report=$out/RESULTS.md
command="bench/run.sh"
# The WebAssembly build's section is bench/web.sh's: kept as it last wrote it (up to the next).
web_section=$(awk '/^## 10\. WebAssembly/ { on = 1; print; next } on && /^## / { exit } on' \
    "$root/bench/RESULTS.md" 2>/dev/null || true)
# The batch's PDF/A is bench/batch_pdf.sh's (a few minutes of LibreOffice): kept the same way.
pdf_section=$(awk '/^## 15\. PDF\/A in a batch/ { on = 1; print; next } on && /^## / { exit } on' \
    "$root/bench/RESULTS.md" 2>/dev/null || true)
python3 "$root/bench/report.py" --out "$out" --command "$command" --short "$short" >"$report"
if [ -n "$web_section" ]; then printf '\n%s\n' "$web_section" >>"$report"; fi
# The last, -e auto's, bench/codepage_accuracy.py wrote above.
if [ -f "$out/codepages.md" ]; then printf '\n%s\n' "$(cat "$out/codepages.md")" >>"$report"; fi
# And salvage's, which jwbench-salvage wrote above.
if [ -f "$out/salvage.md" ]; then printf '\n%s\n' "$(cat "$out/salvage.md")" >>"$report"; fi
if [ -n "${pdf_section:-}" ]; then printf '\n%s\n' "$pdf_section" >>"$report"; fi
echo "== wrote $report" >&2
