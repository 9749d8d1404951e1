"""The Python package jwfilter: its objects against jwconvert's JSON output, its
conversions against jwconvert's, its errors, threads, and a notebook's view in Chromium."""
import ast
import io
import json
import os
import pathlib
import pydoc
import re
import subprocess
import sys
import threading
import zipfile

import pytest

from conftest import BUILD, ROOT, need, python_env, python_package, run, tool


@pytest.fixture(scope="module")
def jw():
    return python_package()


@pytest.fixture(scope="module")
def testdocs(tmp_path_factory):
    """The writer's damaged kinds and a few dozen good documents of every version."""
    d = tmp_path_factory.mktemp("docs")
    maker = tool("jwpy-testdocs")
    run(maker, "damaged", d / "bad")
    run(maker, "good", d / "good", 36)
    return d


def test_the_sample_as_objects_equals_the_json_output_field_by_field(jw, jwconvert, sample):
    want = json.loads(run(jwconvert, "-t", "json", sample).stdout)
    doc = jw.open(sample)
    assert (doc.margins.left, doc.margins.right_edge) == (want["margins"]["left"], want["margins"]["rightEdge"])
    assert [(f.number, f.family, f.name) for f in doc.fonts] == \
        [(f["number"], f["family"], f["name"]) for f in want["fonts"]]
    assert len(doc) == len(want["paragraphs"]) > 5
    for i, (p, w) in enumerate(zip(doc, want["paragraphs"])):
        assert p.align == w["align"], i
        assert (p.indents.left, p.indents.right, p.indents.first) == \
            (w["indents"]["left"], w["indents"]["right"], w["indents"]["first"]), i
        s = w["spacing"]
        assert (p.spacing.kind, p.spacing.line, p.spacing.before, p.spacing.after) == \
            (s["kind"], s["line"], s["before"], s["after"]), i
        assert [(t.position, t.align, t.leader, t.decimal) for t in p.tabs] == \
            [(t["position"], t["align"], t["leader"], t["decimal"]) for t in w["tabs"]], i
        assert len(p.runs) == len(w["runs"]), i
        for r, wr in zip(p.runs, w["runs"]):
            assert (r.font, r.size, r.bold, r.italic, r.underline, r.strike, r.script) == \
                (wr["font"], wr["size"], wr["bold"], wr["italic"], wr["underline"], wr["strike"], wr["script"]), i
            if "text" in wr:
                assert isinstance(r, jw.Run) and r.text == wr["text"], i
            else:
                kind = jw.Field if wr["special"] in ("date", "time", "pagenumber") else jw.Special
                assert isinstance(r, kind) and r.kind == wr["special"], i
    # Every feature of the sample reaches the objects.
    items = [r for p in doc for r in p.runs]
    assert {type(r) for r in items} == {jw.Run, jw.Special, jw.Field}
    assert any(r.bold for r in items) and any(r.script == "super" for r in items)
    assert any(p.tabs for p in doc)


def test_each_paragraph_has_the_style_its_description_names(jw, sample):
    described = json.loads((ROOT / "samples" / "sample.json").read_text(encoding="utf-8"))
    assert [p.style for p in jw.open(sample)] == [p.get("style", 0) for p in described["paragraphs"]]


def _pdf_text(data, tmp_path):
    """The text of a PDF, its numbers as 0: the date and time fields show when it was made."""
    path = tmp_path / "compare.pdf"
    path.write_bytes(data)
    return re.sub(rb"[0-9]+", b"0", run(need("pdftotext", "poppler-utils"), path, "-").stdout)


