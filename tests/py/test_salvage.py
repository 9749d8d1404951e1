"""Salvage and suspect text in the tools: jwconvert --salvage (every format shows the
mark where text is lost, read back by the program people open it with), --info and
--inventory, the Python package's open(..., salvage=True), the batch's manifest and
jwview; and text with control bytes reported as suspect with its offset."""
import json
import subprocess
import zipfile

import pytest

from conftest import BUILD, ROOT, need, need_module, python_env, python_package, run, tool

MARK = "[\u2026 missing \u2026]"
# The sample cut 300 bytes short: its last text block is cut, and the token block after it lost.
SAMPLE = ROOT / "samples" / "sample.jw"


@pytest.fixture(scope="module")
def cut(tmp_path_factory):
    data = SAMPLE.read_bytes()
    path = tmp_path_factory.mktemp("salvage") / "LETTER.JW"
    path.write_bytes(data[:len(data) - 300])
    return path


@pytest.fixture(scope="module")
def suspect(tmp_path_factory):
    """The sample with a control byte where a letter of its first paragraph was."""
    data = bytearray(SAMPLE.read_bytes())
    at = data.index(b"Harbour") + 1
    data[at] = 0x01
    path = tmp_path_factory.mktemp("suspect") / "SUSPECT.JW"
    path.write_bytes(bytes(data))
    return path, at


def test_jwconvert_salvage_prints_the_surviving_text(jwconvert, cut):
    plain = run(jwconvert, cut, check=False)
    salvaged = run(jwconvert, "--salvage", cut, check=False)
    assert salvaged.returncode == 1
    text = salvaged.stdout.decode()
    assert text.startswith("Harbour Lane Archives\n")
    assert text.rstrip("\n").endswith(MARK)
    # Nothing but the mark that the plain reading does not have.
    assert text.replace(MARK, "") == plain.stdout.decode()
    err = salvaged.stderr.decode()
    assert "LETTER.JW: salvaged: 3 of 4 text blocks found, text missing in 1 place" in err


def test_a_damaged_document_is_read_in_its_own_code_page(jwconvert, jwmake, tmp_path):
    """The code page is chosen from what can still be read: a Russian letter cut
    short, salvaged or read in part, comes out in Cyrillic, not in CP437."""
    text = "Привет, как дела у тебя сегодня? Хорошо, спасибо. Мы получили ваши письма."
    desc = tmp_path / "ru.json"
    desc.write_text(json.dumps({"encoding": "CP866", "paragraphs": [{"content": [text]}, {"content": ["Второй."]}]}),
                    encoding="utf-8")
    for at in (480, 560):  # the text block cut; the token block after it cut
        jw = tmp_path / f"RU{at}.JW"
        run(jwmake, desc, "-o", jw, "--damage", f"truncate,at={at}")
        got = run(jwconvert, "--salvage", jw, check=False).stdout.decode()
        assert got.startswith("Привет, как дела"), (at, got)
        info = run(jwconvert, "--info", jw, check=False).stdout.decode()
        assert "Code page:         CP866 (inferred" in info, (at, info)


def _office_text(fmt, path, tmp_path):
    """The text the program people open the format with reads from path."""
    if fmt == "docx":
        docx = need_module("docx", "python3-docx")
        return "\n".join(p.text for p in docx.Document(str(path)).paragraphs)
    if fmt == "odt":
        need_module("odf", "python3-odf")
        from odf import opendocument, teletype, text as odftext
        doc = opendocument.load(str(path))
        return "\n".join(teletype.extractText(p) for p in doc.getElementsByType(odftext.P))
    if fmt == "rtf":
        soffice = need("soffice", "libreoffice-writer-nogui")
        run(soffice, "--headless", f"-env:UserInstallation=file://{tmp_path}/lo", "--convert-to", "txt:Text (encoded):UTF8",
            "--outdir", tmp_path, path, timeout=180)
        return (tmp_path / (path.stem + ".txt")).read_text(encoding="utf-8-sig")
    if fmt == "markdown":
        return run(need("cmark-gfm", "cmark-gfm"), path).stdout.decode()
    if fmt == "pandoc":
        return run(need("pandoc", "pandoc"), "-f", "json", "-t", "plain", path).stdout.decode()
    if fmt == "json":
        doc = json.loads(path.read_text())
        assert doc["salvaged"] == {"textBlocks": 4, "textFound": 3, "missingMarks": 1}
        items = [i for p in doc["paragraphs"] for i in p["runs"]]
        return MARK if any(i.get("special") == "missing" for i in items) else ""
    return path.read_text()


@pytest.mark.parametrize("fmt", ["text", "markdown", "html", "rtf", "json", "docx", "odt", "pandoc"])
def test_every_format_shows_the_mark(jwconvert, cut, tmp_path, fmt):
    ext = {"text": "txt", "markdown": "md", "pandoc": "json"}.get(fmt, fmt)
    out = tmp_path / f"letter.{ext}"
    r = run(jwconvert, "--salvage", "-t", fmt, "-o", out, cut, check=False)
    assert r.returncode == 1, r.stderr.decode()
    text = _office_text(fmt, out, tmp_path)
    assert MARK in text
    if fmt != "json":
        assert "Harbour Lane Archives" in text


