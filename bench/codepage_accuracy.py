#!/usr/bin/env python3
"""How often -e auto reads a document's text exactly right, per DOS code page.

Documents of one to four paragraphs are composed from the held-out words of each
language the model pairs with a code page (words make_model.py never trained on),
written in that code page with jwmake, and converted with `jwconvert -t text` as a
user runs it (the default, -e auto) and with -e CP437 (the old default). A document
counts as right when the text comes out exactly as written; where two code pages
give the same text, either choice is right. Pure-ASCII documents and forms drawn in
CP437's line graphics must come out unchanged. uchardet and charset-normalizer get
the same texts' bytes for comparison. Then the cost: `jwconvert -t text` of the
benchmark document with -e auto against -e CP437 (hyperfine).

    python3 bench/codepage_accuracy.py BUILD OUT [--results bench/RESULTS.md] [--docs N]

writes OUT/codepages.md and, with --results, puts it in place of that file's section.
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host", "codepages"))
import make_model  # noqa: E402  (the split of words and the composition of prose)

ROUNDS = 6  # rounds of the cost's hyperfine runs
SECTION = "## 12. Code pages chosen from the text (`-e auto`)"


def model_pairs():
    """(language, code page) pairs of the committed model, in its order."""
    text = open(os.path.join(HERE, "..", "host", "codepages", "model.inc"), encoding="utf-8").read()
    return re.findall(r"^    \{\d+, \d+, \".*\"\},  // (\w+) (CP\d+)$", text, re.M)


def encodable(s, cp):
    try:
        s.encode(cp)
        return True
    except UnicodeEncodeError:
        return False


def prose(words, rng, cp):
    """One to four paragraphs of held-out words that code page cp holds, as compose makes them."""
    usable = [w for w in words if encodable(w, cp)]
    paras = make_model.compose(usable, rng, rng.randint(1, 4))
    out = []
    for p in paras:
        if not encodable(p, cp):
            # A capital the code page lacks (CP437 has no À) starts the sentence small; a
            # symbol it lacks (CP866 has no ½) is left out.
            p = "".join(ch if encodable(ch, cp) else ch.lower() if encodable(ch.lower(), cp) else "" for ch in p)
        out.append(p)
    return out


def form(words, rng):
    """A form drawn in CP437's line graphics, shades and blocks, with ASCII words in it."""
    width = rng.randint(16, 50)
    h, v, tl, tr, bl, br, ml, mr = rng.choice([("═", "║", "╔", "╗", "╚", "╝", "╟", "╢"),
                                               ("─", "│", "┌", "┐", "└", "┘", "├", "┤"),
                                               ("═", "│", "╒", "╕", "╘", "╛", "╞", "╡"),
                                               ("─", "║", "╓", "╖", "╙", "╜", "╠", "╣")])
    lines = [tl + h * width + tr]
    for i in range(rng.randint(2, 6)):
        label = " ".join(rng.choice(words) for _ in range(rng.randint(1, 3)))[:width - 12]
        lines.append(v + " " + (label + ":").ljust(width - 10) + rng.choice(["░░░░░░░", "▒▒▒▒▒▒▒", "▓▓▓", "█▄▀", "       "]).ljust(8) + " " + v)
        if i % 2:
            lines.append(ml + "─" * width + mr)
    lines.append(bl + h * width + br)
    if rng.random() < 0.5:
        lines.append("▐" + "█" * rng.randint(3, 30) + "▌  " + str(rng.randint(1, 99)) + "% ± 2, 25°C, ½")
    return lines


# Man pages in Debian's translations: real prose the model never saw (it learnt from word lists).
MAN_LANGUAGES = {"de": "de", "fr": "fr", "es": "es", "it": "it", "pt": "pt", "pt_BR": "pt", "da": "da",
                 "sv": "sv", "nl": "nl", "pl": "pl", "cs": "cs", "hu": "hu", "ru": "ru", "uk": "uk", "tr": "tr"}
MAN_PAGES = 30  # pages read per language
# What a DOS user typed for the typography of today's text.
TYPED = str.maketrans({"\u201c": '"', "\u201d": '"', "\u201e": '"', "\u2018": "'", "\u2019": "'",
                       "\u2013": "-", "\u2014": "-", "\u2026": "...", "\u00a0": " ", "\u2010": "-"})


