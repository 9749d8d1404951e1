"""A table of layouts that every format must show alike in its client, and the
checks on the words a client lays out (Chromium's DOM or print, LibreOffice's
PDF through pdftotext -bbox).

Each layout is a document description for jwmake. A client's result is a list
of words with their boxes, in points from the page's left edge (x) and top (y).
Where a tabbed piece of text should be is worked out from the document's own
report (indents, stops) and the client's own widths of the text before each tab:
a tab goes to the first stop past the end of that text, and in a hanging first
line the left indent is a stop as well when no stop stands there. Texts are
unique words so that each can be found by name."""
import json
import re

from conftest import run
from office_read import stops_of

INCH = 1440
LIST = {"number": 2, "tabs": [{"position": 720, "align": "right"}, {"position": 1080, "align": "left"}]}
HANGING_LIST = {"number": 3, "leftIndent": 1080, "firstIndent": 0, "tabs": LIST["tabs"]}
LONG = ("this item runs on well past the right margin of the page so that it must wrap onto a "
        "second line and then onto a third one as long items of numbered lists always do in minutes")


def tab():
    return {"special": "tab"}


def para(style, *content, **kw):
    return {"style": style, "content": list(content), **kw} if style else {"content": list(content), **kw}


def stop(position, align="left", leader=None):
    s = {"position": position, "align": align}
    if leader:
        s["leader"] = leader
    return s


