"""The table of layouts (layouts.py) as RTF, DOCX and ODT in LibreOffice, all made
into PDFs by one run and read back with pdftotext -bbox: tabbed text at the stops
the tab rule gives, pages of the document's size and orientation, an even line
pitch that grows only for larger text, runs of spaces one cell a space, and page
breaks that start the new page at its first line, symbol-font text as the
characters the font shows. -t pdf is ODT through the same
LibreOffice, so its layout is the ODT's."""
import subprocess

import pytest

from conftest import need, run
from layouts import (PAGES, TABBED, check_breaks, check_pitch, check_spaces, check_symbol, check_tabs, leader_words, make,
                     pdf_words, report)

FORMATS = ("rtf", "docx", "odt")
TOLERANCE = 1.5  # pt, 2 px at 96 dpi


@pytest.fixture(scope="module")
def layouts(jwconvert, jwmake, tmp_path_factory):
    """{(format, layout): (report, words, pdf)}."""
    soffice = need("soffice", "libreoffice-writer-nogui")
    need("pdftotext", "poppler-utils")
    out = tmp_path_factory.mktemp("lo-layouts")
    docs = make(jwmake, out)
    files = []
    for fmt in FORMATS:
        for name, jw in docs.items():
            path = out / f"{name}-{fmt}.{fmt}"
            run(jwconvert, "-e", "CP437", "-t", fmt, "-o", path, jw)
            files.append(path)
    pdfs = out / "pdf"
    subprocess.run([soffice, f"-env:UserInstallation={(out / 'lo-profile').as_uri()}", "--headless", "--norestore",
                    "--convert-to", "pdf", "--outdir", str(pdfs), *map(str, files)], capture_output=True, timeout=900)
    got = {}
    for fmt in FORMATS:
        for name, jw in docs.items():
            pdf = pdfs / f"{name}-{fmt}.pdf"
            assert pdf.exists(), f"LibreOffice made no PDF of {name}-{fmt}.{fmt}"
            got[fmt, name] = (report(jwconvert, jw), pdf_words(pdf), pdf)
    return got


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("name", TABBED)
def test_layouts_tab_to_their_stops(layouts, fmt, name):
    doc, words, _ = layouts[fmt, name]
    assert check_tabs([w for w in words if not leader_words([w])], doc, doc["margins"]["left"] / 20, TOLERANCE) > 0


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("page", sorted(PAGES))
def test_pages_have_the_documents_size_and_orientation(layouts, fmt, page):
    _, words, pdf = layouts[fmt, f"page-{page}"]
    width, height = PAGES[page][1]
    info = run("pdfinfo", pdf).stdout.decode()
    assert f"Page size:       {width} x {height} pts" in info, info
    assert max(w["x1"] for w in words) <= width - 72 + 1  # the text wraps at the right margin


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("name,check", [("pitch", check_pitch), ("spaces", check_spaces), ("breaks", check_breaks),
                                        ("symbol", check_symbol)])
def test_lines_spaces_and_page_breaks(layouts, fmt, name, check):
    check(layouts[fmt, name][1])


@pytest.mark.parametrize("name", ["columns", "stops", "form"])
def test_the_office_formats_lay_tabs_out_alike(layouts, name):
    """RTF, DOCX and ODT put every word in one place: a tab past the last stop
    before the right margin carries its text to the next line in all three."""
    placed = {}
    for fmt in FORMATS:
        words = layouts[fmt, name][1]
        lines = sorted({round(w["y"]) for w in words})
        placed[fmt] = {w["text"]: (lines.index(round(w["y"])), w["x0"]) for w in words}
    for fmt in ("docx", "odt"):
        for text, (line, x) in placed["rtf"].items():
            assert text in placed[fmt], (fmt, text)
            assert placed[fmt][text][0] == line and abs(placed[fmt][text][1] - x) <= TOLERANCE, (fmt, text,
                                                                                              placed[fmt][text], (line, x))
