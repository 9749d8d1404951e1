"""jwconvert's HTML in Chromium (headless, through WebDriver): tabbed text lands
at its stops within 2 px at 96 dpi, leaders fill their gaps, fields keep their
run's font, and printed to PDF the page breaks start new pages."""
import base64
import re
import subprocess

import pytest

from conftest import ROOT, need, run
from layout import report, tabbed_pieces
from layouts import (LAYOUTS, PAGES, TABBED, check_breaks, check_pitch, check_spaces, check_symbol, check_tabs, joined,
                     leader_words, make, pdf_words)

TOLERANCE = 2.0  # px
SHAPES = ROOT / "tests" / "py" / "shapes.json"


@pytest.fixture(scope="module")
def browser(chromium):
    return chromium(window=(1000, 1200))


@pytest.fixture(scope="module")
def documents(jwconvert, jwmake, sample, tmp_path_factory):
    """The sample and the document of every shape, each as (.jw, .html, JSON report)."""
    out = tmp_path_factory.mktemp("html")
    shapes = out / "shapes.jw"
    run(jwmake, SHAPES, "-o", shapes)
    docs = {}
    for name, jw in (("sample", sample), ("shapes", shapes)):
        html = out / f"{name}.html"
        run(jwconvert, "-t", "html", "-o", html, jw)
        docs[name] = (jw, html, report(jwconvert, jw))
    return docs


# The rectangle of each text node's visible characters (tabs and zero-width spaces left out).
TEXT_BOXES = """
const out = [];
const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walk.nextNode()) {
  const n = walk.currentNode, t = n.textContent;
  const m = t.match(/[^\\s\\u200b]/);
  if (!m) continue;
  let end = t.length; while (end > 0 && /[\\s\\u200b]/.test(t[end - 1])) end--;
  const r = document.createRange(); r.setStart(n, m.index); r.setEnd(n, end);
  const b = r.getBoundingClientRect();
  out.push({text: t.slice(m.index, end), left: b.left, right: b.right, top: b.top,
            font: getComputedStyle(n.parentElement).fontFamily,
            size: getComputedStyle(n.parentElement).fontSize,
            field: !!n.parentElement.closest('.field')});
}
const body = document.body, cs = getComputedStyle(body);
return {boxes: out, margin: body.getBoundingClientRect().left + parseFloat(cs.paddingLeft)};
"""


def stop_x(margin, twips):
    return margin + twips / 15.0  # 1440 twips an inch, 96 px an inch


def piece_x(boxes, stop, text):
    """Where a piece of tabbed text sits by its stop's rule: its start, end, centre or decimal character."""
    kind = stop["align"]
    if kind == "decimal" and stop["decimal"] in text:
        frac = text[text.index(stop["decimal"]):]
        return boxes[frac]["left"]
    b = boxes[text]
    return {"left": b["left"], "right": b["right"], "center": (b["left"] + b["right"]) / 2,
            "decimal": b["right"]}[kind]


@pytest.mark.parametrize("name", ["sample", "shapes"])
def test_tabbed_text_lands_at_its_stops(browser, documents, name):
    _, html, doc = documents[name]
    browser.get(html.as_uri())
    got = browser.execute_script(TEXT_BOXES)
    boxes = {b["text"]: b for b in got["boxes"]}
    checked = 0
    for p in doc["paragraphs"]:
        for stop, text, _ in tabbed_pieces(p):
            text = text.strip()
            want = stop_x(got["margin"], stop["position"])
            x = piece_x(boxes, stop, text)
            assert abs(x - want) <= TOLERANCE, f"{text!r} at a {stop['align']} stop: x={x:.1f}, stop at {want:.1f}"
            checked += 1
    assert checked >= 8


# Every word's box, in points from the page's left edge and the body's top, and the
# elements that draw leaders, with the gap each covers.
WORDS = """
const margin = arguments[0];
const body = document.body, cs = getComputedStyle(body);
const left = body.getBoundingClientRect().left + parseFloat(cs.paddingLeft);
const top = body.getBoundingClientRect().top;
const pt = x => (x - left) * 0.75 + margin;
const words = [];
const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walk.nextNode()) {
  const n = walk.currentNode, t = n.textContent, re = /[^\\s\u200b\u2060]+/g;
  let m;
  while ((m = re.exec(t))) {
    const r = document.createRange(); r.setStart(n, m.index); r.setEnd(n, m.index + m[0].length);
    const b = r.getBoundingClientRect();
    words.push({text: m[0], page: 0, x0: pt(b.left), x1: pt(b.right), y: (b.top - top) * 0.75});
  }
}
const leaders = [...document.querySelectorAll('.t.dot, .t.line')].map(e => {
  const b = e.getBoundingClientRect(), s = getComputedStyle(e);
  return {x0: pt(b.left), x1: pt(b.right), image: s.backgroundImage, kind: e.classList.contains('dot') ? '.' : '_'};
});
const boxes = [...document.querySelectorAll('.b > span')].map(e => getComputedStyle(e).backgroundColor);
return {words: words, leaders: leaders, boxes: boxes};
"""