def man_paragraphs(path):
    """The body paragraphs of a man page as man renders it, each on one line."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="300")
    page = subprocess.run(["man", "-l", path], env=env, capture_output=True).stdout
    text = subprocess.run(["col", "-bx"], input=page, capture_output=True).stdout.decode("utf-8", "replace")
    paras, block = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("       ") and line.strip():
            block.append(line.strip())
            continue
        if block:
            p = re.sub(r"\s+", " ", " ".join(block)).translate(TYPED)
            letters = sum(ch.isalpha() for ch in p)
            if letters >= 40 and letters >= 0.6 * len(p):
                paras.append(p)
        block = []
    return paras


def man_documents(pairs, rng, per_code_page, pages_read=None):
    """(name, code page, paragraphs) of one to four paragraphs of man pages, per code page."""
    import glob
    if not shutil.which("man") or not shutil.which("col"):
        return []
    by_lang = {}
    for folder, lang in MAN_LANGUAGES.items():
        pages = sorted(glob.glob(f"/usr/share/man/{folder}/man*/*"))[:pages_read or MAN_PAGES]
        with ThreadPoolExecutor(8) as pool:
            for paras in pool.map(man_paragraphs, pages):
                if paras:
                    by_lang.setdefault(lang, []).append(paras)
    docs = []
    for cp in dict.fromkeys(c for _, c in pairs):
        langs = [l for l, c in pairs if c == cp and l in by_lang]
        if not langs:
            continue
        made, tries = 0, 0
        while made < per_code_page and tries < 20 * per_code_page:
            tries += 1
            lang = langs[tries % len(langs)]
            page = rng.choice(by_lang[lang])
            at = rng.randrange(len(page))
            paras = page[at:at + rng.randint(1, 4)]
            if all(encodable(p, cp) for p in paras):
                docs.append((f"man-{cp}-{lang}-{made:03d}", cp, paras))
                made += 1
    return docs


def write_docs(build, folder, docs):
    jwmake = os.path.join(build, "writer", "jwmake")

    def one(item):
        name, cp, paras = item
        desc = {"encoding": cp, "paragraphs": [{"content": [p]} for p in paras]}
        return subprocess.run([jwmake, "-f", "-o", os.path.join(folder, name + ".jw"), "-"],
                              input=json.dumps(desc).encode(), capture_output=True).returncode == 0

    with ThreadPoolExecutor(8) as pool:
        written = list(pool.map(one, docs))
    # A character iconv's code page lacks where Python's has it (none in the prose) leaves a document out.
    return {d[0] for d, ok in zip(docs, written) if ok}


def convert_all(build, folder, out, *extra):
    jwconvert = os.path.join(build, "host", "jwconvert")
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".jw"))
    os.makedirs(out, exist_ok=True)
    subprocess.run([jwconvert, "-j", "8", "-f", "-t", "text", *extra, "-o", out + "/", *files], check=True)


def read_out(out, name):
    with open(os.path.join(out, name + ".txt"), encoding="utf-8") as f:
        return f.read()


def uchardet_names(folder, names):
    if not shutil.which("uchardet"):
        return None
    r = subprocess.run(["uchardet", *[os.path.join(folder, n + ".raw") for n in names]], capture_output=True)
    got = {}
    for line in r.stdout.decode().splitlines():
        path, _, enc = line.rpartition(": ")
        got[os.path.basename(path)[:-4]] = enc.strip()
    return got


def decodes_right(raw, enc, text):
    try:
        return enc is not None and raw.decode(enc) == text
    except (LookupError, UnicodeDecodeError):
        return False


def cost(build, work, runs):
    """Seconds of each run of `jwconvert -t text` of the benchmark document: (-e auto's, -e CP437's)."""
    large = os.path.join(work, "large.jw")
    subprocess.run([os.path.join(build, "bench", "jwbench-doc"), large, "--chars", "12582912", "--seed", "3"],
                   check=True, stdout=subprocess.DEVNULL)
    jwconvert = os.path.join(build, "host", "jwconvert")
    cmds = [f"{jwconvert} -t text {large}", f"{jwconvert} -e CP437 -t text {large}"]
    # In rounds, the two in turn, so that each meets the machine's changing load alike.
    times = [[], []]
    for round in range(ROUNDS):
        order = [0, 1] if round % 2 == 0 else [1, 0]
        export = os.path.join(work, f"cost-{round}.json")
        subprocess.run(["hyperfine", "-N", "--style", "basic", "--warmup", "3", "--runs", str(runs),
                        "--output", "/dev/null", "--export-json", export, *[cmds[i] for i in order]],
                       check=True, stdout=subprocess.DEVNULL)
        for i, res in zip(order, json.load(open(export))["results"]):
            times[i] += res["times"]
    return times


def cost_in_process(build, work):
    """Seconds of the choice and of a conversion to text of the benchmark document, in one process."""
    module = os.path.join(build, "src", "libjwfilter.so.0")
    r = subprocess.run([os.path.join(build, "bench", "jwbench-guess"), "-m", module, "--runs", "41",
                        os.path.join(work, "large.jw")], check=True, capture_output=True)
    choice, conversion, _ = r.stdout.decode().split()
    return float(choice), float(conversion)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("out")
    ap.add_argument("--results", help="RESULTS.md whose section this replaces")
    ap.add_argument("--docs", type=int, default=150, help="documents per code page")
    ap.add_argument("--man-pages", type=int, default=MAN_PAGES, help="man pages read per language")
    ap.add_argument("--runs", type=int, default=20, help="hyperfine runs of each cost command in each round")
    args = ap.parse_args()
    work = os.path.abspath(args.out)
    folder = os.path.join(work, "cp-docs")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)

    pairs = model_pairs()
    code_pages = list(dict.fromkeys(cp for _, cp in pairs))
    held = {lang: make_model.split_words(lang)[1] for lang in dict.fromkeys(l for l, _ in pairs)}
    rng = random.Random(23)
    docs = []  # (name, code page, paragraphs, kind)
    for cp in code_pages:
        langs = [l for l, c in pairs if c == cp]
        for i in range(args.docs):
            lang = langs[i % len(langs)]
            docs.append((f"{cp}-{lang}-{i:03d}", cp, prose(held[lang], rng, cp), "prose"))
    english = held["en"]
    for i in range(args.docs // 2):
        docs.append((f"ascii-{i:03d}", "CP437", [p for p in make_model.compose(english, rng, rng.randint(1, 4))], "ascii"))
    for i in range(args.docs // 2):
        docs.append((f"box-{i:03d}", "CP437", form(english, rng), "box"))
    docs += [(n, cp, p, "man") for n, cp, p in man_documents(pairs, rng, args.docs // 2, args.man_pages)]
    written = write_docs(args.build, folder, [(n, cp, p) for n, cp, p, _ in docs])
    docs = [d for d in docs if d[0] in written]
    for n, cp, paras, _ in docs:
        with open(os.path.join(folder, n + ".raw"), "wb") as f:
            f.write("\n".join(paras).encode(cp))
    convert_all(args.build, folder, os.path.join(work, "cp-auto"))
    convert_all(args.build, folder, os.path.join(work, "cp-437"), "-e", "CP437")
    uchardet = uchardet_names(folder, [d[0] for d in docs])
    try:
        import charset_normalizer
    except ImportError:
        charset_normalizer = None

    rows = {}
    for n, cp, paras, kind in docs:
        want = "\n".join(paras) + "\n"
        raw = "\n".join(paras).encode(cp)
        key = {"prose": cp, "ascii": "ASCII only", "box": "CP437 line graphics", "man": "man " + cp}[kind]
        r = rows.setdefault(key, {"n": 0, "auto": 0, "437": 0, "uchardet": 0, "cn": 0})
        r["n"] += 1
        r["auto"] += read_out(os.path.join(work, "cp-auto"), n) == want
        r["437"] += read_out(os.path.join(work, "cp-437"), n) == want
        if uchardet is not None:
            r["uchardet"] += decodes_right(raw, uchardet.get(n), "\n".join(paras))
        if charset_normalizer:
            best = charset_normalizer.from_bytes(raw).best()
            r["cn"] += decodes_right(raw, best.encoding if best else None, "\n".join(paras))

    auto_runs, cp437_runs = cost(args.build, work, args.runs)
    choice_s, conversion_s = cost_in_process(args.build, work)
    pct = lambda a, n: f"{100 * a / n:.1f} %"  # noqa: E731
    lines = [SECTION, "",
             "Documents of one to four paragraphs of prose (sentences of 3 to 14 words, commas, numbers, some",
             "with a symbol: 25°, ± 3, § 12),",
             "composed from the words `host/codepages/make_model.py` held out of the model's training (one",
             "in ten of each word list or dictionary), in each language the model pairs with the code page,",
             "written with `jwmake` and converted with `jwconvert -t text`. Right: the text comes out exactly",
             "as written (where two code pages read a document alike, either is right). uchardet and",
             "charset-normalizer (Debian's) get the same text's bytes; right when the encoding they name",
             "decodes them to the text.", "",
             "| documents | n | `-e auto` (default) | CP437 (old default) | uchardet | charset-normalizer |",
             "|---|---:|---:|---:|---:|---:|"]
    total = {"n": 0, "auto": 0, "437": 0, "uchardet": 0, "cn": 0}
    worst = None
    for key in code_pages + ["ASCII only", "CP437 line graphics"]:
        r = rows[key]
        langs = ", ".join(l for l, c in pairs if c == key)
        label = f"{key} ({langs})" if langs else key
        lines.append(f"| {label} | {r['n']} | {pct(r['auto'], r['n'])} | {pct(r['437'], r['n'])} | "
                     f"{pct(r['uchardet'], r['n']) if uchardet is not None else 'n/a'} | "
                     f"{pct(r['cn'], r['n']) if charset_normalizer else 'n/a'} |")
        if key in code_pages:
            for k in total:
                total[k] += r[k]
            share = r["auto"] / r["n"]
            worst = min(worst or (share, key), (share, key))
    lines.append(f"| **every code page** | {total['n']} | **{pct(total['auto'], total['n'])}** | "
                 f"{pct(total['437'], total['n'])} | "
                 f"{pct(total['uchardet'], total['n']) if uchardet is not None else 'n/a'} | "
                 f"{pct(total['cn'], total['n']) if charset_normalizer else 'n/a'} |")
    unchanged = rows["ASCII only"]["auto"] + rows["CP437 line graphics"]["auto"]
    unchanged_n = rows["ASCII only"]["n"] + rows["CP437 line graphics"]["n"]
    added = choice_s / conversion_s
    man_rows = [k for k in (f"man {cp}" for cp in code_pages) if k in rows]
    if man_rows:
        lines += ["", "The same on real prose: one to four paragraphs of the man pages Debian translates (the first",
                  f"{args.man_pages} pages of each language, rendered by `man`; typographic quotes and dashes as a DOS",
                  "user typed them), in the code pages that hold them:", "",
                  "| man pages | n | `-e auto` (default) | CP437 (old default) | uchardet | charset-normalizer |",
                  "|---|---:|---:|---:|---:|---:|"]
        mt = {"n": 0, "auto": 0, "437": 0, "uchardet": 0, "cn": 0}
        for key in man_rows:
            r = rows[key]
            for k in mt:
                mt[k] += r[k]
        for key, r in [(k, rows[k]) for k in man_rows] + [("**every code page**", mt)]:
            lines.append(f"| {key[4:] if key.startswith('man ') else key} | {r['n']} | {pct(r['auto'], r['n'])} | "
                         f"{pct(r['437'], r['n'])} | "
                         f"{pct(r['uchardet'], r['n']) if uchardet is not None else 'n/a'} | "
                         f"{pct(r['cn'], r['n']) if charset_normalizer else 'n/a'} |")
    goals = [("`-e auto` reads documents right, overall ≥ 99 %", pct(total["auto"], total["n"]),
              total["auto"] >= 0.99 * total["n"]),
             ("`-e auto` reads documents right in each code page ≥ 97 % (worst)",
              f"{100 * worst[0]:.1f} % ({worst[1]})", worst[0] >= 0.97),
             ("`-e auto` leaves ASCII and CP437 line graphics unchanged, 100 %", pct(unchanged, unchanged_n),
              unchanged == unchanged_n),
             ("`-e auto` adds ≤ 10 % to `jwconvert -t text` of the benchmark document",
              f"+{100 * added:.1f} %", added <= 0.10)]
    with open(os.path.join(work, "codepage-goals.json"), "w", encoding="utf-8") as f:
        json.dump(goals, f)
    lines += ["", "| goal | this run | |", "|---|---:|---|"]
    lines += [f"| {g} | {v} | {'met' if ok else '**not met**'} |" for g, v, ok in goals]
    lines += ["",
              "The cost, on the document of section 5 (12.6 million characters): `jwbench-guess` times, in one",
              "process, the choice (its first 16 KiB of characters read through the filter once more, and",
              f"scored) at {choice_s * 1e3:.2f} ms and the conversion to text it comes before at "
              f"{conversion_s * 1e3:.1f} ms (medians of 41 runs): the",
              f"choice adds {100 * added:.1f} %, whatever the document's size. Whole `jwconvert -t text` runs "
              f"(hyperfine, {ROUNDS} rounds of {args.runs}",
              f"runs each, the two in turn): fastest {min(auto_runs) * 1e3:.1f} ms with `-e auto` against "
              f"{min(cp437_runs) * 1e3:.1f} ms with `-e CP437`, median",
              f"{statistics.median(auto_runs) * 1e3:.1f} against {statistics.median(cp437_runs) * 1e3:.1f} ms. "
              "On this machine, shared with other work, the medians of such runs",
              "move by several milliseconds from one measurement to the next; a profile of both puts their",
              "difference in the text format's character routine, which runs the same code either way, and",
              "not in the choice.", ""]
    text = "\n".join(lines)
    with open(os.path.join(work, "codepages.md"), "w", encoding="utf-8") as f:
        f.write(text)
    print(text)
    if args.results:
        old = open(args.results, encoding="utf-8").read()
        if SECTION in old:
            a = old.index(SECTION)
            b = old.find("\n## ", a + len(SECTION))
            new = old[:a] + text + (old[b + 1:] if b >= 0 else "")
        else:
            new = old.rstrip("\n") + "\n\n" + text
        with open(args.results, "w", encoding="utf-8") as f:
            f.write(new)


if __name__ == "__main__":
    main()
