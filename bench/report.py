#!/usr/bin/env python3
"""Turns the raw results of bench/run.sh into bench/RESULTS.md: the figures,
the ratios against the baselines of the same run, the goals, the machine and
the command."""
import argparse
import datetime
import glob
import json
import os
import platform
import statistics
import subprocess


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = f"{kb / 1024 / 1024:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    try:
        cxx = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        cxx = "unknown"
    return model, os.cpu_count(), mem, platform.release(), cxx


def module_results(path):
    """name -> the benchmark's entry: with repetitions, the fastest one where the benchmark
    reports it (the sub-microsecond ones), else the median."""
    with open(path) as f:
        data = json.load(f)
    out, medians, fastest = {}, {}, {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b
            elif b.get("aggregate_name") == "min":
                fastest[b["run_name"]] = b
        else:
            out.setdefault(b.get("run_name", b["name"]), b)
    out.update(medians)
    out.update(fastest)
    return out


def ns(b):
    """Real time per iteration in nanoseconds."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def mbps(b):
    return b["bytes_per_second"] / 1e6


def large_chars(m):
    b = m.get("BM_DocumentSize/mb:12")
    return "12 MB of text in 3072 blocks" if b else "the large document"


def fmt_ns(v):
    if v >= 1e9:
        return f"{v / 1e9:.2f} s"
    if v >= 1e6:
        return f"{v / 1e6:.2f} ms"
    if v >= 1e3:
        return f"{v / 1e3:.2f} µs"
    return f"{v:.0f} ns"


def rounds_text(n):
    return "one round" if n == 1 else f"{n} rounds"


def verdict(ok):
    return "met" if ok else "**not met**"


# Formats measured against HTML (their own goals) rather than against the do-nothing host:
# they build packages; trace is for debugging.
OFFICE = {"jwconvert -t trace", "jwconvert -t docx", "jwconvert -t odt"}


def office_section(out, w, goals):
    """8. Office formats: peak memory by document size, and PDF per document."""
    mem_path = os.path.join(out, "office", "memory.txt")
    if not os.path.exists(mem_path):
        return
    mem = {}
    for line in open(mem_path):
        parts = line.split()
        if len(parts) == 3 and parts[2].isdigit():
            mem[(parts[0], parts[1])] = int(parts[2])
    w("## 8. Office formats: memory by document size, and PDF through LibreOffice")
    w("")
    w("Peak memory (maximum resident set) of one conversion in jwconvert itself (`--timeout 0`), of a")
    w("tenth of section 5's document and of all of it. DOCX and ODT deflate their main part in blocks")
    w("of 256 KiB as it is written (at most a few blocks wait at a time) into a temporary file and")
    w("zip it from there, and pandoc's JSON goes out as it is read, so memory does not grow with the")
    w("document.")
    w("")
    w("| format | a tenth | whole | whole vs a tenth |")
    w("|---|---:|---:|---:|")
    for f in ("html", "docx", "odt", "pandoc"):
        small, large = mem.get((f, "tenth")), mem.get((f, "large"))
        if small and large:
            w(f"| {f} | {small / 1024:.1f} MiB | {large / 1024:.1f} MiB | {large / small:.2f}× |")
            if f != "html":
                goals.append((f"`-t {f}` memory flat in document size (whole within 1.2× of a tenth)",
                               f"{large / small:.2f}×", large / small <= 1.2))
    w("")
    pdfs = sorted(glob.glob(os.path.join(out, "office", "pdf-*.json")))
    if not pdfs:
        return
    w("PDF is LibreOffice's work: each document's ODT converted by `soffice` with a new profile of")
    w("its own (so that jobs run at once), which starts LibreOffice afresh for every document.")
    w("Per document, beside the other formats (hyperfine, the median):")
    w("")
    w("| document | html | docx | odt | pdf |")
    w("|---|---:|---:|---:|---:|")
    for path in pdfs:
        times = {}
        for res in json.load(open(path))["results"]:
            times[res["command"].split(" -t ")[1].split()[0]] = res["median"]
        name = os.path.basename(path)[4:-5]
        label = {"sample": "samples/sample.jw", "pages": "60 000 characters"}.get(name, name)
        w(f"| {label} | " + " | ".join(f"{times[f] * 1e3:.0f} ms" for f in ("html", "docx", "odt", "pdf")) + " |")
    w("")


def viewer_section(vpath, w, goals):
    """Section 7, jwview's figures from bench_viewer's results, when they were taken."""
    if not os.path.exists(vpath):
        return
    v = module_results(vpath)
    small, large = v["BM_FirstScreen/large:0"], v["BM_FirstScreen/large:1"]
    back1, back99 = v["BM_ScreenBack/percent:1/manual_time"], v["BM_ScreenBack/percent:99/manual_time"]
    mem = v["BM_Memory/iterations:1"]
    w("## 7. jwview: the first screen, a screen back, the memory per paragraph")
    w("")
    w("`bench_viewer` drives jwview's document and view (the terminal left out) over files written")
    w("by the benchmark writer. First screen: the document opened and an 80×24 screen laid out with")
    w("its status line. A screen back: the view at 1 % or 99 % of the large document read once to")
    w("the end, no paragraph held, then 23 lines up and that screen: each paragraph comes back by")
    w("restoring its snapshot.")
    w("")
    w("| | time | read calls / restores | vs baseline |")
    w("|---|---:|---:|---:|")
    first = ns(large) / ns(small)
    w(f"| first screen, {small['file_mb']:.1f} MB file (baseline) | {fmt_ns(ns(small))} | {small['read_calls']:.0f} read calls | 1.00× |")
    w(f"| first screen, {large['file_mb']:.1f} MB file | {fmt_ns(ns(large))} | {large['read_calls']:.0f} read calls | {first:.2f}× |")
    back = ns(back99) / ns(back1)
    w(f"| a screen back at 1 % (baseline) | {fmt_ns(ns(back1))} | {back1['restores']:.1f} restores | 1.00× |")
    w(f"| a screen back at 99 % | {fmt_ns(ns(back99))} | {back99['restores']:.1f} restores | {back:.2f}× |")
    w("")
    w(f"Memory: {mem['bytes_per_paragraph']:.0f} bytes for each paragraph start passed (the 80-byte snapshot, the")
    w(f"characters before it, its page); the {mem['file_mb']:.0f} MB document has {mem['paragraphs']:.0f} paragraphs,")
    held = int(mem.get("held_paragraphs", 4096))
    w(f"whose starts take {mem['marks_mb']:.1f} MB as allocated. Paragraph text is held for at most {held} paragraphs.")
    w("")
    goals.append(("jwview: first screen of 100 MB within 1.2× of 1 MB", f"{first:.2f}×", first <= 1.2))
    goals.append(("jwview: a screen back at 99 % within 1.2× of one at 1 %", f"{back:.2f}×", back <= 1.2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--command", required=True)
    ap.add_argument("--short", default="0")
    args = ap.parse_args()
    short = args.short == "1"
    m = module_results(os.path.join(args.out, "module.json"))
    model, cores, mem, kernel, cxx = machine()
    lines = []
    w = lines.append
    w("# Benchmark results")
    w("")
    if short:
        w("Short mode: small inputs, one pass each. These figures check the harness and mean nothing.")
        w("")
    w(f"Machine: {model}, {cores} cores, {mem} memory, Linux {kernel}; {cxx}; RelWithDebInfo build (-O2).  ")
    w(f"Taken {datetime.date.today().isoformat()} with `{args.command}` (raw results in build/bench-run/bench-out/).")
    w("")
    w("Every figure is compared with a baseline measured in the same run; the ratios are the results.")
    load = []
    for name in ("load-before.txt", "load-after.txt"):
        p = os.path.join(args.out, name)
        if os.path.exists(p):
            load.append(open(p).read().split()[0])
    if len(load) == 2:
        w(f"Load average of the machine (1 minute) before and after the run: {load[0]} and {load[1]},")
        w(f"on {cores} cores. Other work on the machine lowers the batch figures above all.")
    w("Block changes and restores (sections 3 and 4) take well under a microsecond each; they")
    w("are given as the fastest of the repetitions, the figure other work on the machine disturbs")
    w("least. The batch figures (section 6) are means, as throughput is; every other figure is the median.")
    w("")
    goals = []

    # 1. Stream decoding
    x, r, c = m["BM_StreamDecode_xbdgetc"], m["BM_StreamDecode_Reference"], m["BM_StreamDecode_Memcpy"]
    w("## 1. Stream decoding: `xbdgetc` over one large block")
    w("")
    w("| reader | MB/s decoded | vs reference decoder |")
    w("|---|---:|---:|")
    w(f"| `xbdgetc` through a 512-byte stream buffer | {mbps(x):.0f} | {mbps(x) / mbps(r):.2f}× |")
    w(f"| tight reference decoder (memory to memory) | {mbps(r):.0f} | 1.00× |")
    w(f"| `memcpy` of the decoded bytes | {mbps(c):.0f} | {mbps(c) / mbps(r):.2f}× |")
    w("")

    # 2. Whole document
    d = m["BM_Document"]
    ratio = d["ratio"]
    goals.append(("whole document via a do-nothing host ≥ 0.7× the reference pipeline", f"{ratio:.2f}×", ratio >= 0.7))
    goals.append(("whole document via a do-nothing host ≥ 0.95× the reference pipeline (time; instructions below)",
                  f"{ratio:.2f}×", ratio >= 0.95))
    w("## 2. A whole document through a host whose routines do nothing")
    w("")
    w("The reference pipeline is the least this interface allows: host reads of 512 bytes, a tight")
    w("run-length decoder with its state in locals, one indirect call per decoded character into")
    w("another translation unit. It reads only the text blocks; the filter also reads the tokens,")
    w("the index and the formats, and sends every formatting call. The two take turns within each")
    w("iteration, so that both meet the same load, and each one's fastest read of a repetition")
    w(f"counts, the one other work disturbed least. Document: {large_chars(m)}.")
    w("")
    w("| reader | MB/s of text | host reads | vs reference |")
    w("|---|---:|---:|---:|")
    w(f"| filter, do-nothing host | {d['filter_MBps']:.0f} | {d['filter_reads']:.0f} | {ratio:.2f}× |")
    w(f"| reference pipeline | {d['reference_MBps']:.0f} | {d['reference_reads']:.0f} | 1.00× |")
    w("")
    # The profile of the filter's reading, measured by hand (bench/jwbench-read, callgrind, perf).
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "profile.md"), encoding="utf-8") as f:
        for line in f.read().rstrip("\n").split("\n"):
            w(line)
    w("")

    # 3. Block changes
    w("## 3. Block changes: equal text split into 10 … 10000 blocks")
    w("")
    w("2 MB of text; its tokens in a fifth as many token blocks. `BlockChange`: every text block (and")
    w("the token blocks among them) opened in reading order, nothing else. Whole document: the")
    w("document read. *Plain* turns the checkpoints off, so that every block search starts at the")
    w("content index and every index seek at the block's start or the buffer's end.")
    w("")
    w("| blocks | change, per block | host reads per block | plain: per block | plain: reads per block | whole document, per block | reads per KB of file |")
    w("|---:|---:|---:|---:|---:|---:|---:|")
    per_block, per_kb = [], []
    for n in (10, 100, 1000, 10000):
        a = m.get(f"BM_BlockChange/blocks:{n}/shortcuts:1")
        p = m.get(f"BM_BlockChange/blocks:{n}/shortcuts:0")
        d = m.get(f"BM_BlockDocument/blocks:{n}/shortcuts:1")
        if not a:
            continue
        per_block.append(ns(a) / a["blocks"])
        if d:
            per_kb.append(d["reads_per_kb"])
        plain = f"{fmt_ns(ns(p) / p['blocks'])} | {p['reads_per_block']:.1f}" if p else "– | –"
        whole = f"{fmt_ns(ns(d) / d['blocks'])} | {d['reads_per_kb']:.2f}" if d else "– | –"
        w(f"| {n} | {fmt_ns(ns(a) / a['blocks'])} | {a['reads_per_block']:.2f} | {plain} | {whole} |")
    w("")
    if per_block:
        spread = max(per_block) / min(per_block)
        goals.append(("block change cost flat from 10 to 10000 blocks (within 1.5×)", f"{spread:.2f}×", spread <= 1.5))
    w("Documents of 1, 3 and 12 MB of text in the writer's 4096-character blocks, read whole:")
    w("")
    w("| text | file | MB/s | host reads per KB of file |")
    w("|---:|---:|---:|---:|")
    sizes = []
    for mb in (1, 3, 12):
        b = m.get(f"BM_DocumentSize/mb:{mb}")
        if not b:
            continue
        sizes.append(b["reads_per_kb"])
        w(f"| {mb} MB | {b['file_kb'] / 1024:.1f} MB | {mbps(b):.0f} | {b['reads_per_kb']:.2f} |")
    w("")
    if sizes:
        spread = max(sizes) / min(sizes)
        goals.append(("host read calls linear in file size (reads per KB, 1 to 12 MB, spread)", f"{spread:.2f}×", spread <= 1.2))

    # 4. Restore
    w("## 4. Restoring a snapshot taken at 1 %, 50 % and 99 % of a large document")
    w("")
    w("Each position: 64 snapshots taken at consecutive stops from there, restored in turn. The")
    w("last column reads the paragraph after each restore as well; its first block change after a")
    w("restore searches from the content index, so it grows with the position.")
    w("")
    w("| position | `VwSetData` + `VwStreamSeek` | host reads per restore | restore and the next paragraph |")
    w("|---:|---:|---:|---:|")
    restore, restore_read = [], []
    for pct in (1, 50, 99):
        a, b = m[f"BM_Restore/pct:{pct}/read:0"], m[f"BM_Restore/pct:{pct}/read:1"]
        restore.append(ns(a))
        restore_read.append(ns(b))
        w(f"| {pct} % | {fmt_ns(ns(a))} | {a.get('reads_per_restore', 0):.2f} | {fmt_ns(ns(b))} |")
    w("")
    spread = max(restore) / min(restore)
    goals.append(("restore cost flat across positions (within 1.2×)", f"{spread:.2f}×", spread <= 1.2))

    # 5. Command line
    chars = int(open(os.path.join(args.out, "large.chars")).read().split()[0])
    # Every round's runs of a command together, in the order of the first round's file.
    runs, names = {}, []
    for path in sorted(glob.glob(os.path.join(args.out, "cli-*.json"))):
        with open(path) as fh:
            for res in json.load(fh)["results"]:
                cmd = res["command"]
                name = "jwread-null (do-nothing host)" if "jwread-null" in cmd else "jwconvert -t " + cmd.split(" -t ")[1].split()[0]
                if name not in runs:
                    names.append(name)
                runs.setdefault(name, []).extend(res["times"])
    order = ["jwread-null (do-nothing host)"] + [f"jwconvert -t {f}" for f in ("text", "markdown", "pandoc-markdown", "html", "rtf", "json", "trace", "docx", "odt", "pandoc")]
    names = [n for n in order if n in runs] + [n for n in names if n not in order]
    # The median of all runs, as every figure but the batches': a run that meets other work on
    # the machine moves a mean by more than the differences measured.
    median = {n: statistics.median(v) for n, v in runs.items()}
    cli_rounds = len(glob.glob(os.path.join(args.out, "cli-*.json")))
    w("## 5. `jwconvert` to each format vs reading through the do-nothing host")
    w("")
    w(f"One document of {chars / 1e6:.1f} million characters; hyperfine in {rounds_text(cli_rounds)}, the commands in a")
    w("new order each round; the median of all runs. Both read the file through the converter's own")
    w("file routines (four 16 KiB read-ahead windows).")
    w("")
    w("| command | time | MB/s of text | vs do-nothing host |")
    w("|---|---:|---:|---:|")
    base = median["jwread-null (do-nothing host)"]
    others = []  # every format but text, the debugging trace and the office formats: (ratio, name)
    for name in names:
        rel = base / median[name]
        w(f"| {name} | {median[name] * 1e3:.0f} ms | {chars / median[name] / 1e6:.0f} | {rel:.2f}× |")
        if name == "jwconvert -t text":
            goals.append(("`jwconvert -t text` ≥ 0.8× reading through the do-nothing host", f"{rel:.2f}×", rel >= 0.8))
        elif name.startswith("jwconvert -t ") and name not in OFFICE:
            others.append((rel, name[len("jwconvert -t "):]))
    if others:
        worst = min(others)
        goals.append(("every other `jwconvert -t` format ≥ 0.5× the do-nothing host (worst)",
                      f"{worst[0]:.2f}× ({worst[1]})", worst[0] >= 0.5))
    w("")
    for f in ("docx", "odt"):
        if f"jwconvert -t {f}" in median and "jwconvert -t html" in median:
            r = median[f"jwconvert -t {f}"] / median["jwconvert -t html"]
            goals.append((f"`jwconvert -t {f}` within 2× the time of `-t html`", f"{r:.2f}×", r <= 2.0))

    # 6. Batch
    w("## 6. A batch of many documents on 1, 2, 4 … cores")
    w("")
    bdir = os.path.join(args.out, "batch")
    ndocs = len([f for f in os.listdir(bdir) if f.endswith(".jw")]) if os.path.isdir(bdir) else 0
    per_core = f"{ndocs // cores} per core" if cores and ndocs >= cores else f"{ndocs} in all"
    rounds = len(glob.glob(os.path.join(args.out, "batch-*.json")))
    w("In the module: `BM_Batch`, each thread taking documents of the batch (64 of 128 K characters)")
    w("in turn and reading each one twice, back to back: through the filter, opened, read and closed")
    w("as a host does, and through the reference pipeline, which shows how far the machine lets work")
    w("of this kind scale. Forty short repetitions of every thread count, shuffled among the other")
    w("benchmarks; the figures are their means, the throughput to expect.")
    w(f"On the command line: `jwconvert -j N -t text` over {ndocs} files of 512 K characters ({per_core};")
    w("one long-lived worker process per job), written to a folder in memory (/dev/shm) so")
    w("that the disk does not set the pace. Its baseline is the same files cut into N equal lists,")
    w("each converted by its own `jwconvert -j 1` at the same time (`xargs -P N`), sharing nothing.")
    w(f"{rounds_text(rounds).capitalize()} over every job count, in a new order each time; the figures are the means of all runs.")
    w("")
    w("| threads or jobs | filter: documents/s | of linear | reference: of linear | filter vs the reference's scaling | jwconvert -j: time | of linear | N × jwconvert -j 1: of linear | jwconvert -j vs N × -j 1 |")
    w("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    # The batch's own entries: the mean over the repetitions, or the one run in the short mode.
    batch, ref_batch = {}, {}
    with open(os.path.join(args.out, "module.json")) as fh:
        entries = json.load(fh)["benchmarks"]
    for b in entries:
        name = b.get("run_name", b["name"])
        if not name.startswith("BM_Batch/"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        t = int(name.rsplit(":", 1)[1])
        if b.get("run_type") == "aggregate" or t not in batch:
            batch[t], ref_batch[t] = b["filter_docs_per_s"], b["reference_docs_per_s"]
    cli, cli_base = {}, {}
    for path in sorted(glob.glob(os.path.join(args.out, "batch-*.json"))):
        with open(path) as fh:
            for res in json.load(fh)["results"]:
                t = int(res["parameters"]["jobs"])
                into = cli_base if res["command"].startswith("xargs") else cli
                into.setdefault(t, []).extend(res["times"])
    cli = {t: sum(v) / len(v) for t, v in cli.items()}
    cli_base = {t: sum(v) / len(v) for t, v in cli_base.items()}

    def scaling(rate, t):
        return rate[t] / (t * rate[1]) if t in rate and 1 in rate else None

    inv = lambda d: {t: 1 / v for t, v in d.items()}
    module_eff, module_rel, cli_eff, cli_rel = [], [], [], []
    for t in sorted(set(batch) | set(cli)):
        eff, ref_eff = scaling(batch, t), scaling(ref_batch, t)
        ceff, beff = scaling(inv(cli), t), scaling(inv(cli_base), t)
        row = [str(t), f"{batch[t]:.0f}" if t in batch else "–"]
        row += [f"{v:.2f}" if v is not None else "–" for v in (eff, ref_eff)]
        row.append(f"{eff / ref_eff:.2f}" if eff is not None and ref_eff else "–")
        row.append(f"{cli[t] * 1e3:.0f} ms" if t in cli else "–")
        row += [f"{v:.2f}" if v is not None else "–" for v in (ceff, beff)]
        row.append(f"{cli_base[t] / cli[t]:.2f}" if t in cli and t in cli_base else "–")
        w("| " + " | ".join(row) + " |")
        if eff is not None:
            module_eff.append(eff)
        if eff is not None and ref_eff:
            module_rel.append(eff / ref_eff)
        if ceff is not None:
            cli_eff.append(ceff)
        if t in cli and t in cli_base:
            cli_rel.append(cli_base[t] / cli[t])
    w("")
    # Where the converter falls short of linear, say how far the machine itself went there.
    short_of = [t for t in sorted(cli) if scaling(inv(cli), t) is not None and scaling(inv(cli), t) < 0.8]
    if short_of and cli_base:
        t = short_of[-1]
        w(f"At {t} jobs `jwconvert -j` reaches {scaling(inv(cli), t):.2f}× of linear; N independent converters, "
          f"sharing nothing, reach {scaling(inv(cli_base), t):.2f}× in the same run.")
        w("Where the two are close, what the machine lets N processes do sets the figure, not the converter.")
        w("")
    for label, ratios in (
        ("batch in the module ≥ 0.8× linear in cores up to the core count (worst)", module_eff),
        ("batch conversion, `jwconvert -j N`, ≥ 0.8× linear in cores up to the core count (worst)", cli_eff),
        ("(the module batch against the reference pipeline's own scaling in the same iterations)", module_rel),
        ("(`jwconvert -j N` against N independent `jwconvert -j 1` at the same time)", cli_rel),
    ):
        if ratios:
            goals.append((label, f"{min(ratios):.2f}×", min(ratios) >= 0.8))

    # 7. The viewer
    viewer_section(os.path.join(args.out, "viewer.json"), w, goals)

    # 8. Office formats
    office_section(args.out, w, goals)

    # The Python package's goals, when bench/python_bench.py measured them.
    python_goals = os.path.join(args.out, "python-goals.json")
    if os.path.exists(python_goals):
        with open(python_goals, encoding="utf-8") as f:
            goals += [(label, value, met) for label, value, met in json.load(f)]
    # -e auto's, when bench/codepage_accuracy.py measured them.
    codepage_goals = os.path.join(args.out, "codepage-goals.json")
    if os.path.exists(codepage_goals):
        with open(codepage_goals, encoding="utf-8") as f:
            goals += [(label, value, met) for label, value, met in json.load(f)]
    out = ["## Goals", "", "| goal | this run | |", "|---|---:|---|"]
    out += [f"| {g} | {v} | {verdict(ok)} |" for g, v, ok in goals]
    out.append("")
    # The goals first, after the header paragraphs.
    at = lines.index("Every figure is compared with a baseline measured in the same run; the ratios are the results.")
    at = lines.index("", at) + 1
    lines[at:at] = out
    # The Python package's section, when bench/python_bench.py wrote one.
    python_md = os.path.join(args.out, "python.md")
    if os.path.exists(python_md):
        with open(python_md, encoding="utf-8") as f:
            lines += ["", *f.read().rstrip("\n").split("\n")]
    # The start of jwconvert, when bench/startup.sh measured it.
    startup_md = os.path.join(args.out, "startup.md")
    if os.path.exists(startup_md):
        with open(startup_md, encoding="utf-8") as f:
            lines += ["", *f.read().rstrip("\n").split("\n")]
    print("\n".join(lines))


if __name__ == "__main__":
    main()
