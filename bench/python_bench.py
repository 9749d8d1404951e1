#!/usr/bin/python3
"""The Python package against jwconvert, each in the same run:
  1. Document.convert on the benchmark document against `jwconvert --timeout 0` (one process), per format;
  2. python3 -m jwfilter.batch on a local Dask cluster of N workers against `jwconvert -j N`,
     over the same 1,000 documents, written to memory (/dev/shm) where the machine has it.
Writes OUT/python.json and OUT/python.md (the section bench/report.py appends to the report).

    /usr/bin/python3 bench/python_bench.py --build BUILD --out OUT [--short]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, **kw)
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--report-only", action="store_true", help="only write the report from OUT/python.json")
    a = ap.parse_args()
    if a.report_only:
        render(os.path.abspath(a.out))
        return
    build, out = os.path.abspath(a.build), os.path.abspath(a.out)
    sys.path.insert(0, os.path.join(build, "python"))
    import jwfilter

    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    module = os.path.join(build, "src", "libjwfilter.so.0")
    convert = os.path.join(build, "host", "jwconvert")
    docmaker = os.path.join(build, "bench", "jwbench-doc")
    work = os.path.join(out, "python")
    os.makedirs(work, exist_ok=True)
    # The fastest of many turns: a shared machine moves single runs by a third either way.
    rounds = 1 if a.short else 15
    chars = 200000 if a.short else 12582912
    ndocs = 40 if a.short else 1000
    doc_chars = 20000 if a.short else 131072
    jobs = [2] if a.short else [4, 8]
    results = {"convert": {}, "batch": {}}

    # 1. One document in one process.
    large = os.path.join(work, "large.jw")
    subprocess.run([docmaker, large, "--chars", str(chars), "--seed", "3"], check=True, stdout=subprocess.DEVNULL)
    # jwconvert's start (the process, its libraries, the filter module, the code page) on a
    # document of a few characters: taken off its times, as the Python document is opened
    # once beforehand and the interpreter runs already.
    tiny = os.path.join(work, "tiny.jw")
    subprocess.run([docmaker, tiny, "--chars", "100", "--seed", "3"], check=True, stdout=subprocess.DEVNULL)
    doc = jwfilter.open(large)
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else work

    def to_null(f, src):
        with open(os.devnull, "wb") as null:
            return timed([convert, "--module", module, "--timeout", "0", "-t", f.name, src], stdout=null)

    def to_memory(f, src):
        dest = os.path.join(shm, f"jwpybench-{os.getpid()}{f.extension}")
        try:
            return timed([convert, "--module", module, "--timeout", "0", "-f", "-t", f.name, "-o", dest, src])
        finally:
            os.unlink(dest)

    # PDF is LibreOffice's own conversion of the ODT, minutes for this document, the same
    # whichever host asks for it: it is left out.
    for f in [f for f in jwfilter.formats() if f.media_type != "application/pdf"]:
        runs = {k: [] for k in ("jwconvert", "jwconvert_memory", "start", "start_memory", "python")}
        for _ in range(rounds):  # taking turns, so that all meet the same load
            runs["jwconvert"].append(to_null(f, large))
            runs["jwconvert_memory"].append(to_memory(f, large))
            for _ in range(3):
                runs["start"].append(to_null(f, tiny))
                runs["start_memory"].append(to_memory(f, tiny))
            t = time.perf_counter()
            converted = doc.convert(f.name)
            runs["python"].append(time.perf_counter() - t)
            del converted  # letting go of the output is the caller's, after the call
        # The fastest of the turns: the figure other work on a shared machine disturbs least.
        results["convert"][f.name] = {k: min(v) for k, v in runs.items()}

    # 2. A batch of documents.
    docs = os.path.join(work, "docs")
    os.makedirs(docs, exist_ok=True)
    few = os.path.join(work, "few")  # the batch's own start, without documents to speak of
    os.makedirs(few, exist_ok=True)
    names = []
    for i in range(ndocs):
        p = os.path.join(docs, f"doc{i:04d}.jw")
        if not os.path.exists(p):
            subprocess.run([docmaker, p, "--chars", str(doc_chars), "--seed", str(i + 1)], check=True,
                           stdout=subprocess.DEVNULL)
        names.append(p)
        if i < 10 and not os.path.exists(os.path.join(few, os.path.basename(p))):
            shutil.copy(p, few)
    from distributed import Client, LocalCluster
    for n in jobs:
        with LocalCluster(n_workers=n, processes=True, threads_per_worker=1, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
                Client(cluster) as client:
            client.wait_for_workers(n)
            runs = {k: [] for k in ("cli", "cli_few", "dask", "dask_few", "cold")}
            few_names = sorted(os.path.join(few, x) for x in os.listdir(few))

            def batch(src, dest, *extra):
                return timed([sys.executable, "-m", "jwfilter.batch", src, "-o", dest, "-t", "text", "-q", *extra],
                             env=env, stderr=subprocess.DEVNULL)

            for r in range(rounds):
                steps = [("cli", lambda d: timed([convert, "--module", module, "-f", "-j", str(n), "-t", "text", "-o",
                                                  d + "/", *names], stderr=subprocess.DEVNULL)),
                         ("cli_few", lambda d: timed([convert, "--module", module, "-f", "-j", str(n), "-t", "text",
                                                      "-o", d + "/", *few_names], stderr=subprocess.DEVNULL)),
                         ("dask", lambda d: batch(docs, d, "--scheduler", cluster.scheduler_address)),
                         ("dask_few", lambda d: batch(few, d, "--scheduler", cluster.scheduler_address))]
                if r < 2:  # with the start of a cluster of its own
                    steps.append(("cold", lambda d: batch(docs, d, "-j", str(n))))
                for key, step in steps:
                    dest = tempfile.mkdtemp(dir=shm, prefix="jwpybench.")
                    try:
                        runs[key].append(step(dest))
                    finally:
                        shutil.rmtree(dest, ignore_errors=True)
            m = {k: min(v) for k, v in runs.items()}
            results["batch"][n] = dict(m, docs=ndocs, few=len(few_names), rounds={k: v for k, v in runs.items()})

    results["meta"] = {"chars": chars, "rounds": rounds, "ndocs": ndocs, "doc_chars": doc_chars}
    with open(os.path.join(out, "python.json"), "w") as f:
        json.dump(results, f, indent=1)
    render(out)


def render(out):
    """Writes python.md and python-goals.json from python.json."""
    with open(os.path.join(out, "python.json")) as f:
        results = json.load(f)
    meta = results["meta"]
    chars, rounds, ndocs, doc_chars = meta["chars"], meta["rounds"], meta["ndocs"], meta["doc_chars"]
    md = ["## 9. The Python package", "",
          f"`Document.convert` on the benchmark document ({chars / 1e6:.1f} million characters; every format but PDF, "
          "which is LibreOffice's conversion of the ODT), which gives "
          "the output as a Python object in memory, against `jwconvert --timeout 0` (converting in one "
          "process) writing to /dev/null and to a file in memory (/dev/shm), the like "
          f"of the Python object; the three take turns, {rounds} times each; the fastest of each. The document is "
          "opened once beforehand and the output let go of after the clock stops; jwconvert's times are less "
          "its start (the same conversion of a document of 100 characters: the process, its libraries, the "
          "filter module and the code page), which the Python side has behind it.", "",
          "| format | jwconvert to /dev/null, less its start | to memory, less its start | its start | Document.convert | "
          "vs to /dev/null | "
          "vs to memory |",
          "|---|---:|---:|---:|---:|---:|---:|"]
    worst = worst_null = None
    for name, r in results["convert"].items():
        null, memory = r["jwconvert"] - r.get("start", 0), r["jwconvert_memory"] - r.get("start_memory", 0)
        ratio, ratio_null = memory / r["python"], null / r["python"]
        worst = ratio if worst is None else min(worst, ratio)
        worst_null = ratio_null if worst_null is None else min(worst_null, ratio_null)
        md.append(f"| {name} | {null * 1e3:.0f} ms | {memory * 1e3:.0f} ms | {r.get('start', 0) * 1e3:.1f} ms | "
                  f"{r['python'] * 1e3:.0f} ms | {ratio_null:.2f}× | {ratio:.2f}× |")
    md += ["", f"`python3 -m jwfilter.batch` over {ndocs} documents of {doc_chars // 1024} K characters to text, "
           "against `jwconvert -j N` over the same files, both writing to memory (/dev/shm); the batch on a "
           "running local cluster of N workers (`--scheduler`), and with the start of a cluster of its own (`-j N`, "
           f"start included); {rounds} rounds, in which the commands take turns.", "",
           "Throughput is documents per second over the batch less its first ten: in each round, the time of "
           "the whole batch less that of a batch of ten documents in the same round, which is what starting "
           "takes (for the batch: Python, Dask's import and the connection to the scheduler); the median over "
           "the rounds. The times in the table are medians too; the cluster's start is the fastest of two. "
           "(The fastest whole batch less the fastest short one moves by a third from run to run: the start "
           "alone varies by 0.2 s, as much as half of what the 1,000 documents take.)", "",
           "| N | jwconvert -j N | 10 documents | batch on a running cluster | 10 documents | "
           "throughput vs jwconvert | batch with its own cluster | whole time vs jwconvert's |",
           "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    worst_batch = None
    for n, r in results["batch"].items():
        t = r["rounds"]
        spent = lambda whole, short: statistics.median(a - b for a, b in zip(t[whole], t[short]))  # noqa: E731
        rate_cli = (r["docs"] - r["few"]) / spent("cli", "cli_few")
        rate_dask = (r["docs"] - r["few"]) / spent("dask", "dask_few")
        ratio = rate_dask / rate_cli
        worst_batch = ratio if worst_batch is None else min(worst_batch, ratio)
        med = {k: statistics.median(v) for k, v in t.items()}
        md.append(f"| {n} | {med['cli']:.2f} s | {med['cli_few']:.2f} s | {med['dask']:.2f} s | "
                  f"{med['dask_few']:.2f} s | {ratio:.2f}× | {r['cold']:.2f} s | {med['cli'] / r['cold']:.2f}× |")
    md += ["", "`Document.convert` makes what jwconvert never does: the output as a Python object, for a text "
           "format a `str`, into which the sinks' UTF-8 is decoded as it is written, in the narrowest of str's "
           "widths that holds it; most of the time of a large output is the kernel's handing out of the "
           "object's pages (the object asks for huge pages). The batch pays, on top "
           "of the conversion, a converter process per worker reached over a pipe (the price of a document "
           "that crashes or hangs costing only itself), SHA-256 of input and output, a manifest line and a "
           "rename in the client, and Dask's scheduling of each chunk (the hashing and the writing of a "
           "document run on a second thread of its converter while the next one converts); the command's own "
           "start (Python, Dask's import, the connection to the scheduler) and a local cluster's start come on "
           "top.", ""]
    goals = [
        ["`Document.convert` ≥ 0.9× `jwconvert` in one process writing to memory (worst format)", f"{worst:.2f}×",
         worst >= 0.9],
        ["(`Document.convert` against `jwconvert` writing to /dev/null)", f"{worst_null:.2f}×", worst_null >= 0.9],
        ["`jwfilter.batch` on N workers ≥ 0.8× the throughput of `jwconvert -j N` (worst N)", f"{worst_batch:.2f}×",
         worst_batch >= 0.8],
    ]
    with open(os.path.join(out, "python-goals.json"), "w") as f:
        json.dump(goals, f)
    with open(os.path.join(out, "python.md"), "w") as f:
        f.write("\n".join(md))
    print("\n".join(md))


if __name__ == "__main__":
    main()
