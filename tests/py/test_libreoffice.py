"""LibreOffice with jwfilter.oxt: it knows the documents by their content, opens
them unmodified, opens a damaged one with what salvage reads and says what is
lost, names the reason when not even salvage reads it, and converts every document
the writer makes as it converts what `jwconvert -t odt` writes: the same text
at the same places in the PDF. A few soffice runs serve all the documents."""
import json
import re
import shutil

import pytest

from conftest import need_module, run
from libreoffice import Office, Profile, oxt, pdf_text, pdf_words  # noqa: F401 (oxt is a fixture)
import writerdocs

TYPE = "jwfilter_document"
FILTER = "jwfilter"
# What the extension reads the documents through, and so what they are compared with.
REFERENCE = "odt"
# Date and time fields show the moment of conversion.
MOMENT = re.compile(r"\d\d?[/.:-]\d\d?[/.:-]\d\d(\d\d)?")


def moment_free(text):
    return MOMENT.sub("<moment>", text)


@pytest.fixture(scope="module")
def profile(oxt):  # noqa: F811
    p = Profile(oxt)
    yield p
    p.remove()


@pytest.fixture(scope="module")
def headless(oxt):  # noqa: F811
    """A profile of its own for soffice --convert-to: a second soffice on the
    profile of a running one hands its files to that one, and ends it."""
    p = Profile(oxt)
    yield p
    p.remove()


@pytest.fixture(scope="module")
def office(profile, tmp_path_factory):
    o = Office(profile, tmp_path_factory.mktemp("soffice") / "soffice.log")
    yield o
    o.close()


@pytest.fixture(scope="module")
def documents(jwmake, tmp_path_factory):
    """The writer's sample in every version and header layout, named as DOS names them."""
    folder = tmp_path_factory.mktemp("versions")
    return {name: (shutil.move(path, folder / f"{name.upper()}.JW"), v)
            for name, (path, v) in writerdocs.every_version(jwmake, folder).items()}


def test_the_detection_goes_by_content_not_by_name(office, sample, jwmake, tmp_path):
    ours = {"LETTER.JW": sample.read_bytes(), "LETTER.DOC": sample.read_bytes(), "LETTER": sample.read_bytes()}
    others = {"notes.jw": b"Dear Ms. Mueller,\nthe letters arrived.\n" * 10,
              "zeros.jw": bytes(2048),
              "random.jw": bytes((i * 7919 + 13) % 251 for i in range(5000)),
              "cut.jw": sample.read_bytes()[:200]}
    for name, data in {**ours, **others}.items():
        (tmp_path / name).write_bytes(data)
    for name in ours:
        assert office.type_of(tmp_path / name) == TYPE, name
    for name in others:
        assert office.type_of(tmp_path / name) != TYPE, name


def test_a_document_opens_unmodified_through_the_filter(office, documents, sample, tmp_path):
    letter = tmp_path / "LETTER.DOC"
    shutil.copyfile(sample, letter)
    # Bytes 510-511 of a boot sector's mark, which jwconvert reads a file it is given
    # by as a disk image: the extension's document is one document all the same.
    boot = bytearray(sample.read_bytes())
    boot[510:512] = b"\x55\xaa"
    (tmp_path / "BOOT.JW").write_bytes(boot)
    for path in [letter, tmp_path / "BOOT.JW"] + [p for p, _ in documents.values()]:
        doc = office.load(path)
        assert doc is not None, path.name
        try:
            args = {p.Name: p.Value for p in doc.getArgs()}
            assert args["FilterName"] == FILTER, path.name
            assert not doc.isModified(), path.name
            assert doc.getText().getString().count("Harbour Lane Archives") == 1, path.name
        finally:
            doc.close(True)


def soffice_said(office):
    office.log.flush()
    return open(office.log.name, "rb").read().decode(errors="replace")


