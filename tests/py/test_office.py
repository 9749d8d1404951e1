"""DOCX, ODT and pandoc's JSON read back by the programs people use: python-docx and
odfpy give the paragraphs, styles, tab stops and runs of the filter's JSON output;
pandoc reads every one without a warning and with the same text."""
import json
import subprocess
import zipfile

import pytest

from conftest import need, need_module, run, tool
import office_read as rd

# Random documents of the round-trip tests: (seed, version) pairs over every version.
RANDOM = [(seed * 9 + version, version) for version in range(9) for seed in (3, 5)]


@pytest.fixture(scope="module")
def random_docs(tmp_path_factory):
    jwrandom = tool("jwrandom")
    d = tmp_path_factory.mktemp("random")
    docs = []
    for seed, version in RANDOM:
        path = d / f"r{seed}-v{version}.jw"
        run(jwrandom, seed, version, path)
        docs.append(path)
    return docs


def convert(jwconvert, doc, fmt, dest, *extra):
    run(jwconvert, "-t", fmt, "-o", dest, "--force", *extra, doc)
    return dest


def filter_json(jwconvert, doc):
    return json.loads(run(jwconvert, "-t", "json", doc).stdout)


def check_same(got, want, doc):
    assert len(got) == len(want), f"{doc}: {len(got)} paragraphs, the filter reports {len(want)}"
    names = {}
    for i, (g, w) in enumerate(zip(got, want)):
        name = g["style"].pop("name")
        # Paragraphs of the same format share a style, and only those.
        key = json.dumps(w["style"], sort_keys=True)
        assert names.setdefault(key, name) == name, f"{doc} paragraph {i}: style {name}, not {names[key]}"
        assert name.startswith("Style "), name
        assert g["style"] == w["style"], f"{doc} paragraph {i} ({name})"
        assert g["items"] == w["items"], f"{doc} paragraph {i}"
    assert len(set(names.values())) == len(names)


@pytest.mark.parametrize("fmt", ["docx", "odt"])
def test_readers_see_what_the_filter_reports(fmt, jwconvert, sample, random_docs, tmp_path):
    need_module("docx" if fmt == "docx" else "odf", "python3-docx" if fmt == "docx" else "python3-odf")
    reader = rd.from_docx if fmt == "docx" else rd.from_odt
    missing = rd.STAND_IN["serif"]  # what a run whose font is not in the table shows
    for doc in [sample] + random_docs:
        out = convert(jwconvert, doc, fmt, tmp_path / f"{doc.stem}.{fmt}")
        check_same(reader(out), rd.from_json(filter_json(jwconvert, doc), missing), doc.name)


def test_a_long_document_reads_whole_and_gives_the_same_bytes_each_time(jwconvert, jwmake, tmp_path):
    """The main part is deflated in blocks of 256 KiB on worker threads: a document of
    several blocks reads back whole, and converting it again gives the same bytes."""
    from test_random_documents import description

    desc = description(0)
    seed = 1
    while len(desc["paragraphs"]) < 6000:
        desc["paragraphs"] += description(seed)["paragraphs"]
        seed += 1
    (tmp_path / "long.json").write_text(json.dumps(desc, ensure_ascii=False), encoding="utf-8")
    doc = tmp_path / "long.jw"
    run(jwmake, tmp_path / "long.json", "-o", doc)
    want = rd.from_json(filter_json(jwconvert, doc), rd.STAND_IN["serif"])
    for fmt, module, package, reader, part in (("docx", "docx", "python3-docx", rd.from_docx, "word/document.xml"),
                                               ("odt", "odf", "python3-odf", rd.from_odt, "content.xml")):
        need_module(module, package)
        out = convert(jwconvert, doc, fmt, tmp_path / f"long.{fmt}")
        with zipfile.ZipFile(out) as z:
            assert z.testzip() is None
            assert z.getinfo(part).file_size > 3 * 256 * 1024, "the part spans several blocks"
        check_same(reader(out), want, f"long.{fmt}")
        again = convert(jwconvert, doc, fmt, tmp_path / f"again.{fmt}")
        assert again.read_bytes() == out.read_bytes(), fmt


def test_odt_package_has_its_mimetype_first_and_stored(jwconvert, sample, tmp_path):
    out = convert(jwconvert, sample, "odt", tmp_path / "s.odt")
    with zipfile.ZipFile(out) as z:
        first = z.infolist()[0]
        assert first.filename == "mimetype" and first.compress_type == zipfile.ZIP_STORED
        assert z.read("mimetype") == b"application/vnd.oasis.opendocument.text"
        assert z.testzip() is None
    raw = out.read_bytes()
    assert raw[30:38] == b"mimetype" and raw[38:77] == b"application/vnd.oasis.opendocument.text"