# Name -> description. Every piece of tabbed text is one unique word, or starts with one.
LAYOUTS = {
    # Numbered lists: a right stop for the number, a left stop for the text.
    "list-one-line": {"styles": [LIST], "paragraphs": [
        para(2, tab(), "9.", tab(), "Ninth"), para(2, tab(), "10.", tab(), "Tenth")]},
    "list-many-lines": {"styles": [LIST, HANGING_LIST], "paragraphs": [
        para(2, tab(), "1.", tab(), "Wrapping " + LONG),
        para(3, tab(), "2.", tab(), "Hanging " + LONG)]},
    # Hanging indents: with no stop before the indent (the indent is a stop), with
    # the filter's half-inch stops before it, and hanging into the left margin.
    "hanging": {"styles": [
        {"number": 2, "leftIndent": 2160, "firstIndent": 0, "tabs": [stop(4320)]},
        {"number": 3, "leftIndent": 2160, "firstIndent": 0},
        {"number": 4, "leftIndent": 0, "firstIndent": -720, "tabs": [stop(0)]},
        {"number": 5, "leftIndent": 1440, "firstIndent": 720, "tabs": [stop(1440, "right"), stop(2880)]}],
        "paragraphs": [
            para(2, "Alpha", tab(), "Indentstop", tab(), "Laterstop"),
            para(3, "Beta", tab(), "Halfinch"),
            para(4, "NOTE", tab(), "Marginhang"),
            para(5, tab(), "R1", tab(), "Afterright")]},
    # Forms: labels shorter than, about as wide as and wider than their stop.
    "form": {"styles": [{"number": 2, "tabs": [stop(1440), stop(4320, "left", "_")]}], "paragraphs": [
        para(0, "To:", tab(), "Shortlabel"),
        para(0, "Subject:", tab(), "Widerlabel"),
        para(0, "Reference number:", tab(), "Muchwider", tab(), "Nextcolumn"),
        para(2, "Name:", tab(), "Field1", tab(), "Blank1"),
        para(2, "Address of the sender:", tab(), "Field2")]},
    # Every kind of stop, with and without leaders, in left and justified paragraphs.
    "stops": {"styles": [
        {"number": 2, "tabs": [stop(1440), stop(3600, "right"), stop(5400, "centre"), stop(7920, "decimal")]},
        {"number": 4, "align": "justified",
         "tabs": [stop(1440), stop(3600, "right"), stop(5400, "centre"), stop(7920, "decimal")]},
        {"number": 3, "tabs": [stop(1440, "left", "."), stop(3600, "right", "."), stop(5400, "centre", "_"),
                               stop(7920, "decimal", ".")]}],
        "paragraphs": [
            para(2, "Lefta", tab(), "Leftb", tab(), "Rightc", tab(), "Centred", tab(), "123.45"),
            para(4, "Justa", tab(), "Justb", tab(), "Justc", tab(), "Justd", tab(), "6.7"),
            para(3, "Dota", tab(), "Dotb", tab(), "Dotc", tab(), "Dotd", tab(), "89.01")]},
    # Tabs past the right margin (after "11" the last stop before it leaves room for
    # "12" only on the next line), and a tab after text that wrapped.
    "columns": {"paragraphs": [
        para(0, "Columns:", *[x for i in range(1, 15) for x in (tab(), str(i))]),
        para(0, "Wrapped " + LONG[:110] + " where", tab(), "Aftertab " + LONG[:80])]},
    # Line pitch: small text, scripts and mixed fonts in 12 pt lines; a heading larger
    # than its line between two lines of 12 pt.
    "pitch": {"fonts": [{"name": "Times Roman", "family": 2}, {"name": "Courier", "family": 1}], "paragraphs": [
        {"content": [{"text": "Small1", "size": 16}, {"special": "lineBreak"}, {"text": "Small2", "size": 16},
                     {"special": "lineBreak"}, {"text": "Small3", "size": 16}]},
        {"content": ["Mixed1", {"special": "lineBreak"}, "H", {"text": "2", "script": "subscript"}, "O",
                     {"special": "lineBreak"}, "Mixed3", {"special": "lineBreak"}, "Times ",
                     {"text": "Courier", "font": 1}, {"special": "lineBreak"}, "Mixed5"]},
        para(0, "Above"), {"content": [{"text": "Heading", "size": 72}]}, para(0, "Below")]},
    # Blanks to fill in: an underlined run of spaces, a space between runs of other formats.
    "blanks": {"paragraphs": [
        {"content": ["Signature:", {"text": "          ", "underline": True}, "."]},
        {"content": [{"text": "old", "strike": True}, " ", {"text": "new", "underline": True}]}]},
    # Runs of spaces and a line-drawing box in a fixed-pitch font keep one cell a space.
    "spaces": {"fonts": [{"name": "Courier", "family": 1}], "paragraphs": [
        para(0, "x|   |x"), para(0, "y┌──┐ ┌┐y"), para(0, "z|    |z")]},
    # Page breaks inside and at the end of a paragraph: the next text starts the new page's first line.
    "breaks": {"paragraphs": [
        {"content": ["Pageone", {"special": "pageBreak"}, "Pagetwo"]},
        {"content": ["Endsbreak", {"special": "pageBreak"}]}, para(0, "Pagethree")]},
    # The symbol font's bytes show Greek letters and signs, not the code page's characters.
    "symbol": {"fonts": [{"name": "Times Roman", "family": 2}, {"name": "Symbol", "family": 0}], "paragraphs": [
        {"content": ["Greek: ", {"text": "abgd p S W ú", "font": 1}, " Latin abgd"]}]},
    # Extremes: line spacing 0 (a least height of nothing: the text's own), and a word
    # larger than the page, which every format shows at 200 pt so that it prints whole.
    "extremes": {"styles": [{"number": 2, "lineSpacing": 0}], "paragraphs": [
        para(2, "Nospacing " + " ".join(["lines"] * 40) + " Lastline"),
        {"content": [{"text": "Huge", "size": 13107}]}, para(0, "Afterhuge")]},
    # Centred and right-aligned paragraphs with stops: no tab rule of their own, but
    # every client must put the words where the office formats do (test_layouts_agree.py).
    "aligned": {"styles": [
        {"number": 2, "align": "centre", "tabs": [stop(2880), stop(5760, "right")]},
        {"number": 3, "align": "right", "tabs": [stop(2880), stop(5760, "right")]}],
        "paragraphs": [para(2, "Centa", tab(), "Centb", tab(), "Centc"),
                       para(3, "Righta", tab(), "Rightb", tab(), "Rightc"),
                       para(2, "Centred line without tabs"), para(3, "Flush right line without tabs")]},
}

