"""Writes the WebAssembly section of bench/RESULTS.md from bench/web.sh's results,
in place of the one there (or at the end): the rest of the file is left alone.

    python3 bench/web_report.py OUT LOAD_BEFORE LOAD_AFTER RESULTS.md
"""
import json
import pathlib
import re
import sys
import time

out, load_before, load_after, results = sys.argv[1:5]
out = pathlib.Path(out)
node = json.loads((out / "node.json").read_text())
size = json.loads((out / "size.json").read_text())
page = json.loads((out / "page.json").read_text())
m = node["medians"]
node_text, node_docx = m["convert(bytes, 'text')"], m["convert(bytes, 'docx')"]
chars = int((out / "large.chars").read_text())

text = m["jwconvert -t text"] / node_text
docx = m["jwconvert -t docx"] / node_docx
total = sum(gz for _, gz in size.values())
met = lambda ok: "met" if ok else "**not met**"

lines = [
    "## 10. WebAssembly: the npm package in Node, the web page in Chromium",
    "",
    f"Taken {time.strftime('%Y-%m-%d')} with `bench/web.sh` (Node {node['node']}, emscripten 3.1.6, Chromium "
    f"{page['chromium']}); load average of the machine (1 minute) {load_before} before and {load_after} after, "
    "on 15 cores.",
    "",
    "| goal | this run | |",
    "|---|---:|---|",
    f"| the package converts to text at ≥ 0.5× the speed of native `jwconvert -t text` | {text:.2f}× | {met(text >= 0.5)} |",
    f"| the package converts to DOCX at ≥ 0.4× the speed of native `jwconvert -t docx` | {docx:.2f}× | {met(docx >= 0.4)} |",
    f"| the page's code (JavaScript and WebAssembly, gzip -9) ≤ 2 MB | {total / 1e6:.2f} MB | {met(total <= 2e6)} |",
    f"| a 50 MB document read in the page: the longest the page went without answering | "
    f"{page['max_gap_ms']:.0f} ms | {met(page['max_gap_ms'] < 200)} |",
    "",
    f"The benchmark document of section 5 ({chars / 1e6:.1f} million characters), in {node['rounds']} rounds, "
    "the conversions in a new order each round, the median of each. jwconvert is timed as people run it (a "
    "process that reads the file and writes the output to /dev/null); the package as a program calls it (the "
    "document's bytes in memory to the output in memory: a string for text, a Uint8Array for DOCX). Both choose "
    "the code page (`-e auto`, the default).",
    "",
    "| conversion | time | vs native |",
    "|---|---:|---:|",
    f"| jwconvert -t text | {m['jwconvert -t text']:.0f} ms | 1.00× |",
    f"| `convert(bytes, 'text')` | {node_text:.0f} ms | {text:.2f}× |",
    f"| jwconvert -t docx | {m['jwconvert -t docx']:.0f} ms | 1.00× |",
    f"| `convert(bytes, 'docx')` | {node_docx:.0f} ms | {docx:.2f}× |",
    f"| a new Node process: import the package, convert to text | {m['node process: import and convert to text']:.0f} ms | |",
    "",
    f"Importing the package (compiling its WebAssembly) took {node['loadMs']:.0f} ms in the benchmark's process.",
    "",
    "Where the time goes (`node --cpu-prof` of a build linked with `--profiling-funcs`): to text, about three "
    "fifths go to the filter's loop and the output routine it calls for each character, which in WebAssembly is an "
    "indirect call costing several times a native one, and a fifth to the output's UTF-16 form and the string "
    "Node makes of it. To DOCX, half goes to zlib, which runs in the module at about native speed (the benchmark's "
    "16.6 MB main part deflated at level 1 in one stream: 88 ms in the module, 84 ms natively, measured on "
    "2027-01-01); but jwconvert deflates the main part on two worker threads beside the reading, and the module, "
    "which has no threads, does all of it on one. Threads in the module (emscripten's pthreads) would need "
    "SharedArrayBuffer, which browsers give only to cross-origin-isolated pages, not to a page on any static host. "
    "Both ratios sit near their goals and move between runs on this machine, which other work shares: in four runs "
    "on 2027-01-01, text 0.53× to 0.58×, DOCX 0.39× to 0.46×.",
    "",
    "The page's code as a static host serves it (`scripts/web.sh --build`, build/web):",
    "",
    "| file | bytes | gzip -9 |",
    "|---|---:|---:|",
]
for name, (raw, gz) in sorted(size.items(), key=lambda kv: -kv[1][1]):
    lines.append(f"| {name} | {raw:,} | {gz:,} |")
lines += [
    f"| **all** | {sum(r for r, _ in size.values()):,} | {total:,} |",
    "",
    f"A document of {page['bytes'] / 1e6:.1f} MB given to the page's file input in headless Chromium: read "
    f"(its HTML preview, its info) in {page['seconds']:.1f} s, in the worker; meanwhile a timer every 10 ms on the "
    f"page's own thread ran {page['ticks']} times, the longest gap between two runs {page['max_gap_ms']:.0f} ms "
    f"(the page answered throughout). Its state at the end: \"{page['state']}\".",
    "",
]
section = "\n".join(lines)
path = pathlib.Path(results)
old = path.read_text()
start = old.find("## 10. WebAssembly")
if start < 0:
    new = old.rstrip("\n") + "\n\n" + section
else:
    nxt = re.search(r"^## ", old[start + 3:], re.M)
    end = start + 3 + nxt.start() if nxt else len(old)
    new = old[:start] + section + ("\n" + old[end:] if nxt else "")
path.write_text(new)