def test_every_byte_of_every_code_page_gives_valid_xml(jwconvert, jwmake, tmp_path):
    """Each byte value in a font name (1-30) and in the text (32-255), read through code
    pages whose halves differ: every part is well-formed XML, and the readers get the
    characters mapped as docs/office.md says."""
    import xml.dom.minidom

    name = "".join(chr(b) for b in range(1, 31))
    desc = {"encoding": "bytes", "fonts": [{"name": name, "family": 1}],
            "paragraphs": [{"content": [{"text": "".join(chr(b) for b in range(32, 256))}]}]}
    (tmp_path / "all.json").write_text(json.dumps(desc))
    doc = tmp_path / "all.jw"
    run(jwmake, tmp_path / "all.json", "-o", doc)
    for cp in ("CP437", "CP850", "LATIN1", "CP1252"):
        want = json.loads(run(jwconvert, "-e", cp, "-t", "json", doc).stdout)
        text = rd.xml_text(want["paragraphs"][0]["runs"][0]["text"])
        font = rd.xml_text(want["fonts"][0]["name"])
        for fmt in ("docx", "odt"):
            out = convert(jwconvert, doc, fmt, tmp_path / f"all-{cp}.{fmt}", "-e", cp)
            with zipfile.ZipFile(out) as z:
                parts = {n: z.read(n) for n in z.namelist() if n.endswith((".xml", ".rels"))}
            for part, data in parts.items():
                xml.dom.minidom.parseString(data)  # raises on any character XML 1.0 forbids
            got = rd.from_docx(out) if fmt == "docx" else rd.from_odt(out)
            assert "".join(i[2] for i in got[0]["items"] if i[0] == "text") == text, f"{cp} {fmt}"
            fonts = parts["word/fontTable.xml" if fmt == "docx" else "content.xml"].decode()
            assert xml.dom.minidom.parseString(fonts.encode()).toxml().count(font) >= 1, f"{cp} {fmt}: font name"


def test_pandoc_reads_every_format_without_a_warning_and_with_the_same_text(jwconvert, sample, random_docs,
                                                                           tmp_path):
    pandoc = need("pandoc", "pandoc")
    for doc in [sample] + random_docs[::3]:
        texts = {}
        for fmt, reader in (("docx", "docx"), ("odt", "odt"), ("pandoc", "json")):
            out = convert(jwconvert, doc, fmt, tmp_path / f"{doc.stem}.{fmt}")
            native = run(pandoc, "-f", reader, "-t", "native", out)
            assert native.stderr == b"", f"{doc.name} {fmt}: {native.stderr.decode()}"
            ast = json.loads(run(pandoc, "-f", reader, "-t", "json", out).stdout)
            texts[fmt] = rd.words_of_pandoc(ast)
        assert texts["docx"] == texts["pandoc"], doc.name
        assert texts["odt"] == texts["pandoc"], doc.name


def test_pandoc_json_keeps_styles_and_attributes_through_pandocs_docx(jwconvert, sample, tmp_path):
    pandoc = need("pandoc", "pandoc")
    docx = need_module("docx", "python3-docx")
    out = convert(jwconvert, sample, "pandoc", tmp_path / "s.json")
    ast = json.loads(out.read_text())
    version = run(pandoc, "--version").stdout.decode()
    api = version.split("pandoc-types ", 1)[1].split(",")[0].split()[0]
    assert ".".join(map(str, ast["pandoc-api-version"])) == api
    made = tmp_path / "via-pandoc.docx"
    run(pandoc, "-f", "json", "-o", made, out)
    d = docx.Document(str(made))
    assert {p.style.name for p in d.paragraphs} >= {"Style 1", "Style 2"}
    runs = [r for p in d.paragraphs for r in p.runs]
    assert any(r.bold for r in runs) and any(r.italic for r in runs) and any(r.underline for r in runs)
    assert any(r.font.strike for r in runs) and any(r.font.superscript for r in runs)
    assert any(r.font.subscript for r in runs)
    for target in ("x.epub", "x.tex"):
        run(pandoc, "-f", "json", "-o", tmp_path / target, out)


def test_a_damaged_document_gives_a_valid_file_or_a_reason(jwconvert, sample, tmp_path):
    """Cut short anywhere, a document gives a file its readers open (a package, pandoc's
    JSON), holding what was read, or no file; a failure (refused or read in part) is one
    line on standard error."""
    need_module("docx", "python3-docx")
    need_module("odf", "python3-odf")
    pandoc = need("pandoc", "pandoc")
    readers = {"docx": rd.from_docx, "odt": rd.from_odt,
               "pandoc": lambda out: json.loads(run(pandoc, "-f", "json", "-t", "json", out).stdout)["blocks"]}
    data = sample.read_bytes()
    kept = 0
    for cut in range(200, len(data), 150):
        doc = tmp_path / f"cut{cut}.jw"
        doc.write_bytes(data[:cut])
        report = run(jwconvert, "-t", "json", doc, check=False)
        for fmt, reader in readers.items():
            out = tmp_path / f"cut{cut}.{fmt}"
            r = run(jwconvert, "-t", fmt, "-o", out, doc, check=False)
            err = r.stderr.decode()
            if r.returncode:
                assert len(err.strip().splitlines()) == 1 and doc.name in err, err
            else:
                assert err == ""
            if not out.exists():
                assert r.returncode
                continue
            kept += 1
            assert len(reader(out)) == len(json.loads(report.stdout)["paragraphs"]), f"{doc.name} {fmt}"
    assert kept