def _same_output(a, b, name, tmp_path):
    """Outputs equal byte for byte; zip-based ones (office formats) member by member; PDF
    (which carries the time it was made) by its text as pdftotext reads it."""
    if a == b:
        return
    if isinstance(a, bytes) and a[:4] == b[:4] == b"%PDF":
        assert _pdf_text(a, tmp_path) == _pdf_text(b, tmp_path), name
        return
    assert isinstance(a, bytes) and a[:2] == b[:2] == b"PK", name
    with zipfile.ZipFile(io.BytesIO(a)) as za, zipfile.ZipFile(io.BytesIO(b)) as zb:
        assert za.namelist() == zb.namelist(), name
        for m in za.namelist():
            assert za.read(m) == zb.read(m), (name, m)


def test_every_format_of_jwconvert_converts_as_jwconvert_does(jw, jwconvert, sample, tmp_path):
    help_text = run(jwconvert, "--help").stdout.decode()
    listed = [f.name for f in jw.formats()]
    for name in listed:
        assert f"\n  {name}" in help_text, name
    doc = jw.open(sample)
    for f in jw.formats():
        out = tmp_path / f"sample-{f.name}{f.extension}"  # two formats may share an extension
        run(jwconvert, "-t", f.name, "-o", out, sample)
        got = doc.convert(f.name)
        assert isinstance(got, str) == f.is_text, f.name
        _same_output(got.encode("utf-8") if isinstance(got, str) else got, out.read_bytes(), f.name, tmp_path)
        for alias in f.aliases:
            again = doc.convert(alias)
            assert type(again) is type(got), alias
            _same_output(again.encode("utf-8") if isinstance(again, str) else again,
                         got.encode("utf-8") if isinstance(got, str) else got, alias, tmp_path)


@pytest.mark.parametrize("texts, name", [
    (["plain ASCII text, line after line"], "ascii.jw"),
    (["plain ASCII first", "then caf\u00e9 cr\u00e8me na\u00efve"], "latin.jw"),  # wider: Latin-1
    (["plain", "caf\u00e9", "box \u2500\u2502\u250c\u2510\u2514\u2518 drawing \u0398\u221e"], "box.jw"),  # then two bytes
    (["caf\u00e9 \u2500\u2502 and a title of four bytes"], "f\u00e9\u2500 \U0001f4c4.jw"),
])
def test_text_outputs_are_the_str_of_jwconvert_s_utf8(jw, jwconvert, jwmake, tmp_path, texts, name):
    """Outputs of many of the sinks' writes, each width of str reached on the way (ASCII,
    Latin-1, two and four bytes a character): the str equals jwconvert's UTF-8 decoded, in the
    narrowest width that holds it, which str's == checks."""
    paras = [{"content": [f"{t} {i}" * 3]} for t in texts for i in range(2000)]
    desc = tmp_path / "doc.json"
    desc.write_text(json.dumps({"encoding": "CP437", "paragraphs": paras}), encoding="utf-8")
    doc_path = tmp_path / name
    run(jwmake, desc, "-o", doc_path, "--force")
    doc = jw.open(doc_path)
    for f in (f for f in jw.formats() if f.is_text):
        want = run(jwconvert, "-t", f.name, doc_path).stdout
        assert len(want) > 3 * 65536, f.name  # many of the sinks' writes
        got = doc.convert(f.name)
        assert got == want.decode("utf-8"), f.name


def test_bytes_path_and_file_object_give_the_same_document(jw, sample):
    by_path = jw.open(sample)
    by_str = jw.open(str(sample))
    by_bytes = jw.open(sample.read_bytes(), name=str(sample))
    with open(sample, "rb") as f:
        by_file = jw.open(f)
    by_stream = jw.open(io.BytesIO(sample.read_bytes()), name=str(sample))
    for other in (by_str, by_bytes, by_file, by_stream):
        assert other.paragraphs == by_path.paragraphs
        assert other.fonts == by_path.fonts and other.margins == by_path.margins
        assert other.convert("html") == by_path.convert("html")  # the title is the file's name
    assert by_file.name == str(sample) and jw.open(sample.read_bytes()).name == "<bytes>"