# The layouts with tabs whose pieces the tab rule places (left and justified paragraphs).
TABBED = sorted(n for n, d in LAYOUTS.items() if "tab" in json.dumps(d) and n != "aligned")

# Page sizes: the description's page width -> the page (width, height) in points.
PAGES = {
    "portrait": (12240, (612, 792)),
    "letter-landscape": (15840, (792, 612)),
    "legal-landscape": (20160, (1008, 612)),
    "ledger-landscape": (24480, (1224, 792)),
}


def page_layout(width):
    return {"pageWidth": width, "leftMargin": INCH, "rightMargin": INCH, "paragraphs": [
        para(0, "Pagestart", tab(), "Onestop"),
        para(0, "Runs " + " ".join(["across"] * 60) + " Pageend")]}


def make(jwmake, out, layouts=None):
    """Each layout (and each page) written with jwmake into out: {name: path of the .jw}."""
    docs = {}
    table = dict(LAYOUTS if layouts is None else layouts)
    if layouts is None:
        table.update({f"page-{k}": page_layout(w) for k, (w, _) in PAGES.items()})
    for name, desc in table.items():
        src = out / f"{name}.json"
        src.write_text(json.dumps(desc))
        run(jwmake, src, "-o", out / f"{name}.jw")
        docs[name] = out / f"{name}.jw"
    return docs


def report(jwconvert, doc):
    return json.loads(run(jwconvert, "-t", "json", doc).stdout)


def pdf_words(pdf):
    """[{text, page, x0, x1, y}] of a PDF by pdftotext -bbox; leader dots and rules left out."""
    import html
    out = run("pdftotext", "-bbox", pdf, "-").stdout.decode()
    words, page = [], -1
    for line in out.splitlines():
        if "<page " in line:
            page += 1
        m = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>', line)
        if m:
            text = html.unescape(m.group(5)).strip("\u200b\u2060")
            words.append({"text": text, "page": page, "x0": float(m.group(1)), "x1": float(m.group(3)),
                          "y": float(m.group(2)), "h": float(m.group(4)) - float(m.group(2))})
    return words


def joined(words):
    """Words of separate elements that touch on a line joined into one, as a reader sees them."""
    out = []
    for w in words:
        last = out[-1] if out else None
        if last and last["page"] == w["page"] and abs(last["y"] - w["y"]) < 1 and abs(last["x1"] - w["x0"]) < 0.3:
            out[-1] = {**last, "text": last["text"] + w["text"], "x1": w["x1"]}
        else:
            out.append(dict(w))
    return out


def leader_words(words):
    return [w for w in words if re.fullmatch(r"[._]{3,}", w["text"])]


def find(words, text):
    """The word text (or a word that starts with text followed by leader characters)."""
    got = [w for w in words if w["text"] == text or re.fullmatch(re.escape(text) + r"[._]*", w["text"])
           or re.fullmatch(r"[._]*" + re.escape(text), w["text"])]
    assert len(got) == 1, f"{text!r}: {len(got)} words of that name in {[w['text'] for w in words][:60]}"
    return got[0]


def tabbed_pieces(paragraph):
    """[(text before the tab or None, first word after it, whole text after it)] of a paragraph's first line."""
    pieces, before, current = [], None, None
    for run_ in paragraph["runs"] + [{"special": "linebreak"}]:
        special = run_.get("special")
        if special in ("tab", "linebreak", "pagebreak"):
            if current is not None:
                pieces.append(current)
                before = current[2]
            if special != "tab":
                break
            current = [before, None, ""]
        elif current is not None and "text" in run_:
            current[2] += run_["text"]
        elif "text" in run_:
            before = (before or "") + run_["text"]
    return [(b, t.split()[0] if t.split() else None, t) for b, _, t in pieces]


def merged_with_leader(words, text):
    """Whether text is only part of a word that runs into a leader's characters (LibreOffice
    draws leaders as characters, which pdftotext joins with the words beside them)."""
    return any(re.search(r"[._]{3,}", w["text"]) and text in re.split(r"[._]{3,}", w["text"]) for w in words)


