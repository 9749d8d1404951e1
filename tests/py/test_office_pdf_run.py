"""-t pdf over many documents: a run keeps one LibreOffice per job for all of them and
gives the PDFs each document gets with a LibreOffice of its own (the way taken when
no Python with LibreOffice's bridge is at hand); a document that hangs LibreOffice or
kills it, or whose PDF outgrows --max-output, fails alone while the rest convert, saying
why; and a stopped run leaves no LibreOffice, no profile and no temporary file behind."""
import json
import os
import re
import signal
import subprocess
import time

import pytest

import layouts
from conftest import need, run, tool
from test_office_pdf import lingering, xmp_pdfa

# A Python that cannot be started: jwconvert then starts LibreOffice for every document.
ALONE = {"JWFILTER_PYTHON": "/nonexistent/python3"}


def bbox(pdf):
    """pdftotext -bbox of pdf less the time it was made."""
    out = run(need("pdftotext", "poppler-utils"), "-bbox", pdf, "-").stdout.decode()
    return re.sub(r'<meta name="CreationDate"[^>]*>', "", out)


@pytest.fixture(scope="module")
def documents(jwmake, sample, tmp_path_factory):
    """The layouts every client is checked with, the sample and two random documents."""
    d = tmp_path_factory.mktemp("docs")
    docs = list(layouts.make(jwmake, d).values()) + [d / "sample.jw"]
    docs[-1].write_bytes(sample.read_bytes())
    for seed, version in ((11, 2), (17, 8)):
        docs.append(d / f"random{seed}.jw")
        run(tool("jwrandom"), seed, version, docs[-1])
    return docs


def convert(jwconvert, args, tmp, extra_env=None):
    """Runs jwconvert with its temporary files in tmp, which it must leave empty."""
    tmp.mkdir(exist_ok=True)
    env = dict(os.environ, TMPDIR=str(tmp), **(extra_env or {}))
    r = run(jwconvert, *args, env=env, timeout=600, check=False)
    assert list(tmp.iterdir()) == [] and lingering(str(tmp)) == []
    return r


def test_a_run_gives_the_pdfs_each_document_gets_alone(jwconvert, documents, tmp_path):
    docs = documents
    r = convert(jwconvert, ["-j", "1", "-t", "pdf", "-o", tmp_path / "run/", *docs], tmp_path / "tmp")
    assert r.returncode == 0, r.stderr.decode()
    r = convert(jwconvert, ["-j", "4", "-t", "pdf", "-o", tmp_path / "alone/", *docs], tmp_path / "tmp", ALONE)
    assert r.returncode == 0, r.stderr.decode()
    for doc in docs:
        name = doc.with_suffix(".pdf").name
        assert bbox(tmp_path / "run" / name) == bbox(tmp_path / "alone" / name), name
    # PDF/A: the same text and layout, and the same claim in the XMP.
    for way, env in (("run", None), ("alone", ALONE)):
        r = convert(jwconvert, ["-t", "pdfa", "-o", tmp_path / f"{way}-a.pdf", docs[-3]], tmp_path / "tmp", env)
        assert r.returncode == 0, r.stderr.decode()
    assert bbox(tmp_path / "run-a.pdf") == bbox(tmp_path / "alone-a.pdf")
    assert xmp_pdfa(tmp_path / "run-a.pdf") == xmp_pdfa(tmp_path / "alone-a.pdf") == ("2", "B")


def office_of(tmp):
    """The pid of the soffice.bin a run under tmp keeps, once it is converting a document."""
    for pid in lingering(str(tmp)):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if argv0.endswith(b"soffice.bin") and any(tmp.glob("*/*/doc/document.odt")):
            return int(pid)
    return None


def start(jwconvert, args, tmp):
    tmp.mkdir()
    return subprocess.Popen([str(a) for a in [jwconvert, *args]], stderr=subprocess.PIPE,
                            env=dict(os.environ, TMPDIR=str(tmp)))