def test_errors_name_the_file_and_the_reason(jw, testdocs, tmp_path, sample):
    text = tmp_path / "notes.txt"
    text.write_text("Not a document at all, just some notes.\n")
    fifo = tmp_path / "pipe.jw"
    os.mkfifo(fifo)
    empty = tmp_path / "empty.jw"
    empty.write_bytes(b"")
    cases = [
        (tmp_path / "missing.jw", jw.FileError, "No such file"),
        (text, jw.NotReadableError, "not a JustWrite or Q&A Write document: the header's version byte is not 0 to 8"),
        (empty, jw.NotReadableError, "is empty"),
        (testdocs / "bad" / "wrong-magic.jw", jw.NotReadableError, "not readable: no block header"),
        (testdocs / "bad" / "truncated.jw", jw.NotReadableError, "not readable: "),
        # Refused before a byte is read: a FIFO would wait for a writer, /dev/zero never ends.
        (fifo, jw.FileError, "it is a FIFO"),
        ("/dev/zero", jw.FileError, "it is a character device"),
        (tmp_path, jw.FileError, "it is a folder"),
    ]
    for path, kind, reason in cases:
        with pytest.raises(kind) as e:
            jw.open(path)
        assert isinstance(e.value, jw.Error)
        assert e.value.file == str(path) and reason in e.value.reason, e.value
        assert str(path) in str(e.value) and reason in str(e.value)
    # A document read in part opens with what could be read, and says why.
    part = jw.open(testdocs / "bad" / "missing-block.jw")
    assert part.read_in_part.startswith("read in part: ") and len(part) > 0
    assert part.info["readable"] == "in part" and part.info["reason"] == part.read_in_part
    assert jw.open(sample).read_in_part is None
    with pytest.raises(jw.NotReadableError) as e:
        jw.open(b"\0" * 10)
    assert e.value.file == "<bytes>"
    doc = jw.open(sample)
    secret = b"SECRET-BYTES-OF-THE-DOCUMENT"
    for call, reason in [(lambda: doc.convert("wordperfect"), "unknown format"),
                         (lambda: doc.convert(None), "not NoneType"),
                         (lambda: doc.convert(format=3), "not int"),
                         (lambda: doc.convert("text", max_output=-1), "not -1"),
                         (lambda: doc.convert("text", max_output="big"), "not str"),
                         (lambda: jw.open(sample, encoding="NO-SUCH-CODEPAGE"), "NO-SUCH-CODEPAGE"),
                         (lambda: jw.open(sample, encoding="UTF-8"), "not a single-byte code page"),
                         (lambda: jw.open(sample, encoding="CP437//TRANSLIT"), "CP437//TRANSLIT"),
                         (lambda: jw.open(secret, encoding="UTF-8"), "UTF-8")]:
        with pytest.raises(jw.UsageError) as e:
            call()
        assert reason in str(e.value) and isinstance(e.value, ValueError)
        assert "SECRET" not in str(e.value)
    with pytest.raises(jw.ConversionError, match="max_output"):
        doc.convert("html", max_output=100)
    with pytest.raises(TypeError):
        jw.open(12)


def test_the_context_manager_closes_the_document(jw, sample):
    with jw.open(sample) as doc:
        assert not doc.closed and len(doc) > 0
    assert doc.closed
    for use in (lambda: doc.convert("text"), lambda: list(doc), lambda: doc.info, lambda: doc.fonts):
        with pytest.raises(jw.UsageError, match="closed"):
            use()
    assert "closed" in repr(doc)


