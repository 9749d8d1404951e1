"""jwconvert's RTF in LibreOffice (headless, to PDF): tabbed text at its stops
(pdftotext -bbox), leaders drawn, the document's fonts in faces of their class
(pdffonts), its page and its page breaks."""
import json
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import need, run

# Tab stops of every kind, without leaders so that each piece of text is a word
# of its own, in Times Roman at 12 pt, whose digits are half an em wide.
STOPS = {
    "version": 2, "pageWidth": 12240, "leftMargin": 1440, "rightMargin": 1440, "defaultTab": 720,
    "fonts": [{"name": "Times Roman", "family": 2}], "defaultFont": 0,
    "styles": [{"number": 2, "leftIndent": 720, "firstIndent": 720, "tabs": [
        {"position": 2160, "align": "left"}, {"position": 4320, "align": "right"},
        {"position": 6480, "align": "centre"}, {"position": 8640, "align": "decimal"}]}],
    "paragraphs": [{"style": 2, "content": [
        {"text": "Start"}, {"special": "tab"}, {"text": "Left"}, {"special": "tab"}, {"text": "Right"},
        {"special": "tab"}, {"text": "Centre"}, {"special": "tab"}, {"text": "123.45"},
        {"special": "lineBreak"},
        {"text": "Next"}, {"special": "tab"}, {"text": "L2"}, {"special": "tab"}, {"text": "R2"},
        {"special": "tab"}, {"text": "C2"}, {"special": "tab"}, {"text": "6.7"}]}],
}
TOLERANCE = 1.5  # pt, 2 px at 96 dpi


def to_pdf(rtf, tmp_path):
    soffice = need("soffice", "libreoffice-writer-nogui")
    profile = tmp_path / "lo-profile"
    r = subprocess.run([soffice, f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to", "pdf",
                        "--outdir", str(tmp_path), str(rtf)], capture_output=True, timeout=180)
    pdf = tmp_path / (rtf.stem + ".pdf")
    assert pdf.exists(), f"LibreOffice made no PDF: {r.stderr.decode(errors='replace')}"
    return pdf


def words(pdf):
    need("pdftotext", "poppler-utils")
    xml = run("pdftotext", "-bbox", pdf, "-").stdout.decode()
    xml = re.sub(r"<!DOCTYPE[^>]*>", "", xml).replace('xmlns="http://www.w3.org/1999/xhtml"', "")
    out = []
    for page_no, page in enumerate(ET.fromstring(xml).iter("page")):
        for w in page.iter("word"):
            out.append({"text": w.text, "page": page_no, **{k: float(w.get(k)) for k in ("xMin", "xMax", "yMin")}})
    return out


@pytest.fixture(scope="module")
def converted(jwconvert, jwmake, sample, tmp_path_factory):
    out = tmp_path_factory.mktemp("rtf")
    stops = out / "stops.json"
    stops.write_text(json.dumps(STOPS))
    run(jwmake, stops, "-o", out / "stops.jw")
    pdfs = {}
    for name, jw in (("sample", sample), ("stops", out / "stops.jw")):
        rtf = out / f"{name}.rtf"
        run(jwconvert, "-t", "rtf", "-o", rtf, jw)
        pdfs[name] = to_pdf(rtf, out)
    return pdfs


def test_tabbed_text_lands_at_its_stops(converted):
    got = {w["text"]: w for w in words(converted["stops"])}
    x = lambda twips: 72 + twips / 20  # the left margin is an inch
    half_em = 6.0
    for line in (("Left", "Right", "Centre", "123.45"), ("L2", "R2", "C2", "6.7")):
        left, right, centre, number = (got[t] for t in line)
        assert abs(left["xMin"] - x(2160)) <= TOLERANCE, left
        assert abs(right["xMax"] - x(4320)) <= TOLERANCE, right
        assert abs((centre["xMin"] + centre["xMax"]) / 2 - x(6480)) <= TOLERANCE, centre
        point = number["xMin"] + half_em * number["text"].index(".")
        assert abs(point - x(8640)) <= TOLERANCE, number


def test_leaders_are_drawn_with_their_characters(converted):
    lines = [w["text"] for w in words(converted["sample"])]
    # The sample's stops: left, right with dots, centre with a line, decimal with dots.
    assert any(re.fullmatch(r"A-1\.{3,}212_{3,}good\.{3,}12\.50", t) for t in lines), lines
    assert any(re.fullmatch(r"Box\.{3,}Pages_{3,}State\.{3,}Cost", t) for t in lines), lines
    first = next(w for w in words(converted["sample"]) if w["text"].startswith("A-1"))
    assert abs(first["xMin"] - (72 + 2880 / 20)) <= TOLERANCE


def test_fonts_come_out_in_faces_of_their_class(converted):
    need("pdffonts", "poppler-utils")
    fonts = run("pdffonts", converted["sample"]).stdout.decode()
    names = [line.split()[0].split("+")[-1] for line in fonts.splitlines()[2:]]
    # Times Roman in a serif face, Helvetica sans-serif, Courier and Line Draw monospace.
    assert any(n.startswith("LiberationSerif") for n in names), names
    assert "LiberationSans-Bold" in names and "LiberationMono" in names and "DejaVuSansMono" in names, names
    assert not any(n.startswith("DejaVuSans") and "Mono" not in n for n in names), names  # no fallback face


def test_page_and_page_breaks(converted):
    need("pdfinfo", "poppler-utils")
    info = run("pdfinfo", converted["sample"]).stdout.decode()
    assert "Pages:           2\n" in info and "612 x 792 pts" in info, info
    ws = words(converted["sample"])
    assert next(w for w in ws if w["text"] == "Invoice")["page"] == 1
    assert next(w for w in ws if w["text"] == "Harbour")["xMin"] > 72  # centred within the margins