# How LibreOffice is made to fail while it converts a document, and what that document's line says.
FAULTS = {
    "hangs": (signal.SIGSTOP, "LibreOffice took longer than 10 s (--timeout)"),
    "dies": (signal.SIGKILL, "LibreOffice failed to convert the document (Killed)"),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_a_document_that_hangs_or_kills_libreoffice_fails_alone(jwconvert, sample, tmp_path, fault):
    sig, reason = FAULTS[fault]
    docs = tmp_path / "docs"
    docs.mkdir()
    for i in range(6):
        (docs / f"d{i}.jw").write_bytes(sample.read_bytes())
    out, tmp = tmp_path / "out", tmp_path / "tmp"
    p = start(jwconvert, ["-j", "1", "--timeout", "10", "-t", "pdf", "-o", f"{out}/", docs], tmp)
    # The second document on: LibreOffice started for the first and kept.
    while not (out / "d0.pdf").exists() and p.poll() is None:
        time.sleep(0.01)
    office = None
    while office is None and p.poll() is None:
        office = office_of(tmp)
        time.sleep(0.005)
    assert office is not None, "the run ended before LibreOffice converted a second document"
    os.kill(office, sig)
    _, err = p.communicate(timeout=300)
    lines = err.decode().splitlines()
    assert p.returncode == 1 and len(lines) == 1, lines
    failed = re.fullmatch(r"jwconvert: \S+/(d\d)\.jw: (.*)", lines[0])
    assert failed and failed.group(2) == reason, lines
    assert sorted(f.stem for f in out.iterdir()) == sorted(f"d{i}" for i in range(6) if f"d{i}" != failed.group(1))
    time.sleep(0.1)  # the stopped LibreOffice is killed with its group; let the kernel finish it
    assert list(tmp.iterdir()) == [] and lingering(str(tmp)) == []


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_stopped_run_leaves_nothing_behind(jwconvert, sample, tmp_path, sig):
    docs = tmp_path / "docs"
    docs.mkdir()
    for i in range(12):
        (docs / f"d{i:02}.jw").write_bytes(sample.read_bytes())
    out, tmp = tmp_path / "out", tmp_path / "tmp"
    p = start(jwconvert, ["-j", "2", "-t", "pdf", "-o", f"{out}/", docs], tmp)
    while office_of(tmp) is None and p.poll() is None:
        time.sleep(0.01)
    p.send_signal(sig)
    p.communicate(timeout=60)
    assert p.returncode == -sig
    for _ in range(50):  # what the stop killed is gone a moment after
        if not lingering(str(tmp)):
            break
        time.sleep(0.02)
    assert lingering(str(tmp)) == [] and list(tmp.iterdir()) == []
    # What was written is whole; nothing half-written is left.
    for f in out.iterdir() if out.exists() else []:
        assert f.suffix == ".pdf" and f.read_bytes().rstrip().endswith(b"%%EOF"), f.name


@pytest.mark.parametrize("env", [None, ALONE], ids=["kept", "alone"])
def test_a_pdf_past_the_output_limit_fails_alone_saying_so(jwconvert, jwmake, sample, tmp_path, env):
    # Three thousand pages of a word each: a small document whose PDF passes 1 MiB.
    docs = tmp_path / "docs"
    docs.mkdir()
    pages = {"paragraphs": [{"content": [f"Page{i}", {"special": "pageBreak"}]} for i in range(3000)]}
    (tmp_path / "pages.json").write_text(json.dumps(pages))
    run(jwmake, tmp_path / "pages.json", "-o", docs / "b.jw")
    for name in ("a", "c"):
        (docs / f"{name}.jw").write_bytes(sample.read_bytes())
    r = convert(jwconvert, ["-j", "1", "--max-output", "1", "-t", "pdf", "-o", tmp_path / "out/", docs],
                tmp_path / "tmp", env)
    assert r.returncode == 1 and r.stderr.decode().splitlines() == [
        f"jwconvert: {docs}/b.jw: the output grows past 1 MiB (--max-output)"]
    assert sorted(f.name for f in (tmp_path / "out").iterdir()) == ["a.pdf", "c.pdf"]