def test_info_reports_what_jwconvert_info_shows(jw, jwconvert, sample):
    shown = run(jwconvert, "--info", sample).stdout.decode()
    info = jw.open(sample).info
    facts = {
        "Header version:": str(info["version"]),
        "Blocks:": str(info["blocks"]),
        "Page:": f"width {info['page_width']} twips",
        "Margins:": f"left {info['left_margin']} twips",
        "Text blocks:": str(info["text_blocks"]),
        "Token blocks:": str(info["token_blocks"]),
        "Styles defined:": ", ".join(map(str, info["styles_defined"])),
        "Content:": f"{info['paragraphs']} paragraphs, {info['characters']} characters in {info['runs']} runs",
    }
    lines = {line.split(":", 1)[0] + ":": line.split(":", 1)[1].strip() for line in shown.splitlines() if ":" in line}
    for key, value in facts.items():
        assert lines[key].startswith(value), (key, lines[key], value)
    for font in info["fonts"]:
        assert font["name"] in shown
    assert info["readable"] and info["module"] in shown


def test_convert_takes_the_format_from_the_extension_and_replaces_nothing_unasked(jw, jwconvert, sample, tmp_path):
    jw.convert(sample, tmp_path / "letter.md")
    assert (tmp_path / "letter.md").read_text(encoding="utf-8") == run(jwconvert, "-t", "markdown", sample).stdout.decode()
    with pytest.raises(jw.FileError, match="already exists"):
        jw.convert(sample, tmp_path / "letter.md", "html")
    assert (tmp_path / "letter.md").read_text(encoding="utf-8").startswith("**Harbour")
    jw.convert(sample, tmp_path / "letter.md", "html", force=True)
    assert (tmp_path / "letter.md").read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    with pytest.raises(jw.UsageError, match="extension"):
        jw.convert(sample, tmp_path / "letter.xyz")
    with pytest.raises(jw.NotReadableError):
        jw.convert(b"junk" * 20, tmp_path / "junk.txt")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["letter.md"]


def test_documents_read_on_threads_at_once_equal_those_read_one_by_one(jw, testdocs, sample):
    paths = sorted((testdocs / "good").iterdir()) + [sample]
    alone = {p: (jw.open(p).paragraphs, jw.open(p).convert("rtf")) for p in paths}
    together, errors = {}, []
    barrier = threading.Barrier(8)

    def work(part):
        try:
            barrier.wait()
            for _ in range(3):
                for p in part:
                    with jw.open(p) as d:
                        together.setdefault(p, set()).add((tuple(d.paragraphs), d.convert("rtf")))
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=work, args=(paths[i::4] + paths[(i + 1) % 4::4],)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for p, (paras, rtf) in alone.items():
        assert together[p] == {(tuple(paras), rtf)}, p


def test_a_notebook_shows_the_document_in_chromium(jw, sample, tmp_path, chromium):
    page = tmp_path / "notebook.html"
    page.write_text("<!DOCTYPE html><html><body><div class='output'>" + jw.open(sample)._repr_html_() +
                    "</div><p id='after'>cell below</p></body></html>", encoding="utf-8")
    from selenium.webdriver.common.by import By
    browser = chromium()
    browser.get(page.as_uri())
    frame = browser.find_element(By.TAG_NAME, "iframe")
    assert frame.size["height"] > 200
    # The document's styles stay inside its frame: the page around it keeps its own.
    outside = browser.find_element(By.ID, "after").value_of_css_property("font-family")
    browser.switch_to.frame(frame)
    body = browser.find_element(By.TAG_NAME, "body").text
    assert "Harbour Lane Archives" in body and "Dear Ms. Müller," in body
    heading = browser.find_element(By.XPATH, "//*[contains(text(), 'Harbour Lane Archives')]")
    assert heading.value_of_css_property("font-weight") in ("700", "bold")
    browser.switch_to.default_content()
    assert browser.find_element(By.ID, "after").value_of_css_property("font-family") == outside


