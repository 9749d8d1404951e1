"""Random documents of every shape the writer makes (seeded, so a failure can be
made again): their Markdown reads the same in cmark, cmark-gfm and pandoc and
keeps every paragraph's text, their pandoc Markdown the same in pandoc, and
their HTML is clean for tidy."""
import json
import random
import subprocess

import pytest

from conftest import need, run
from layout import report
from test_markdown_readers import loose, paragraphs_of, read, readers

WORDS = ["alpha", "Bravo", "c3", "délà", "x", "(paren)", "*star*", "_under_", "a.b", "1.", "#hash", "<tag>",
         "&amp", "[link](u)", "`tick`", "~tilde~", "^caret^", "back\\slash", "pipe|", ":colon", "%pct",
         "'quote'", '"dq"', "--", "...", "é", "½", "╔═╗", "@at", "$5", "+plus", "-minus", "!bang", "{x}"]
SPECIALS = ["tab", "lineBreak", "pageBreak", "nbSpace", "nbHyphen", "date", "time", "pageNumber"]


def description(seed):
    rnd = random.Random(seed)
    paragraphs = []
    for _ in range(rnd.randint(1, 6)):
        content = []
        for _ in range(rnd.randint(0, 8)):
            if rnd.random() < 0.25:
                content.append({"special": rnd.choice(SPECIALS)})
                continue
            text = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(1, 4)))
            if rnd.random() < 0.2:
                text = " " + text
            if rnd.random() < 0.2:
                text += " "
            run_ = {"text": text}
            for attr in ("bold", "italic", "underline", "strike"):
                if rnd.random() < 0.25:
                    run_[attr] = True
            if rnd.random() < 0.15:
                run_["script"] = rnd.choice(["superscript", "subscript"])
            if rnd.random() < 0.2:
                run_["size"] = rnd.choice([16, 20, 28, 36])
            if rnd.random() < 0.2:
                run_["font"] = rnd.randint(0, 2)
            content.append(run_)
        paragraphs.append({"style": rnd.choice([0, 2, 3]), "content": content})
    return {
        "version": 2, "defaultTab": 720,
        "fonts": [{"name": "Courier", "family": 1}, {"name": "Times Roman", "family": 2}, {"name": "Helvetica", "family": 3}],
        "defaultFont": 1,
        "styles": [{"number": 2, "leftIndent": 720, "firstIndent": 0, "tabs": [
                        {"position": 720, "align": "left"}, {"position": 3600, "align": "right", "leader": "."},
                        {"position": 5040, "align": "centre", "leader": "_"}, {"position": 7200, "align": "decimal"}]},
                   {"number": 3, "align": "justified", "firstIndent": 360}],
        "paragraphs": paragraphs,
    }


SEEDS = range(40)


@pytest.fixture(scope="module")
def documents(jwconvert, jwmake, tmp_path_factory):
    out = tmp_path_factory.mktemp("random")
    docs = []
    for seed in SEEDS:
        desc = out / f"r{seed}.json"
        desc.write_text(json.dumps(description(seed), ensure_ascii=False), encoding="utf-8")
        jw = out / f"r{seed}.jw"
        run(jwmake, desc, "-o", jw)
        files = {}
        for fmt, ext in (("markdown", ".md"), ("pandoc-markdown", ".p.md"), ("html", ".html")):
            files[fmt] = out / f"r{seed}{ext}"
            run(jwconvert, "-t", fmt, "-o", files[fmt], jw)
        docs.append((seed, files, report(jwconvert, jw)))
    return docs


def test_markdown_reads_the_same_everywhere(documents):
    cmds = readers()
    pandoc = need("pandoc", "pandoc")
    cmark = need("cmark", "cmark")
    every = ("b", "i", "u", "s", "sup", "sub")
    for seed, files, doc in documents:
        results = {reader: read(run(*cmd, files["markdown"]).stdout.decode()) for reader, cmd in cmds.items()}
        first = results["cmark"]
        assert loose(t for t, _ in first) == paragraphs_of(doc), f"seed {seed}: {files['markdown'].read_text()}"
        for reader, got in results.items():
            assert got == first, f"seed {seed}, {reader}: {files['markdown'].read_text()}"
        want = read(run(cmark, "--unsafe", files["markdown"]).stdout.decode(), every, nbsp=False)
        got = read(run(pandoc, "-f", "markdown", "-t", "html", files["pandoc-markdown"]).stdout.decode(), every, nbsp=False)
        assert got == want, f"seed {seed}: {files['pandoc-markdown'].read_text()}"


def test_html_is_clean_for_tidy(documents):
    tidy = need("tidy", "tidy")
    for seed, files, _ in documents:
        r = subprocess.run([tidy, "-q", "-e", str(files["html"])], capture_output=True, text=True)
        assert r.returncode == 0 and not r.stderr.strip(), f"seed {seed}: {r.stderr}"


def test_html_keeps_every_paragraphs_text_in_order(documents):
    # The boxes and cells of tabbed text stay in the text's order, so the page reads
    # (and copies) as the document does; zero-width spaces only hold empty boxes.
    for seed, files, doc in documents:
        got = read(files["html"].read_text(encoding="utf-8").replace("&#8203;", ""))
        assert loose(t for t, _ in got) == paragraphs_of(doc), f"seed {seed}"
