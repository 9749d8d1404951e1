"""DOCX and ODT in LibreOffice, and -t pdf: LibreOffice opens the files and lays them
out as the document says (tab stops of every kind, right-aligned and centred lines,
hanging first lines, page breaks, stand-in fonts), -t pdf and --pdfa convert through
it within the document's limits, and without it -t pdf says what to install."""
import html
import json
import os
import re
import shutil
import time

import pytest

from conftest import need, need_module, run, tool

PT = 20  # twips per point
MARGIN = 72.0  # the left margin in points (1440 twips)
TOL = 1.5  # points

LAYOUT = {
    "fonts": [{"name": "Courier", "family": 1}, {"name": "Times Roman", "family": 2},
              {"name": "Helvetica", "family": 3}],
    "styles": [
        {"number": 2, "tabs": [{"position": 2880}, {"position": 5760, "align": "right"},
                               {"position": 7200, "align": "centre"}, {"position": 9000, "align": "decimal"}]},
        {"number": 3, "align": "right"},
        {"number": 4, "align": "centre"},
        {"number": 5, "leftIndent": 1440, "firstIndent": 0},
        {"number": 6, "tabs": [{"position": 4320, "align": "right", "leader": "."}]},
    ],
    "paragraphs": [
        {"style": 2, "content": [{"text": "aa", "font": 0}, {"special": "tab"}, {"text": "bb", "font": 0},
                                 {"special": "tab"}, {"text": "cc", "font": 0}, {"special": "tab"},
                                 {"text": "dd", "font": 0}, {"special": "tab"}, {"text": "12.50", "font": 0}]},
        {"style": 3, "content": [{"text": "Flush right", "font": 1}]},
        {"style": 4, "content": [{"text": "Centred between the margins", "font": 2}]},
        {"style": 5, "content": [{"text": "Hanging " + "words that wrap onto a second line " * 4, "font": 1}]},
        {"style": 6, "content": [{"text": "Total", "font": 2}, {"special": "tab"}, {"text": "99", "font": 2}]},
        {"content": ["Before the break", {"special": "pageBreak"}, "After the break"]},
    ],
}