def print_pdf(browser, path):
    data = browser.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"]
    path.write_bytes(base64.b64decode(data))
    return path


@pytest.fixture(scope="module")
def layouts(jwconvert, jwmake, browser, tmp_path_factory):
    """Each layout of the table as HTML, laid out on screen and printed: {name: (report, screen, print, pdf)}."""
    need("pdftotext", "poppler-utils")
    out = tmp_path_factory.mktemp("layouts")
    got = {}
    for name, jw in make(jwmake, out).items():
        html = out / f"{name}.html"
        run(jwconvert, "-e", "CP437", "-t", "html", "-o", html, jw)
        doc = report(jwconvert, jw)
        browser.get(html.as_uri())
        screen = browser.execute_script(WORDS, doc["margins"]["left"] / 20)
        screen["words"] = joined(screen["words"])
        pdf = print_pdf(browser, out / f"{name}.pdf")
        got[name] = (doc, screen, pdf_words(pdf), pdf)
    return got


@pytest.mark.parametrize("name", TABBED)
@pytest.mark.parametrize("where", ["screen", "print"])
def test_layouts_tab_to_their_stops(layouts, name, where):
    doc, screen, printed, _ = layouts[name]
    words = screen["words"] if where == "screen" else printed
    assert check_tabs(words, doc, doc["margins"]["left"] / 20, TOLERANCE * 0.75) > 0


@pytest.mark.parametrize("name", sorted(LAYOUTS) + [f"page-{k}" for k in PAGES])
def test_printed_layouts_keep_every_word_inside_the_text_area(layouts, name):
    """Long text wraps inside the margins, in print nothing is shrunk or cut, and no
    leader is text of the page (a search finds the words, not dots)."""
    doc, _, printed, pdf = layouts[name]
    want = [w for p in doc["paragraphs"] for r in p["runs"] if "text" in r for w in r["text"].split()]
    assert [w["text"] for w in printed if w["text"]] == want or sorted(w["text"] for w in printed) == sorted(want)
    assert not leader_words(printed)
    left, right = doc["margins"]["left"] / 20, doc["margins"]["rightEdge"] / 20
    hang = min(min(p["indents"]["first"], p["indents"]["left"]) for p in doc["paragraphs"]) / 20
    for w in printed:
        assert left + hang - 1 <= w["x0"] and w["x1"] <= right + 1, f"{w['text']!r} outside the text: {w}"
    lines = {round(w["y"]) for w in printed if w["text"] in ("Wrapping", "Hanging", "Runs")}
    ends = {round(w["y"]) for w in printed if w["text"] in ("minutes", "Pageend")}
    assert not lines & ends, "long text did not wrap"


@pytest.mark.parametrize("page", sorted(PAGES))
def test_printed_page_has_the_documents_size(layouts, page):
    _, _, _, pdf = layouts[f"page-{page}"]
    width, height = PAGES[page][1]
    info = run("pdfinfo", pdf).stdout.decode()
    assert f"Page size:       {width} x {height} pts" in info, info


def test_wrapped_lines_start_at_the_left_indent(layouts):
    doc, screen, _, _ = layouts["list-many-lines"]
    words = screen["words"]
    margin = doc["margins"]["left"] / 20
    for first, indent in (("Wrapping", 0), ("Hanging", 1080)):
        start = next(i for i, w in enumerate(words) if w["text"] == first)
        row = words[start]["y"]
        after = [w for w in words[start:start + 60] if w["y"] > row + 1]
        assert after and abs(min(w["x0"] for w in after) - (margin + indent / 20)) <= 1.5, (first, after[:3])


def test_leaders_are_drawn_across_their_gap_and_are_no_text(layouts):
    """Each leader is its tab's background, from the text before it to its stop; text
    that overflows a right, centre or decimal box onto it is painted over it on white."""
    doc, screen, _, _ = layouts["stops"]
    leaders = screen["leaders"]
    assert [l["kind"] for l in leaders] == [".", ".", "_", "."]
    words = {w["text"]: w for w in screen["words"]}
    stops = doc["paragraphs"][2]["tabs"]
    margin = doc["margins"]["left"] / 20
    for leader, before, s in zip(leaders, ("Dota", "Dotb", "Dotc", "Dotd"), stops):
        assert leader["image"].startswith(("radial-gradient", "linear-gradient")), leader
        assert words[before]["x1"] - 15 <= leader["x0"] <= words[before]["x1"] + 1.5, (leader, before)
        assert abs(leader["x1"] - (margin + s["position"] / 20)) <= 1.5, leader
    assert screen["boxes"] and set(screen["boxes"]) == {"rgb(255, 255, 255)"}