def jwconvert_reason(jwconvert, path, *options):
    """What jwconvert says of the document, without its own name and the file's
    (None when it says nothing: the document was read whole)."""
    err = run(jwconvert, "--timeout", "0", "--force", *options, "-o", path.with_suffix(".txt"), path,
              check=False).stderr.decode()
    lines = err.strip().splitlines()
    return lines[-1].split(f"{path}: ", 1)[1] if lines else None


def test_a_document_not_even_salvage_reads_is_refused_with_the_reason(office, jwmake, jwconvert, tmp_path):
    # Cut just after the first block's header: the detection claims the file, but
    # nothing of the document is left to read.
    whole = writerdocs.make(jwmake, tmp_path, "WHOLE", 2, {}, suffix=".JW").read_bytes()
    cut = writerdocs.first_block(whole) + 4
    path = writerdocs.make(jwmake, tmp_path, "BROKEN", 2, {}, f"truncate,at={cut}", suffix=".JW")
    assert office.type_of(path) == TYPE
    reason = jwconvert_reason(jwconvert, path)
    assert reason.startswith("not readable: ")
    assert jwconvert_reason(jwconvert, path, "--salvage").startswith("not readable: ")
    try:
        doc = office.load(path)
    except Exception:
        doc = None
    assert doc is None
    assert f"jwfilter: BROKEN.JW cannot be opened: {reason}\n" in soffice_said(office)


def test_headless_pdf_shows_what_jwconvert_writes(headless, documents, sample, jwconvert, tmp_path):
    """soffice --convert-to pdf of every version, and of what jwconvert -t REFERENCE
    writes for each, in one soffice run: the same words at the same places."""
    inputs, pairs = [], []
    shutil.copyfile(sample, tmp_path / "LETTER.DOC")
    for name, path in [("LETTER.DOC", tmp_path / "LETTER.DOC")] + [(p.name, p) for p, _ in documents.values()]:
        stem = path.name.split(".")[0]
        ref = tmp_path / f"ref-{stem}.{REFERENCE}"
        run(jwconvert, "-t", REFERENCE, "-o", ref, path)
        inputs += [path, ref]
        pairs.append((name, tmp_path / "pdf" / f"{stem}.pdf", tmp_path / "pdf" / f"ref-{stem}.pdf"))
    r = headless.soffice("--convert-to", "pdf", "--outdir", tmp_path / "pdf", *inputs)
    assert r.returncode == 0, r.stderr.decode()
    for name, ours, ref in pairs:
        assert ours.is_file() and ref.is_file(), f"{name}: no PDF\n{r.stdout.decode()}{r.stderr.decode()}"
        assert moment_free(pdf_text(ours)) == moment_free(pdf_text(ref)), name
        got, want = pdf_words(ours), pdf_words(ref)
        assert len(got) == len(want), name
        for g, w in zip(got, want):
            assert (g[0], moment_free(g[1])) == (w[0], moment_free(w[1])), name
            assert abs(g[2] - w[2]) < 0.05 and abs(g[3] - w[3]) < 0.05, f"{name}: {g} is not at {w}"


def test_headless_docx_holds_what_jwconvert_writes(headless, sample, jwconvert, tmp_path):
    docx = need_module("docx", "python3-docx")
    qn = need_module("docx.oxml.ns", "python3-docx").qn
    letter = tmp_path / "LETTER.JW"
    shutil.copyfile(sample, letter)
    ref = tmp_path / f"ref.{REFERENCE}"
    run(jwconvert, "-t", REFERENCE, "-o", ref, letter)
    r = headless.soffice("--convert-to", "docx", "--outdir", tmp_path / "docx", letter, ref)
    assert r.returncode == 0, r.stderr.decode()

    def paragraphs(path):
        assert path.is_file(), f"{path.name}: no DOCX\n{r.stdout.decode()}{r.stderr.decode()}"
        def align(p):  # python-docx knows no "end"; the attribute as written
            jc = p._p.pPr.jc if p._p.pPr is not None else None
            return jc.get(qn("w:val")) if jc is not None else None

        def tabs(p):  # the paragraph's own tab stops, else its style's
            stops = list(p.paragraph_format.tab_stops) or list(p.style.paragraph_format.tab_stops)
            return [(t.position, t.alignment, t.leader) for t in stops]
        return [(moment_free(p.text), p.style.name, align(p), tabs(p))
                for p in docx.Document(str(path)).paragraphs]

    got, want = paragraphs(tmp_path / "docx" / "LETTER.docx"), paragraphs(tmp_path / "docx" / "ref.docx")
    assert got == want
    assert any(p[0].startswith("Harbour Lane Archives") for p in got)
    assert any(len(p[3]) >= 4 for p in got)  # the table's tab stops are there


