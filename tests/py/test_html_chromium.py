"""jwconvert's HTML in Chromium (headless, through WebDriver): tabbed text lands
at its stops within 2 px at 96 dpi, leaders fill their gaps, fields keep their
run's font, and printed to PDF the page breaks start new pages."""
import base64
import os
import pathlib
import subprocess

import pytest

from conftest import ROOT, need, need_module, run
from layout import report, tabbed_pieces

TOLERANCE = 2.0  # px
SHAPES = ROOT / "tests" / "py" / "shapes.json"


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    webdriver = need_module("selenium.webdriver", "python3-selenium")
    chromium = need("chromium", "chromium")
    driver_path = need("chromedriver", "chromium-driver")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1000,1200", "--force-device-scale-factor=1",
                 f"--user-data-dir={tmp_path_factory.mktemp('chromium-profile')}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    from selenium.webdriver.chrome.service import Service
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    yield driver
    driver.quit()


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


# Each leader: the element that draws it, its gap and its characters.
LEADERS = """
const out = [];
for (const el of document.querySelectorAll('.dot, .line')) {
  const pseudo = el.classList.contains('cell') ? '::after' : '::before';
  const s = getComputedStyle(el, pseudo), b = el.getBoundingClientRect();
  const width = parseFloat(s.width);
  let right;
  if (el.classList.contains('cell')) right = b.left + width;
  else if (el.classList.contains('r')) right = b.right;
  else if (el.classList.contains('c')) right = (b.left + b.right) / 2;
  else right = b.left;
  // How wide the leader characters are in the element's font.
  const probe = document.createElement('span');
  probe.style.font = s.font; probe.style.whiteSpace = 'pre';
  probe.textContent = JSON.parse(s.content);
  document.body.appendChild(probe);
  const drawn = probe.getBoundingClientRect().width; probe.remove();
  out.push({left: right - width, right: right, drawn: drawn, content: JSON.parse(s.content)[0],
            overflow: s.overflow, z: s.zIndex});
}
return out;
"""


@pytest.mark.parametrize("name", ["sample", "shapes"])
def test_leaders_fill_the_gap_with_the_leader_character(browser, documents, name):
    _, html, doc = documents[name]
    browser.get(html.as_uri())
    margin = browser.execute_script(TEXT_BOXES)["margin"]
    leaders = browser.execute_script(LEADERS)
    want = []
    for p in doc["paragraphs"]:
        for stop, _, before in tabbed_pieces(p):
            if stop["leader"]:
                want.append((stop["leader"], stop_x(margin, before), stop_x(margin, stop["position"])))
    assert len(leaders) == len(want) > 0
    for got, (char, left, right) in zip(leaders, want):
        assert got["content"] == char
        assert abs(got["left"] - left) <= TOLERANCE and abs(got["right"] - right) <= TOLERANCE, (got, left, right)
        assert got["drawn"] >= got["right"] - got["left"], "the leader characters do not reach across the gap"
        assert got["overflow"] == "hidden" and got["z"] == "-1"  # clipped to the gap, under the text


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


def test_html_is_clean_for_tidy(documents):
    tidy = need("tidy", "tidy")
    for name, (_, html, _) in documents.items():
        r = subprocess.run([tidy, "-q", "-e", str(html)], capture_output=True, text=True)
        assert r.returncode == 0 and not r.stderr.strip(), f"{name}: {r.stderr}"
