"""jwconvert's Markdown in the readers people use: cmark (CommonMark), cmark-gfm
(GFM, as GitHub renders it, in its default safe mode) and pandoc all read
-t markdown to the same paragraphs and emphasis, with every paragraph's text
(no raw HTML block swallows any); pandoc reads -t pandoc-markdown to the same,
and its underline, strike, super- and subscripts reach DOCX."""
import html.parser
import re

import pytest

from conftest import ROOT, need, need_module, run
from layout import report

SHAPES = ROOT / "tests" / "py" / "shapes.json"
SPECIAL_TEXT = {"tab": "\u2003\u2003", "linebreak": " ", "nbspace": "\u00a0", "nbhyphen": "\u2011",
                "date": "[Date]", "time": "[Time]", "pagenumber": "[Page]"}


def norm(text):
    """Runs of white space as one space (a tab is two em spaces in Markdown)."""
    return re.sub(r"[ \t\n\u2003]+", " ", text).strip(" ")


def loose(texts):
    """Texts with no-break spaces as spaces and no empty ones: what a paragraph's text
    is compared by against the report (a line break that ends a paragraph leaves a
    line with a no-break space)."""
    out = [norm(t.replace("\u00a0", " ")) for t in texts]
    return [t for t in out if t]


class Blocks(html.parser.HTMLParser):
    """Each paragraph's text and the text of each kind of mark in it; marks of one
    kind side by side count as one, as pandoc joins them."""
    MARKS = {"strong": "b", "em": "i", "u": "u", "del": "s", "s": "s", "sup": "sup", "sub": "sub"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.paragraphs, self.cur, self.open = [], None, []

    def handle_starttag(self, tag, attrs):
        if tag == "p":
            self.cur = {"text": "", "spans": []}
        elif tag in self.MARKS and self.cur is not None:
            self.open.append((self.MARKS[tag], len(self.cur["text"])))
        elif tag == "br" and self.cur is not None:
            self.handle_data("\n")

    def handle_endtag(self, tag):
        if tag == "p" and self.cur is not None:
            text, spans = self.cur["text"], []
            for kind, start, end in sorted(self.cur["spans"], key=lambda s: (s[0], s[1])):
                if spans and spans[-1][0] == kind and spans[-1][2] >= start:
                    spans[-1][2] = max(spans[-1][2], end)
                else:
                    spans.append([kind, start, end])
            self.paragraphs.append({"text": norm(text), "marks": [(k, norm(text[a:b])) for k, a, b in spans]})
            self.cur = None
        elif tag in self.MARKS and self.open and self.cur is not None:
            kind, start = self.open.pop()
            self.cur["spans"].append((kind, start, len(self.cur["text"])))

    def handle_data(self, data):
        if self.cur is not None:
            self.cur["text"] += data


def read(html_text, marks=("b", "i"), nbsp=True):
    """Paragraphs and marks; nbsp=False reads no-break spaces as spaces (pandoc's
    super- and subscripts hold a space only as a no-break one)."""
    b = Blocks()
    b.feed(html_text if nbsp else html_text.replace("\u00a0", " ").replace("&nbsp;", " "))
    return [(p["text"], sorted(m for m in p["marks"] if m[0] in marks)) for p in b.paragraphs]


def paragraphs_of(doc):
    """The text of each paragraph from the JSON report; a page break starts a new one."""
    out = []
    for p in doc["paragraphs"]:
        text = ""
        for r in p["runs"]:
            if r.get("special") == "pagebreak":
                out.append(text)
                text = ""
            else:
                text += r.get("text", SPECIAL_TEXT.get(r.get("special"), ""))
        out.append(text)
    return loose(out)


@pytest.fixture(scope="module")
def documents(jwconvert, jwmake, sample, tmp_path_factory):
    out = tmp_path_factory.mktemp("md")
    shapes = out / "shapes.jw"
    run(jwmake, SHAPES, "-o", shapes)
    docs = {}
    for name, jw in (("sample", sample), ("shapes", shapes)):
        md, pmd = out / f"{name}.md", out / f"{name}.pandoc.md"
        run(jwconvert, "-t", "markdown", "-o", md, jw)
        run(jwconvert, "-t", "pandoc-markdown", "-o", pmd, jw)
        docs[name] = (md, pmd, report(jwconvert, jw))
    return docs


def readers():
    cmark, gfm, pandoc = need("cmark", "cmark"), need("cmark-gfm", "cmark-gfm"), need("pandoc", "pandoc")
    return {"cmark": [cmark], "cmark-gfm": [gfm, "-e", "strikethrough"],
            "pandoc commonmark": [pandoc, "-f", "commonmark", "-t", "html"],
            "pandoc gfm": [pandoc, "-f", "gfm", "-t", "html"]}


@pytest.mark.parametrize("name", ["sample", "shapes"])
def test_commonmark_readers_read_the_same_paragraphs_and_emphasis(documents, name):
    md, _, doc = documents[name]
    want_text = paragraphs_of(doc)
    results = {reader: read(run(*cmd, md).stdout.decode()) for reader, cmd in readers().items()}
    first = results["cmark"]
    assert loose(t for t, _ in first) == want_text  # every paragraph, whole, nothing swallowed
    assert any(marks for _, marks in first)
    for reader, got in results.items():
        assert got == first, reader


@pytest.mark.parametrize("name", ["sample", "shapes"])
def test_pandoc_markdown_reads_the_same_in_pandoc(documents, name):
    md, pmd, _ = documents[name]
    pandoc, cmark = need("pandoc", "pandoc"), need("cmark", "cmark")
    every = ("b", "i", "u", "s", "sup", "sub")
    # cmark with raw HTML shown is what -t markdown means, marks and all.
    want = read(run(cmark, "--unsafe", md).stdout.decode(), every, nbsp=False)
    got = read(run(pandoc, "-f", "markdown", "-t", "html", pmd).stdout.decode(), every, nbsp=False)
    assert got == want
    assert {k for _, marks in got for k, _ in marks} == set(every)


def test_underline_strike_and_scripts_reach_docx(documents, tmp_path):
    pandoc = need("pandoc", "pandoc")
    docx = need_module("docx", "python3-docx")
    _, pmd, _ = documents["sample"]
    out = tmp_path / "sample.docx"
    run(pandoc, "-f", "markdown", "-o", out, pmd)
    runs = {r.text: r for p in docx.Document(str(out)).paragraphs for r in p.runs}
    assert runs["underlined"].underline
    assert runs["struck out"].font.strike
    assert runs["st"].font.superscript and runs["2"].font.subscript
    assert runs["great"].bold and runs["catalogued"].italic


# What Markdown can carry of a layout: emphasis beside no-break spaces, runs of spaces
# and line-drawing boxes, tabs as a gap, the empty paragraphs of a signature block.
KEPT = {"paragraphs": [
    {"content": ["Total: ", {"text": "100\u00a0", "bold": True}, "km."]},
    {"content": [{"text": "bold", "bold": True}, {"special": "nbSpace", "bold": True}, "next"]},
    {"content": [{"text": "\u00a0note", "italic": True}]},
    {"content": ["Price ", {"text": "£\u00a05", "italic": True}, ", ", {"text": "(see below)", "bold": True}]},
    {"content": [{"text": "\"Quoted.\" ", "italic": True}, "after"]},
    {"content": ["x|   |x ╔══╗  ╚══╝"]},
    {"content": ["Name:", {"special": "tab"}, "Smith"]},
    {"content": ["Yours sincerely,"]}, {"content": []}, {"content": []}, {"content": ["J. Okafor"]}]}


@pytest.mark.parametrize("fmt", ["markdown", "pandoc-markdown"])
def test_readers_keep_what_markdown_can_carry(jwconvert, jwmake, tmp_path, fmt):
    import json
    desc = tmp_path / "kept.json"
    desc.write_text(json.dumps(KEPT))
    jw = tmp_path / "kept.jw"
    run(jwmake, desc, "-o", jw)
    md = tmp_path / "kept.md"
    run(jwconvert, "-e", "CP437", "-t", fmt, "-o", md, jw)
    pandoc = need("pandoc", "pandoc")
    cmds = readers() if fmt == "markdown" else {"pandoc": [pandoc, "-f", "markdown", "-t", "html"]}
    for reader, cmd in cmds.items():
        out = run(*cmd, md).stdout.decode()
        b = Blocks()
        b.feed(out)
        texts = [p["text"] for p in b.paragraphs]
        marks = [m for p in b.paragraphs for m in p["marks"]]
        assert "*" not in "".join(texts), (reader, texts)  # no delimiter shows as text
        assert ("b", "100") in marks and ("b", "bold") in marks and ("i", "note") in marks, (reader, marks)
        # Punctuation that opens an emphasised run after a space keeps its emphasis.
        assert ("i", "£\u00a05") in marks and ("b", "(see below") in marks, (reader, marks)
        assert ("i", '"Quoted."') in marks, (reader, marks)
        # Spaces keep their number (no-break spaces after the first), tabs a gap of two em spaces.
        assert "x|\u00a0\u00a0\u00a0|x ╔══╗\u00a0\u00a0╚══╝" in [t.replace(" \u00a0", "\u00a0\u00a0") for t in texts]
        assert "Name:\u2003\u2003Smith" in out, (reader, out)
        # The two empty paragraphs between the closing and the name are kept.
        at = texts.index("Yours sincerely,")
        assert texts[at + 3] == "J. Okafor" and not texts[at + 1].strip() and not texts[at + 2].strip(), (reader, texts)


def test_page_breaks_reach_docx_through_pandoc(jwconvert, jwmake, tmp_path):
    """pandoc drops raw HTML on the way to DOCX: pandoc Markdown's page break is a raw
    block for each format with pages, and DOCX gets a page break before "Page two"."""
    import json
    pandoc = need("pandoc", "pandoc")
    docx = need_module("docx", "python3-docx")
    desc = tmp_path / "pb.json"
    desc.write_text(json.dumps({"paragraphs": [{"content": ["Page one.", {"special": "pageBreak"}, "Page two."]}]}))
    run(jwmake, desc, "-o", tmp_path / "pb.jw")
    run(jwconvert, "-t", "pandoc-markdown", "-o", tmp_path / "pb.md", tmp_path / "pb.jw")
    run(pandoc, "-f", "markdown", "-o", tmp_path / "pb.docx", tmp_path / "pb.md")
    body = docx.Document(str(tmp_path / "pb.docx")).element.body
    order = [("break" if el.tag.endswith("}br") else el.text) for el in body.iter()
             if el.tag.endswith("}br") or (el.tag.endswith("}t") and el.text.startswith("Page"))]
    assert order == ["Page one.", "break", "Page two."], order