def test_a_damaged_document_opens_with_what_salvage_reads_and_says_what_is_lost(office, jwmake, jwconvert,
                                                                                tmp_path):
    # (damage, how far jwconvert reads it without salvage)
    cases = {"PART": ("index-missing-block,block=1", "read in part: "),    # a text block lost
             "NOINFO": ("missing-block,block=0", "not readable: "),        # no document information
             "LOOP": ("link-cycle,block=3,target=1", "not readable: ")}    # salvage reads it whole
    for name, (damage, plain) in cases.items():
        path = writerdocs.make(jwmake, tmp_path, name, 2, {}, damage, suffix=".JW")
        reason = jwconvert_reason(jwconvert, path)
        assert reason.startswith(plain), name
        salvaged = jwconvert_reason(jwconvert, path, "--salvage")
        ref = tmp_path / f"ref-{name}.{REFERENCE}"
        run(jwconvert, "--salvage", "-t", REFERENCE, "-o", ref, path, check=False)
        doc = office.load(path)
        assert doc is not None, name
        try:
            assert not doc.isModified(), name
            got = doc.getText().getString()
        finally:
            doc.close(True)
        want_doc = office.load(ref)
        try:
            want = want_doc.getText().getString()
        finally:
            want_doc.close(True)
        assert "Dear Ms. Müller," in got and moment_free(got) == moment_free(want), name
        told = [line for line in soffice_said(office).splitlines() if line.startswith(f"jwfilter: {name}.JW ")]
        assert len(told) == 1, told
        assert told[0].startswith(f"jwfilter: {name}.JW is damaged ({reason[len(plain):]}) and opens with what "
                                  "could be read"), told
        assert salvaged is None or salvaged[len("salvaged: "):] in told[0], told
        assert ("“[… missing …]” marks where text is lost" in told[0]) == ("[… missing …]" in got), told
        assert ("text missing in 1 place" in (salvaged or "")) == ("[… missing …]" in got), name


def test_each_document_opens_in_the_code_page_its_text_shows_unless_the_option_names_one(headless, jwmake,
                                                                                          tmp_path):
    texts = {"RU": ("CP866", "Привет, как дела у тебя сегодня? Хорошо, спасибо."),
             "PL": ("CP852", "Zażółć gęślą jaźń. Łódź jest dużym miastem w Polsce.")}
    docs = []
    for name, (cp, text) in texts.items():
        (tmp_path / f"{name}.json").write_text(json.dumps({"encoding": cp, "paragraphs": [{"content": [text]}]}),
                                               encoding="utf-8")
        run(jwmake, tmp_path / f"{name}.json", "-o", tmp_path / f"{name}.JW")
        docs.append(tmp_path / f"{name}.JW")
    r = headless.soffice("--convert-to", "pdf", "--outdir", tmp_path / "auto", *docs)
    assert r.returncode == 0, r.stderr.decode()
    r = headless.soffice("--infilter=jwfilter:CP437", "--convert-to", "pdf", "--outdir", tmp_path / "given", *docs)
    assert r.returncode == 0, r.stderr.decode()
    for name, (cp, text) in texts.items():
        assert pdf_text(tmp_path / "auto" / f"{name}.pdf").split() == text.split(), name
        assert pdf_text(tmp_path / "given" / f"{name}.pdf").split() == text.encode(cp).decode("cp437").split(), name
