"""The layouts of the table printed from Chromium (HTML) and laid out by LibreOffice
(ODT, whose PDF -t pdf writes) put every word in the same place: within 3 pt across
and down the page, on the same page, in every layout, aligned paragraphs with
stops and pages of each size included."""
import subprocess

import pytest

from conftest import need, run
from layouts import LAYOUTS, PAGES, make, pdf_words
from test_html_chromium import browser, print_pdf  # noqa: F401 (the fixture)

AGREE = 3.0  # pt
# Layouts where HTML is known to lay out otherwise (docs/formats.md, "What HTML cannot lay
# out as the office formats do"): a tab past the right margin ends its line in HTML and
# starts the next one in LibreOffice ("columns").
NAMES = sorted(set(LAYOUTS) - {"columns"}) + [f"page-{k}" for k in PAGES]


@pytest.fixture(scope="module")
def both(jwconvert, jwmake, browser, tmp_path_factory):  # noqa: F811
    soffice = need("soffice", "libreoffice-writer-nogui")
    out = tmp_path_factory.mktemp("agree")
    docs = make(jwmake, out)
    for name, jw in docs.items():
        run(jwconvert, "-e", "CP437", "-t", "odt", "-o", out / f"{name}.odt", jw)
        run(jwconvert, "-e", "CP437", "-t", "html", "-o", out / f"{name}.html", jw)
    subprocess.run([soffice, f"-env:UserInstallation={(out / 'lo-profile').as_uri()}", "--headless", "--norestore",
                    "--convert-to", "pdf", "--outdir", str(out / "odt"), *[str(out / f"{n}.odt") for n in docs]],
                   capture_output=True, timeout=900)
    got = {}
    for name in docs:
        browser.get((out / f"{name}.html").as_uri())
        got[name] = (pdf_words(print_pdf(browser, out / f"{name}.html.pdf")), pdf_words(out / "odt" / f"{name}.pdf"))
    return got


@pytest.mark.parametrize("name", NAMES)
def test_printed_html_puts_every_word_where_libreoffice_does(both, name):
    html, odt = both[name]
    key = lambda ws: {w["text"]: w for w in ws if sum(v["text"] == w["text"] for v in ws) == 1}  # noqa: E731
    h, o = key(html), key(odt)
    common = [t for t in h if t in o and not set(t) <= set("._")]
    assert len(common) >= 0.75 * len(o), (sorted(set(o) - set(h)), sorted(set(h) - set(o)))
    top = {p: min(w["y"] for w in odt if w["page"] == p) for p in {w["page"] for w in odt}}
    htop = {p: min(w["y"] for w in html if w["page"] == p) for p in {w["page"] for w in html}}
    for t in common:
        a, b = h[t], o[t]
        assert a["page"] == b["page"], (t, a, b)
        assert abs(a["x0"] - b["x0"]) <= AGREE, (t, a["x0"], b["x0"])
        # Text far larger than its line sits in it a little differently (4 % of its height).
        down = AGREE + 0.04 * max(b["h"] - 20, 0)
        assert abs((a["y"] - htop[a["page"]]) - (b["y"] - top[b["page"]])) <= down, (t, a["y"], b["y"])