def test_help_and_the_type_stubs_describe_every_public_name(jw):
    text = pydoc.render_doc(jw, renderer=pydoc.plaintext)
    for name in jw.__all__:
        obj = getattr(jw, name)
        if callable(obj):
            assert obj.__doc__ and obj.__doc__.strip(), name
    assert "jwfilter.open" in text or "open(src" in text
    stub = pathlib.Path(jw.__file__).with_name("__init__.pyi")
    declared = {n.name for n in ast.parse(stub.read_text()).body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    declared |= {t.id for n in ast.parse(stub.read_text()).body if isinstance(n, (ast.AnnAssign, ast.Assign))
                 for t in ([n.target] if isinstance(n, ast.AnnAssign) else n.targets) if isinstance(t, ast.Name)}
    assert set(jw.__all__) <= declared, set(jw.__all__) - declared


def test_the_readme_one_liner_prints_the_sample_as_markdown(sample, jwconvert):
    r = subprocess.run([sys.executable, "-c", "import jwfilter; print(jwfilter.open('samples/sample.jw').convert('markdown'))"],
                       cwd=ROOT, env=python_env(), capture_output=True, check=True)
    assert r.stdout.decode() == run(jwconvert, "-t", "markdown", sample).stdout.decode() + "\n"


ONE_LINER = ("import jwfilter, sys; d = jwfilter.open(sys.argv[1]); "
             "print(jwfilter.__file__); print(d.info['module']); print(d.convert('text'), end='')")


def _clean_env():
    return {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "JWFILTER_MODULE")}


def test_cmake_install_puts_the_package_where_it_finds_the_installed_filter(sample, jwconvert, tmp_path):
    prefix = tmp_path / "prefix"
    run("cmake", "--install", BUILD, "--prefix", prefix)
    pkg = [p for p in prefix.rglob("jwfilter/__init__.py")]
    assert len(pkg) == 1
    env = dict(_clean_env(), PYTHONPATH=str(pkg[0].parent.parent))
    r = subprocess.run([sys.executable, "-c", ONE_LINER, sample], cwd=tmp_path, env=env, capture_output=True, check=True)
    where, module, text = r.stdout.decode().split("\n", 2)
    assert where.startswith(str(prefix)) and module.startswith(str(prefix / "lib")), (where, module)
    assert text == run(jwconvert, sample).stdout.decode()


def test_pip_installs_the_package_from_the_repository(sample, jwconvert, tmp_path):
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv)
    r = subprocess.run([venv / "bin" / "pip", "install", "-q", "--no-build-isolation", "--no-deps", ROOT],
                       capture_output=True, env=_clean_env())
    assert r.returncode == 0, r.stderr.decode()[-3000:]
    r = subprocess.run([venv / "bin" / "python", "-c", ONE_LINER, sample], cwd=tmp_path, env=_clean_env(),
                       capture_output=True, check=True)
    where, module, text = r.stdout.decode().split("\n", 2)
    assert where.startswith(str(venv)) and module.startswith(str(venv)), (where, module)
    assert text == run(jwconvert, sample).stdout.decode()


def test_buffers_with_strides_are_read_as_the_bytes_they_show(jw, sample):
    """A buffer whose items are not one after the other (a slice with a step, reversed) is read as
    bytes(buffer) reads it, never as the memory from its first item on."""
    from jwfilter import _jwfilter
    data = sample.read_bytes()
    doubled = bytes(b for b in data for _ in range(2))
    expect = jw.open(data).convert("text")
    for view in (memoryview(doubled)[::2], memoryview(doubled)[1::2]):
        assert _jwfilter.looks_like_document(view)
        assert _jwfilter.convert(view, "t", "CP437", "text", 0, True)[:3] == ("converted", "", expect)
        assert jw.open(view).convert("text") == expect
    backwards = memoryview(data)[::-1]
    assert not _jwfilter.looks_like_document(backwards)
    assert _jwfilter.convert(backwards, "t", "CP437", "text", 0, True)[0] == "not-readable"
    assert _jwfilter.read(backwards, "t", "CP437")[0] == "not-readable"
    assert _jwfilter.info(memoryview(doubled)[::2], "CP437")[0]["version"] == jw.open(data).info["version"]