def words(pdf):
    """(page, xMin, yMin, xMax, yMax, text) of every word pdftotext finds."""
    out = run(need("pdftotext", "poppler-utils"), "-bbox", pdf, "-").stdout.decode()
    found, page = [], 0
    for line in out.splitlines():
        if "<page " in line:
            page += 1
        m = re.search(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>', line)
        if m:
            found.append((page, *map(float, m.groups()[:4]), html.unescape(m.group(5))))
    return found


def word(ws, text):
    hits = [w for w in ws if w[5] == text]
    assert hits, f"{text!r} is not in the PDF: {[w[5] for w in ws]}"
    return hits[0]


def line_of(ws, first):
    w0 = word(ws, first)
    return [w for w in ws if w[0] == w0[0] and abs(w[2] - w0[2]) < 1]


def pages(pdf):
    info = run(need("pdfinfo", "poppler-utils"), pdf).stdout.decode()
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def soffice_pdf(files, outdir, profile):
    """LibreOffice's PDF of each file (one run for all), with a profile of its own."""
    soffice = need("soffice", "libreoffice-writer-nogui")
    run(soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore", "--convert-to", "pdf",
        "--outdir", outdir, *files, timeout=600)
    pdfs = [outdir / (f.stem + ".pdf") for f in files]
    for f, p in zip(files, pdfs):
        assert p.is_file(), f"LibreOffice made no PDF of {f.name}"
    return pdfs


@pytest.fixture(scope="module")
def layout_doc(jwmake, tmp_path_factory):
    d = tmp_path_factory.mktemp("layout")
    (d / "layout.json").write_text(json.dumps(LAYOUT))
    run(jwmake, d / "layout.json", "-o", d / "layout.jw")
    return d / "layout.jw"


@pytest.fixture(scope="module")
def layout_pdfs(jwconvert, layout_doc, tmp_path_factory):
    """The layout document's PDF from its DOCX and its ODT through LibreOffice, and from -t pdf."""
    d = tmp_path_factory.mktemp("layout-pdf")
    files = []
    for fmt in ("docx", "odt"):
        files.append(d / f"via-{fmt}.{fmt}")
        run(jwconvert, "-t", fmt, "-o", files[-1], layout_doc)
    pdfs = soffice_pdf(files, d / "pdf", d / "profile")
    run(jwconvert, "-t", "pdf", "-o", d / "direct.pdf", layout_doc, timeout=300)
    return pdfs + [d / "direct.pdf"]


@pytest.mark.parametrize("which", [0, 1, 2], ids=["docx", "odt", "pdf"])
def test_libreoffice_lays_out_tabs_alignment_and_indents(layout_pdfs, which):
    ws = words(layout_pdfs[which])
    # A left stop at 2 in, a right one at 4 in, a centred one at 5 in, a decimal one at 6.25 in.
    assert abs(word(ws, "bb")[1] - (MARGIN + 2880 / PT)) < TOL
    assert abs(word(ws, "cc")[3] - (MARGIN + 5760 / PT)) < TOL
    dd = word(ws, "dd")
    assert abs((dd[1] + dd[3]) / 2 - (MARGIN + 7200 / PT)) < TOL
    num = word(ws, "12.50")  # monospaced: the point is the third of five characters, on the stop
    width = (num[3] - num[1]) / 5
    assert num[1] + 2 * width - 0.5 <= MARGIN + 9000 / PT <= num[1] + 3 * width + 0.5
    # Right-aligned and centred lines (Letter, one-inch margins: 72 pt to 540 pt).
    assert abs(line_of(ws, "Flush")[-1][3] - 540) < TOL
    centred = line_of(ws, "Centred")
    assert abs((centred[0][1] + centred[-1][3]) / 2 - 306) < TOL
    # A hanging first line: the first line at the margin, the next an inch in.
    hanging = word(ws, "Hanging")
    assert abs(hanging[1] - MARGIN) < TOL
    next_y = min(w[2] for w in ws if w[0] == hanging[0] and w[2] > hanging[2] + 5)
    below = [w for w in ws if w[0] == hanging[0] and abs(w[2] - next_y) < 1]
    assert below[0][5] != "Total" and abs(min(w[1] for w in below) - (MARGIN + 72)) < TOL
    # A right stop with a dot leader: the leader fills up to the number, which ends at the stop.
    total = [w for w in ws if re.fullmatch(r"Total\.{5,}99", w[5])]
    assert total and abs(total[0][3] - (MARGIN + 4320 / PT)) < TOL
    # The page break: two pages, the text after it on the second.
    assert word(ws, "After")[0] == word(ws, "Before")[0] + 1
    assert pages(layout_pdfs[which]) == 2


@pytest.mark.parametrize("which", [0, 1, 2], ids=["docx", "odt", "pdf"])
def test_the_pdf_uses_the_stand_in_fonts(layout_pdfs, which):
    fonts = run(need("pdffonts", "poppler-utils"), layout_pdfs[which]).stdout.decode()
    for face in ("LiberationMono", "LiberationSerif", "LiberationSans"):
        assert face in fonts, fonts


def test_libreoffice_converts_the_sample_and_random_documents(jwconvert, sample, tmp_path):
    jwrandom = tool("jwrandom")
    docs = [sample]
    for seed, version in ((7, 0), (11, 2), (13, 5), (17, 8)):
        docs.append(tmp_path / f"r{seed}.jw")
        run(jwrandom, seed, version, docs[-1])
    files = []
    for doc in docs:
        for fmt in ("docx", "odt"):
            files.append(tmp_path / f"{doc.stem}-{fmt}.{fmt}")
            run(jwconvert, "-t", fmt, "-o", files[-1], doc)
    pdfs = soffice_pdf(files, tmp_path / "pdf", tmp_path / "profile")
    for doc, pair in zip(docs, zip(pdfs[::2], pdfs[1::2])):
        report = json.loads(run(jwconvert, "-t", "json", doc).stdout)
        breaks = sum(r.get("special") == "pagebreak" for p in report["paragraphs"] for r in p["runs"])
        for pdf in pair:
            assert pages(pdf) >= breaks + 1, pdf.name
    # The sample fits its pages: exactly one page more than it has page breaks.
    report = json.loads(run(jwconvert, "-t", "json", sample).stdout)
    breaks = sum(r.get("special") == "pagebreak" for p in report["paragraphs"] for r in p["runs"])
    assert pages(pdfs[0]) == pages(pdfs[1]) == breaks + 1


def xmp_pdfa(pdf):
    pypdf = need_module("pypdf", "python3-pypdf")
    root = pypdf.PdfReader(str(pdf)).trailer["/Root"]
    if "/Metadata" not in root:
        return None
    xmp = root["/Metadata"].get_object().get_data().decode("utf-8", "replace")
    part = re.search(r"pdfaid:part(?:>|=\")(\d)", xmp)
    conf = re.search(r"pdfaid:conformance(?:>|=\")(\w)", xmp)
    return (part.group(1), conf.group(1)) if part and conf else None


def test_pdfa_declares_pdfa_2b_and_plain_pdf_does_not(jwconvert, sample, tmp_path):
    run(jwconvert, "--pdfa", "-o", tmp_path / "a.pdf", sample, timeout=300)
    run(jwconvert, "-t", "pdf", "-o", tmp_path / "p.pdf", sample, timeout=300)
    assert xmp_pdfa(tmp_path / "a.pdf") == ("2", "B")
    assert xmp_pdfa(tmp_path / "p.pdf") is None
    r = run(jwconvert, "--pdfa", "-t", "odt", "-o", tmp_path / "x.odt", sample, check=False)
    assert r.returncode == 2 and b"--pdfa" in r.stderr


def lingering(marker):
    """Processes whose command line holds marker."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def test_pdf_batches_run_at_once_and_leave_nothing_behind(jwconvert, sample, tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp))
    docs = []
    for i in range(4):
        docs.append(tmp_path / f"d{i}.jw")
        shutil.copy(sample, docs[-1])
    run(jwconvert, "-j", "4", "-t", "pdf", "-o", tmp_path / "out/", *docs, env=env, timeout=300)
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [f"d{i}.pdf" for i in range(4)]
    assert list(tmp.iterdir()) == [] and lingering(str(tmp)) == []
    # Past its time limit a document's LibreOffice is stopped: one line, no file, no process.
    r = run(jwconvert, "--timeout", "1", "-t", "pdf", "-o", tmp_path / "late.pdf", sample, check=False, env=env)
    assert r.returncode == 1 and r.stderr.decode().count("\n") == 1 and b"--timeout" in r.stderr
    assert not (tmp_path / "late.pdf").exists()
    time.sleep(0.5)
    assert lingering(str(tmp)) == []


def test_without_libreoffice_pdf_fails_at_once_naming_the_package(jwconvert, sample, tmp_path):
    r = run(jwconvert, "-t", "pdf", "-o", tmp_path / "x.pdf", sample, check=False,
            env=dict(os.environ, PATH=str(tmp_path)))
    assert r.returncode == 1 and b"libreoffice-writer-nogui" in r.stderr
    assert not (tmp_path / "x.pdf").exists()
    # The other office formats need nothing of it.
    run(jwconvert, "-t", "odt", "-o", tmp_path / "x.odt", sample, env=dict(os.environ, PATH=str(tmp_path)))
    help_text = run(jwconvert, "--help").stdout.decode()
    for fmt in ("docx", "odt", "pdf", "pandoc", "libreoffice-writer-nogui"):
        assert fmt in help_text