@pytest.mark.parametrize("where", ["screen", "print"])
@pytest.mark.parametrize("check", ["pitch", "spaces", "symbol"])
def test_lines_and_spaces(layouts, check, where):
    """Lines keep their pitch and grow only for larger text; runs of spaces keep their cells."""
    _, screen, printed, _ = layouts[check]
    words = joined(screen["words"]) if where == "screen" else printed
    {"pitch": check_pitch, "spaces": check_spaces, "symbol": check_symbol}[check](words)


def test_printed_page_breaks_start_the_next_page_at_its_first_line(layouts):
    check_breaks(layouts["breaks"][2])


def test_blanks_survive_tidy(layouts, tmp_path_factory):
    """An underlined blank and a space between runs are no-break spaces: tidy keeps them."""
    tidy = need("tidy", "tidy")
    html = next(p for p in tmp_path_factory.getbasetemp().glob("layouts*/blanks.html"))
    r = subprocess.run([tidy, "-q", str(html)], capture_output=True, text=True)
    assert not r.stderr.strip(), r.stderr
    text = re.sub(r"\s+", " ", r.stdout)
    assert "<u>" + "&nbsp;" * 10 + "</u>" in text and re.search(r"<s>old</s></span> ?<span[^>]*>&nbsp;</span>", text), text


def test_fields_carry_their_runs_font(browser, documents):
    _, html, _ = documents["sample"]
    browser.get(html.as_uri())
    boxes = browser.execute_script(TEXT_BOXES)["boxes"]
    fields = {b["text"]: b for b in boxes if b["field"]}
    assert set(fields) == {"[Date]", "[Time]", "[Page]"}
    date_run = next(b for b in boxes if b["text"].startswith("Date:"))
    assert fields["[Date]"]["font"] == date_run["font"] and fields["[Date]"]["size"] == date_run["size"]
    assert fields["[Date]"]["font"].startswith('"Times Roman", "Liberation Serif", serif')
    page_run = next(b for b in boxes if b["text"] == "page")
    assert fields["[Page]"]["font"] == page_run["font"] and "sans-serif" in page_run["font"]


def test_fonts_get_a_stand_in_and_a_generic_family(browser, documents):
    _, html, _ = documents["shapes"]
    browser.get(html.as_uri())
    fonts = {b["text"]: b["font"] for b in browser.execute_script(TEXT_BOXES)["boxes"]}
    assert fonts["123"].endswith("monospace")          # Courier (before the decimal stop's point)
    assert fonts["Alpha"].endswith(", serif")          # Times Roman
    assert fonts["Lead"].endswith("sans-serif")        # Helvetica
    assert fonts["┌─┐│└┘"] == '"Line Draw", "DejaVu Sans Mono", monospace'
    assert fonts["Dutch"].endswith(", serif")          # named like a serif, family code 0


@pytest.mark.parametrize("name,pages", [("sample", 2), ("shapes", 2)])
def test_page_breaks_start_printed_pages_and_add_no_line_on_screen(browser, documents, name, pages, tmp_path):
    need("pdfinfo", "poppler-utils")
    _, html, _ = documents[name]
    browser.get(html.as_uri())
    heights = browser.execute_script("return [...document.querySelectorAll('hr.pb')].map(e => e.getBoundingClientRect().height)")
    assert heights and all(h == 0 for h in heights)
    pdf = tmp_path / f"{name}.pdf"
    data = browser.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"]
    pdf.write_bytes(base64.b64decode(data))
    info = run("pdfinfo", pdf).stdout.decode()
    assert f"Pages:           {pages}\n" in info, info
    assert "612 x 792 pts" in info, info  # the document's page, US Letter


def test_html_is_clean_for_tidy(documents, layouts):
    tidy = need("tidy", "tidy")
    pages = [(name, html) for name, (_, html, _) in documents.items()]
    pages += [(p.stem, p) for p in next(iter(layouts.values()))[3].parent.glob("*.html")]
    for name, html in pages:
        r = subprocess.run([tidy, "-q", "-e", str(html)], capture_output=True, text=True)
        assert r.returncode == 0 and not r.stderr.strip(), f"{name}: {r.stderr}"