LOW_MEMORY = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
from jwfilter import _jwfilter
data = open(sys.argv[2], "rb").read()
expect = _jwfilter.convert(data, "t", "CP437", sys.argv[3], 0, sys.argv[3] == "text")[2]
del_ = None
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
outcomes = []
for headroom in (1 << 20, 4 << 20, len(expect) // 2, len(expect) * 3 // 2, len(expect) * 4):
    resource.setrlimit(resource.RLIMIT_AS, (size + len(data) + headroom, resource.RLIM_INFINITY))
    try:
        status, reason, out, _ = _jwfilter.convert(data, "t", "CP437", sys.argv[3], 0, sys.argv[3] == "text")
        outcomes.append("whole" if status == "converted" and out == expect else f"{status}: {reason}"
                        if status != "converted" else f"converted but {len(out)} of {len(expect)}")
    except MemoryError:
        outcomes.append("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print("\n".join(outcomes))
"""


@pytest.mark.parametrize("fmt", ["text", "html"])
def test_an_output_that_finds_no_memory_is_an_error_never_a_short_success(jw, jwmake, tmp_path, fmt):
    """Under an address-space limit the output is whole or the conversion fails: never an empty or
    cut output reported as converted."""
    desc = {"textBlockSize": 8192,
            "paragraphs": [{"content": [{"text": f"Paragraph {i} of a long ledger, written out in full. " * 6}]}
                           for i in range(6000)]}
    (tmp_path / "long.json").write_text(json.dumps(desc))
    run(jwmake, "-o", tmp_path / "long.jw", tmp_path / "long.json")
    r = run(sys.executable, "-c", LOW_MEMORY, BUILD / "python", tmp_path / "long.jw", fmt)
    outcomes = r.stdout.decode().split("\n")[:-1]
    assert all(o in ("whole", "MemoryError") or o.startswith("failed: out of memory") for o in outcomes), outcomes
    assert outcomes[-1] == "whole" and any(o != "whole" for o in outcomes), outcomes


def test_each_document_is_read_in_the_code_page_its_text_shows_unless_one_is_given(jw, jwmake, jwconvert, tmp_path):
    texts = {"CP865": "Kære Søren, i Kjøbenhavn er der sne. Øl og æbler på bordet.",
             "CP852": "Zażółć gęślą jaźń. Łódź jest dużym miastem w Polsce.",
             "CP866": "Привет, как дела у тебя сегодня? Хорошо, спасибо.",
             "CP437": "Plain ASCII, as most letters are."}
    for cp, text in texts.items():
        desc = tmp_path / f"{cp}.json"
        desc.write_text(json.dumps({"encoding": cp, "paragraphs": [{"content": [text]}]}), encoding="utf-8")
        path = tmp_path / f"{cp}.jw"
        run(jwmake, desc, "-o", path)
        doc = jw.open(path)
        assert doc.text == text + "\n", cp
        choice = doc.encoding_choice
        assert doc.info["encoding"] == doc.encoding and doc.info["encoding_choice"] == choice
        if cp == "CP437":
            assert (doc.encoding, choice) == ("CP437", {"basis": "ascii", "confidence": 1.0, "language": None})
        else:
            assert choice["basis"] == "inferred" and choice["confidence"] > 0.9, cp
            # Danish reads alike in CP850 and CP865: either is right.
            assert doc.encoding == cp or (cp, doc.encoding) == ("CP865", "CP850")
        # The objects and the JSON output say what jwconvert's does.
        want = json.loads(run(jwconvert, "-t", "json", path).stdout)
        got = json.loads(doc.convert("json"))
        assert (got["encoding"], got["encodingChoice"]) == (want["encoding"], want["encodingChoice"]) and \
            got["encoding"] == doc.encoding, cp
        # A code page given wins, also where it reads the text wrong.
        given = jw.open(path, "cp437")
        assert given.encoding_choice == {"basis": "given", "confidence": 1.0, "language": None}
        assert given.text == text.encode(cp).decode("cp437") + "\n"