def test_info_and_inventory_say_salvaged(jwconvert, cut):
    info = run(jwconvert, "--info", "--salvage", cut, check=False).stdout.decode()
    assert "Readable:          salvaged\n" in info
    assert "Reason:            salvaged: 3 of 4 text blocks found" in info
    listed = json.loads(run(jwconvert, "--info", "--salvage", "-t", "json", cut, check=False).stdout)
    assert listed[0]["readable"] == "salvaged" and listed[0]["text_blocks_found"] == 3
    inv = json.loads(run(jwconvert, "--inventory", "--salvage", "-t", "json", cut.parent, check=False).stdout)
    entry = inv["files"][0]
    assert (entry["readable"], entry["text_blocks"], entry["text_blocks_found"]) == ("salvaged", 4, 3)
    # Without salvage the same document is read in part, as before.
    plain = json.loads(run(jwconvert, "--inventory", "-t", "json", cut.parent, check=False).stdout)
    assert plain["files"][0]["readable"] == "in part" and plain["files"][0]["text_blocks"] is None


def test_python_open_with_salvage(cut):
    jwfilter = python_package()
    with jwfilter.open(cut, salvage=True) as doc:
        assert doc.salvaged == {"text_blocks": 4, "text_blocks_found": 3, "missing_marks": 1}
        assert doc.text.rstrip("\n").endswith(MARK)
        assert doc.info["readable"] == "salvaged"
        assert doc.read_in_part.startswith("salvaged: 3 of 4")
    with jwfilter.open(cut) as doc:
        assert doc.salvaged is None and MARK not in doc.text
    with jwfilter.open(SAMPLE, salvage=True) as whole:
        assert whole.salvaged is None and whole.read_in_part is None and whole.info["readable"] is True
    listed = jwfilter.inventory(cut.parent, salvage=True)["files"][0]
    assert (listed["readable"], listed["text_blocks_found"]) == ("salvaged", 3)


def test_batch_manifest_says_salvaged(cut, tmp_path):
    out = tmp_path / "out"
    r = subprocess.run(["/usr/bin/python3", "-m", "jwfilter.batch", str(cut), str(SAMPLE), "-o", str(out),
                        "-t", "text", "-j", "1", "-q", "--salvage"], env=python_env(), capture_output=True)
    assert r.returncode == 1, r.stderr.decode()
    lines = {json.loads(l)["input"]: json.loads(l) for l in (out / "manifest.jsonl").read_text().splitlines()}
    damaged, whole = lines["LETTER.JW"], lines["sample.jw"]
    assert damaged["status"] == "salvaged"
    assert damaged["salvaged"] == {"text_blocks": 4, "text_blocks_found": 3, "missing_marks": 1}
    assert damaged["reason"].startswith("salvaged: 3 of 4 text blocks found")
    assert MARK in (out / damaged["output"]).read_text()
    assert whole["status"] == "converted" and "salvaged" not in whole
    assert "1 salvaged" in r.stderr.decode()


def test_jwview_salvage_shows_the_mark(cut, tmp_path):
    r = run(tool("jwview"), "--salvage", "-w", "60", cut, check=False)
    assert MARK in r.stdout.decode()
    assert "salvaged: 3 of 4 text blocks found" in r.stderr.decode()
    # On the terminal: the mark at the end of the text, what salvage found on the status line.
    from test_jwview import Term
    term = Term(tmp_path, width=200, height=40)  # room on the status line beside the long path
    try:
        term.view(cut, " --salvage")
        rows = term.wait_rows(lambda rows: "[salvaged: 3 of 4 text blocks found" in rows[-1] and "(END)" in rows[-1])
        assert any(row.endswith("Cataloguing, clean" + MARK) for row in rows[:-1]), "\n".join(rows)
    finally:
        term.close()


def test_suspect_text_is_reported_with_its_offset(jwconvert, suspect, tmp_path):
    path, at = suspect
    r = run(jwconvert, path, check=False)
    assert r.returncode == 1
    assert f"SUSPECT.JW: read with suspect text: 1 byte in 1 place, at offset 0x{at:x}" in r.stderr.decode()
    doc = json.loads(run(jwconvert, "-t", "json", path, check=False).stdout)
    assert doc["suspectText"] == {"bytes": 1, "places": 1, "offsets": [at]}
    jwfilter = python_package()
    with jwfilter.open(path) as d:
        assert d.suspect_text == {"bytes": 1, "places": 1, "offsets": [at]}
        assert d.info["readable"] == "suspect text"
    clean = run(jwconvert, SAMPLE)
    assert clean.stderr == b""