def check_tabs(words, doc, margin, tolerance):
    """Asserts every piece of tabbed text lands at the stop the rule gives; the number checked.
    A piece joined to a leader in the client's words is passed over (its pen with it)."""
    checked = 0

    def locate(words, text):
        if merged_with_leader(words, text):
            raise LookupError(text)
        return find(words, text)

    for p in doc["paragraphs"]:
        stops = stops_of(p)
        pen = reached = p["indents"]["first"] / 20 + margin
        for before, first, text in tabbed_pieces(p):
            try:
                if before and before.split():
                    pen = locate(words, before.split()[-1])["x1"]
                locate(words, first)
            except LookupError:
                continue
            # Past the text before the tab, and past the stop the tab before reached.
            pen = max(pen, reached)
            at = next((s for s in stops if s["position"] / 20 + margin > pen + 0.5), None)
            if at is None:  # past the last stop: every half inch on
                at = {"position": (int((pen - margin) * 20) // 720 + 1) * 720, "align": "left"}
            want = at["position"] / 20 + margin
            if want >= doc["margins"]["rightEdge"] / 20:
                break  # past the right margin the rest of the line wraps
            word = locate(words, first)
            if at["align"] == "left":
                x = word["x0"]
            elif at["align"] == "right":
                x = locate(words, text.split()[-1])["x1"]
            elif at["align"] == "center":
                x = (word["x0"] + locate(words, text.split()[-1])["x1"]) / 2
            else:
                point = text.index(at["decimal"])
                x = word["x0"] + (word["x1"] - word["x0"]) * point / len(text)
            slack = 2 * tolerance if at["align"] == "decimal" else tolerance
            assert abs(x - want) <= slack, f"{text!r} at a {at['align']} stop: x={x:.1f}, stop at {want:.1f}"
            pen = want if at["align"] != "left" else word["x1"]
            reached = want
            checked += 1
    return checked


def check_spaces(words):
    """Each run of spaces is as many cells of the fixed-pitch font as it has spaces."""
    got = {w["text"]: w for w in words}
    cell = (got["x|"]["x1"] - got["x|"]["x0"]) / 2
    for first, second, cells in (("x|", "|x", 5), ("y┌──┐", "┌┐y", 6), ("z|", "|z", 6)):
        assert abs(got[second]["x0"] - got[first]["x0"] - cells * cell) <= 1.0, (first, second, got[first], got[second])


def check_breaks(words):
    """Text after a page break starts the new page at its first line."""
    tops = {w["text"]: (w["page"], w["y"]) for w in words}
    assert [tops[t][0] for t in ("Pageone", "Pagetwo", "Endsbreak", "Pagethree")] == [0, 1, 1, 2], tops
    assert abs(tops["Pagetwo"][1] - tops["Pageone"][1]) <= 1 and abs(tops["Pagethree"][1] - tops["Pageone"][1]) <= 1, tops


def check_symbol(words):
    """Symbol-font text is the characters the font shows (CP437 0xA3 is its "less or equal")."""
    texts = [w["text"] for w in words]
    assert all(t in texts for t in ("αβγδ", "π", "Σ", "Ω", "≤", "abgd")), texts


def line_tops(words, names):
    return [next(w["y"] for w in words if w["text"] == n) for n in names]


def check_pitch(words):
    """Lines of 12 pt keep an even pitch with small text, scripts and other fonts in
    them, and a heading larger than its line pushes the lines apart instead of overlapping."""
    small = line_tops(words, ["Small1", "Small2", "Small3"])
    assert [round(b - a) for a, b in zip(small, small[1:])] == [12, 12], small
    mixed = line_tops(words, ["Mixed1", "H", "Mixed3", "Times", "Mixed5"])
    steps = [b - a for a, b in zip(mixed, mixed[1:])]
    assert max(steps) - min(steps) <= 1.5 and 12 <= min(steps) <= 15, steps
    above, heading, below = line_tops(words, ["Above", "Heading", "Below"])
    assert above + 12 <= heading and heading + 30 <= below, (above, heading, below)
    return steps
