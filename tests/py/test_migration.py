"""Migrating a box of disks (box.py) with the batch: every file once in the
manifest, no output lost to a name, names kept byte for byte, a summary that
adds up, a second run that does nothing, Ctrl-C in a terminal."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

import pytest

from box import files_under, make_box
from conftest import need, need_module, python_env, python_package, run, tool

WRITTEN = ("converted", "read-in-part")


def name_of(e, field):
    """A manifest name's exact bytes: FIELD_bytes when it is there, else FIELD as UTF-8."""
    if field + "_bytes" in e:
        return urllib.parse.unquote_to_bytes(e[field + "_bytes"])
    return e[field].encode("utf-8")


def read_manifest(out):
    text = (out / "manifest.jsonl").read_bytes().decode("utf-8")  # strict: every byte UTF-8
    return [json.loads(line) for line in text.splitlines()]


def batch(*args, timeout=300):
    return subprocess.run([sys.executable, "-m", "jwfilter.batch", *map(str, args)], env=python_env(),
                          capture_output=True, timeout=timeout)


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    python_package()
    folder = tmp_path_factory.mktemp("migration") / "box"
    return folder, make_box(folder)


def test_the_batch_accounts_for_every_file_and_loses_no_document(box, tmp_path):
    folder, kinds = box
    out = tmp_path / "out"
    r = batch(folder, "-o", out, "-j", 2)
    err = r.stderr.decode("utf-8")
    assert r.returncode == 1, err  # the damaged documents fail
    assert "Traceback" not in err and "distributed" not in err, err
    lines = read_manifest(out)
    # One line per file, named relative to its root, the root given as the folder.
    assert sorted(name_of(e, "input") for e in lines) == sorted(kinds)
    assert {name_of(e, "root") for e in lines} == {os.fsencode(folder)}
    by = {name_of(e, "input"): e for e in lines}
    for rel, kind in kinds.items():
        e = by[rel]
        if kind == "document":
            assert e["status"] == "converted", e
        elif kind == "damaged":
            assert e["status"] not in ("not-a-document", "empty"), e
        else:
            assert e["status"] == kind and e["output"] is None and e["input_sha256"], e
    assert "text" in by[b"README.TXT"]["what"] and by[b"DISK1/PHOTO.PCX"]["what"]
    # Every output its own file, under the name the clash rule gives.
    outputs = [name_of(e, "output") for e in lines if e["status"] in WRITTEN]
    assert len(set(outputs)) == len(outputs)
    assert files_under(out) == set(outputs) | {b"manifest.jsonl"}
    assert by[b"LETTER.JW"]["output"] == "LETTER.JW.txt" and by[b"LETTER.BAK"]["output"] == "LETTER.BAK.txt"
    assert by[b"LETTER"]["output"] == "LETTER.txt" and by[b"LETTER"]["clash_with"] == ["LETTER.BAK", "LETTER.JW"]
    # Names that differ in case only are one name on Windows and macOS: the second gets a number.
    assert [by[b"DISK1/MEMO.LTR"]["output"], by[b"DISK1/Memo.ltr"]["output"]] == ["DISK1/MEMO.LTR.txt",
                                                                                   "DISK1/Memo.ltr~2.txt"]
    assert by[b"DISK1/NOTES/TODO.JW"]["output"] == "DISK1/NOTES/TODO.txt"  # no clash: the name is kept short
    # A name in CP437 bytes: its output keeps them, the manifest shows it readably beside them.
    e = by[b"BR\x81CKE.JW"]
    assert e["input"] == "BR\\x81CKE.JW" and name_of(e, "output") == b"BR\x81CKE.txt"
    assert "Document number" in (out / os.fsdecode(b"BR\x81CKE.txt")).read_text()
    assert f"jwfilter.batch: {folder}/BR\\x81CKE.JW" not in err  # converted: no line
    # The summary counts every file.
    m = re.search(r"(\d+) files: (.*) in [\d.]+ s", err)
    assert m and int(m.group(1)) == len(kinds), err
    assert sum(int(n) for n in re.findall(r"(\d+) [a-z]", m.group(2))) == len(kinds), err

    again = batch(folder, "-o", out, "-j", 2)
    assert again.returncode == 1 and f"{len(kinds)} files: 0 converted, 0 failed, {len(kinds)} done before" \
        in again.stderr.decode(), again.stderr.decode()
    assert read_manifest(out) == lines


def test_keep_extension_names_every_output_after_its_whole_input_name(box, tmp_path):
    folder, kinds = box
    out = tmp_path / "out"
    r = batch(folder / "DISK1", "-o", out, "-j", 1, "--keep-extension", "-t", "html")
    assert r.returncode == 0, r.stderr.decode()
    assert files_under(out) == {b"MEMO.LTR.html", b"Memo.ltr~2.html", b"\x9aBER.JW.html", b"NOTES/TODO.JW.html",
                                b"manifest.jsonl"}


def test_python_package_opens_paths_whose_names_are_not_utf8(box, tmp_path):
    jwfilter = python_package()
    folder, _ = box
    raw = os.path.join(os.fsencode(folder), b"BR\x81CKE.JW")
    for src in (os.fsdecode(raw), next(e for e in os.scandir(os.fsencode(folder)) if e.name == b"BR\x81CKE.JW")):
        with jwfilter.open(src) as doc:
            assert "Document number" in doc.text
            doc.save(tmp_path / os.fsdecode(b"BR\x81CKE.md"), force=True)
    assert (tmp_path / os.fsdecode(b"BR\x81CKE.md")).is_file()
    with pytest.raises(jwfilter.NotReadableError) as e:
        jwfilter.open(os.path.join(os.fsdecode(folder), "README.TXT"))
    with pytest.raises(jwfilter.FileError) as e:
        jwfilter.open(os.fsdecode(raw) + "-gone")
    assert e.value.file == os.fsdecode(raw) + "-gone" and "BR\\x81CKE.JW-gone: cannot open" in str(e.value)


def test_ctrl_c_stops_the_batch_with_one_line(box, tmp_path):
    """In a terminal (tmux): one line, no traceback, the status of a command stopped by SIGINT."""
    tmux = need("tmux", "tmux")
    folder, _ = box
    slow = tmp_path / "slow"
    shutil.copytree(folder, slow / "box")
    for i in range(2):  # documents that read for minutes keep both workers busy
        run(tool("jwpy-testdocs"), "bomb", slow / f"BOMB{i}.JW")
    out, status = tmp_path / "out", tmp_path / "status"
    sock = str(tmp_path / "tmux.sock")
    # The shell's trap lets it go on to note the status (its children run with the default action).
    cmd = (f"trap 'true' INT; {sys.executable} -m jwfilter.batch {slow} -o {out} -j 2 --timeout 600 "
           f"2> {tmp_path}/err; echo $? > {status}")
    subprocess.run([tmux, "-S", sock, "new-session", "-d", "-x", "120", "-y", "30", cmd], env=python_env(),
                   check=True)
    try:
        end = time.monotonic() + 60
        while not (out / "manifest.jsonl").exists():
            assert time.monotonic() < end and not status.exists(), (tmp_path / "err").read_text()
            time.sleep(0.1)
        time.sleep(2)  # the documents on their way to the workers
        subprocess.run([tmux, "-S", sock, "send-keys", "C-c"], check=True)
        end = time.monotonic() + 60
        while not status.exists():
            assert time.monotonic() < end, (tmp_path / "err").read_text()
            time.sleep(0.1)
    finally:
        subprocess.run([tmux, "-S", sock, "kill-server"], capture_output=True)
    err = (tmp_path / "err").read_text()
    lines = [line for line in err.splitlines() if line.strip()]
    # The damaged documents' lines, then the stop's; nothing of Python's or Dask's.
    assert lines[-1] == "jwfilter.batch: stopped; the next run resumes", err
    assert all(re.match(r"jwfilter\.batch: .*/DAMAGED/[A-Z-]+\.JW: ", line) for line in lines[:-1]), err
    assert status.read_text().strip() == "130"


def test_jwconvert_keeps_the_tree_and_every_document_under_its_own_name(box, tmp_path, jwconvert):
    folder, kinds = box
    out = tmp_path / "out"
    r = run(jwconvert, "-j", 2, "-o", out, folder, check=False)
    err = r.stderr.decode("utf-8")
    assert r.returncode == 1 and all(line.startswith(f"jwconvert: {folder}/DAMAGED/") for line in err.splitlines()), err
    documents = [rel for rel, kind in kinds.items() if kind in ("document", "damaged")]
    written = files_under(out)
    # One output per document read (the damaged ones read in part among them), none lost to a name.
    assert len(written) == len(documents) - err.count(": not readable: ")
    assert {b"LETTER.JW.txt", b"LETTER.BAK.txt", b"LETTER.txt", b"BR\x81CKE.txt", b"M\x84RZ\xe1.txt",
            b"DISK1/MEMO.LTR.txt", b"DISK1/Memo.ltr~2.txt", b"DISK1/\x9aBER.txt", b"DISK1/NOTES/TODO.txt",
            b"DISK2/REPORT.DOC.txt", b"DISK2/REPORT.JW.txt", b"DISK2/LETTER.txt"} <= written
    # Files given by name keep their places under the folder they share.
    given = tmp_path / "given"
    run(jwconvert, "-o", f"{given}/", folder / "DISK1" / "MEMO.LTR", folder / "DISK2" / "REPORT.JW",
        folder / "DISK2" / "REPORT.DOC", folder / "LETTER.JW", "--keep-extension")
    assert files_under(given) == {b"DISK1/MEMO.LTR.txt", b"DISK2/REPORT.JW.txt", b"DISK2/REPORT.DOC.txt",
                                  b"LETTER.JW.txt"}
    # A resumed run leaves what is done; an input changed since is converted again only with --force.
    disk1 = [folder / "DISK1", "-o", tmp_path / "disk1"]
    run(jwconvert, *disk1)
    again = run(jwconvert, *disk1, check=False)
    assert again.returncode == 1 and "already exists (--force replaces it)" in again.stderr.decode()
    assert run(jwconvert, "--skip-existing", *disk1).stderr == b""
    memo = tmp_path / "disk1" / "MEMO.LTR.txt"
    os.utime(memo, (1, 1))
    stale = run(jwconvert, "--resume", *disk1, check=False)
    assert stale.returncode == 1 and stale.stderr.decode().count("\n") == 1 and "older than its input" in \
        stale.stderr.decode()


def test_the_inventory_lists_every_file_once_with_its_duplicates(box, tmp_path, jwconvert):
    import csv
    import io
    folder, kinds = box
    listed = run(jwconvert, "--inventory", folder, "-e", "cp437").stdout
    rows = list(csv.DictReader(io.StringIO(listed.decode("utf-8"), newline="")))
    by = {name_of(row, "path") if row["path_bytes"] else row["path"].encode(): row for row in rows}
    assert len(rows) == len(by) == len(kinds) and set(by) == set(kinds)
    for rel, kind in kinds.items():
        row = by[rel]
        data = open(os.path.join(os.fsencode(folder), rel), "rb").read()
        assert (int(row["size"]), row["sha256"]) == (len(data), __import__("hashlib").sha256(data).hexdigest())
        assert row["document"] == ("yes" if kind in ("document", "damaged") else "no"), row
        if kind == "document":
            assert row["readable"] == "yes" and row["code_page"] == "CP437" and int(row["paragraphs"]) > 0, row
            assert row["version"] and row["page_width"] == "12240"
        elif kind == "damaged":
            assert row["readable"] in ("yes", "in part", "no") and (row["readable"] == "yes") == (not row["reason"])
        else:
            assert row["what"] and not row["readable"], row
    assert "text" in by[b"README.TXT"]["what"] and by[b"EMPTY.JW"]["what"] == "empty"
    assert by[b"DISK2/LETTER.JW"]["duplicate_of"] == "LETTER.JW" and not by[b"LETTER.JW"]["duplicate_of"]
    assert any(r["readable"] == "in part" for r in rows) and any(r["readable"] == "no" for r in rows)
    # The same as JSON, to a file, and from Python; an existing file is kept without --force.
    dest = tmp_path / "inventory.json"
    run(jwconvert, "--inventory", folder, "-t", "json", "-o", dest, "-e", "cp437")
    inv = json.loads(dest.read_text(encoding="utf-8"))
    assert inv["duplicates"] == [["LETTER.JW", "DISK2/LETTER.JW"]]
    assert [f["path"] for f in inv["files"]] == [row["path"] for row in rows]
    again = run(jwconvert, "--inventory", folder, "-t", "json", "-o", dest, check=False)
    assert again.returncode == 1 and "already exists" in again.stderr.decode()
    jwfilter = python_package()
    py = jwfilter.inventory(os.fsencode(folder))
    assert [f["path"] for f in py["files"]] == [f["path"] for f in inv["files"]]
    assert {os.fsencode(f["file"]) for f in py["files"]} == {os.path.join(os.fsencode(folder), k) for k in kinds}


def test_the_inventory_csv_shows_each_name_on_one_line_and_keeps_its_bytes(sample, tmp_path, jwconvert):
    """A control character in a name breaks a spreadsheet's rows or acts on a terminal: the CSV
    shows it escaped, as jwconvert's messages do, and NAME_bytes keeps the exact name; the
    JSON keeps the names themselves."""
    import csv
    import io
    folder = tmp_path / "box\x1b"
    root = os.fsencode(folder)
    shown = {b"A\x1b[31mRED.JW": "A\\x1B[31mRED.JW", b"LET\nTER.JW": "LET\\nTER.JW",
             b"M\x84RZ.JW": "M\\x84RZ.JW", b"PLAIN.JW": "PLAIN.JW",
             b"T\tAB\xe2\x80\xaeTXT.JW": "T\\tAB\\u202ETXT.JW"}  # a tab, and a mark that turns the line round
    os.makedirs(root)
    for name in shown:
        shutil.copyfile(sample, os.path.join(root, name))
    listed = run(jwconvert, "--inventory", folder).stdout
    assert not re.search(rb"[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]|\xe2\x80\xae", listed)
    assert listed.count(b"\r\n") == len(listed.splitlines()) == len(shown) + 1
    rows = list(csv.DictReader(io.StringIO(listed.decode("utf-8"), newline="")))
    exact = [urllib.parse.unquote_to_bytes(r["path_bytes"]) if r["path_bytes"] else r["path"].encode()
             for r in rows]
    assert exact == sorted(shown) and [r["path"] for r in rows] == [shown[n] for n in exact]
    assert all(bool(r["path_bytes"]) == (r["path"] != "PLAIN.JW") for r in rows)
    assert {(r["root"], urllib.parse.unquote_to_bytes(r["root_bytes"])) for r in rows} == {
        (str(tmp_path / "box\\x1B"), root)}
    assert [r["duplicate_of"] for r in rows] == [""] + [shown[b"A\x1b[31mRED.JW"]] * (len(shown) - 1)
    inv = json.loads(run(jwconvert, "--inventory", "-t", "json", folder).stdout)
    assert [name_of(f, "path") for f in inv["files"]] == sorted(shown)
    assert [f["path"] for f in inv["files"] if "path_bytes" not in f] == ["A\x1b[31mRED.JW", "LET\nTER.JW",
                                                                          "PLAIN.JW", "T\tAB\u202eTXT.JW"]


def test_info_walks_folders_and_writes_json_to_a_file(box, tmp_path, jwconvert):
    folder, kinds = box
    dest = tmp_path / "info.json"
    r = run(jwconvert, "--info", folder / "DISK1", "-t", "json", "-o", dest, check=False)
    assert r.returncode == 0, r.stderr.decode()
    described = json.loads(dest.read_text())
    assert sorted(name_of(d, "path") for d in described) == sorted(
        k[len(b"DISK1/"):] for k, kind in kinds.items() if k.startswith(b"DISK1/") and kind == "document")
    text = run(jwconvert, "--info", folder / "DISK1", "-o", tmp_path / "info.txt").stdout
    assert text == b"" and (tmp_path / "info.txt").read_bytes().count(b"Header version:") == len(described)
    bad = run(jwconvert, "--info", folder / "LETTER.JW", "-t", "html", check=False)
    assert bad.returncode == 2 and "--info writes -t text or -t json" in bad.stderr.decode()


def test_the_batch_lists_without_converting(box, tmp_path):
    folder, kinds = box
    out = tmp_path / "out"
    r = batch(folder, "-o", out, "--inventory-only")
    assert r.returncode == 0 and r.stderr == b"", r.stderr.decode()
    assert files_under(out) == {b"inventory.json", b"inventory.csv"}
    inv = json.loads((out / "inventory.json").read_text())
    assert sorted(name_of(f, "path") for f in inv["files"]) == sorted(kinds)


def pdfa_part(data):
    """The PDF/A part the PDF's XMP claims (pypdf), or None."""
    import io
    pypdf = need_module("pypdf", "python3-pypdf")
    xmp = pypdf.PdfReader(io.BytesIO(data)).xmp_metadata
    m = re.search(rb"<pdfaid:part>(\d)</pdfaid:part>", xmp.stream.get_data()) if xmp else None
    return m and int(m.group(1))


def test_pdfa_from_the_batch_and_the_python_package(box, tmp_path):
    need("soffice", "libreoffice-writer-nogui")
    folder, _ = box
    out = tmp_path / "out"
    r = batch(folder / "DISK1" / "NOTES", "-o", out, "-t", "pdfa", "-j", 1)
    assert r.returncode == 0, r.stderr.decode()
    assert pdfa_part((out / "TODO.pdf").read_bytes()) == 2
    jwfilter = python_package()
    with jwfilter.open(folder / "LETTER.JW") as doc:
        data = doc.convert("pdfa")
    assert data.startswith(b"%PDF") and pdfa_part(data) == 2


def bag_check():
    """node validate.js, with the npm bagit library installed beside it (scripts/setup.sh does)."""
    node = need("node", "nodejs")
    folder = pathlib.Path(__file__).parent / "bagit"
    if not (folder / "node_modules" / "bagit").is_dir():
        run(need("npm", "npm"), "ci", "--no-audit", "--no-fund", cwd=folder)
    return lambda bag: run(node, folder / "validate.js", bag, check=False)


def test_the_box_migrated_to_pdfa_in_a_bag(box, tmp_path):
    """The whole box as an archive would take it: PDF/A, a bag, every file accounted."""
    need("soffice", "libreoffice-writer-nogui")
    validate = bag_check()
    folder, kinds = box
    out, bag = tmp_path / "out", tmp_path / "bag"
    r = batch(folder, "-o", out, "-t", "pdfa", "-j", 4, "--bag", bag)
    err = r.stderr.decode()
    assert r.returncode == 1 and "Traceback" not in err, err  # the damaged documents
    lines = read_manifest(out)
    assert sorted(name_of(e, "input") for e in lines) == sorted(kinds)
    assert all(pdfa_part((out / os.fsdecode(name_of(e, "output"))).read_bytes()) == 2
               for e in lines if e["status"] in WRITTEN)
    v = validate(bag)
    assert v.returncode == 0 and v.stdout == b"valid\n", v.stdout.decode()
    # The converters' LibreOffices ended with the batch, and left nothing behind.
    import glob
    import tempfile
    assert not glob.glob(os.path.join(tempfile.gettempdir(), "jwfilter-office-*"))
    assert run("pgrep", "-f", "UserInstallation=file:///[^ ]*jwfilter-office-", check=False).returncode == 1
    # The originals byte for byte, a name in CP437 bytes under its %XX form; outputs, manifest, inventory.
    originals = bag / "data" / "originals" / "box"
    assert {urllib.parse.unquote_to_bytes(p) for p in files_under(originals)} == set(kinds)
    assert (originals / "BR%81CKE.JW").read_bytes() == (folder / os.fsdecode(b"BR\x81CKE.JW")).read_bytes()
    assert (bag / "data" / "manifest.jsonl").read_bytes() == (out / "manifest.jsonl").read_bytes()
    assert len(json.loads((bag / "data" / "inventory.json").read_text())["files"]) == len(kinds)
    assert len(files_under(bag / "data" / "outputs")) == len([e for e in lines if e["status"] in WRITTEN])
    # The validator sees a changed byte, and a bag is never written over.
    damaged = bag / "data" / "originals" / "box" / "LETTER.JW"
    damaged.write_bytes(damaged.read_bytes()[:-1] + b"!")
    v = validate(bag)
    assert v.returncode == 1 and b"data/originals/box/LETTER.JW: SHA-256 differs" in v.stdout, v.stdout
    again = batch(folder, "-o", out, "-t", "pdfa", "--bag", bag)
    assert again.returncode == 2 and b"already exists" in again.stderr


def test_archival_copies_say_where_they_come_from_and_never_claim_today(box, tmp_path, jwconvert):
    """DOCX, ODT and PDF/A as their readers show them: the field policy, the first line as the
    title, the input's name and date; --keep-time gives the output the input's time."""
    import datetime
    import io
    import zipfile
    docx = need_module("docx", "python3-docx")
    need_module("odf", "python3-odf")
    from odf.opendocument import load as load_odt
    need("soffice", "libreoffice-writer-nogui")
    folder, _ = box
    src = tmp_path / "LETTER.JW"
    src.write_bytes((folder / "LETTER.JW").read_bytes())
    when = datetime.datetime(1993, 4, 2, 10, 15, tzinfo=datetime.timezone.utc)
    os.utime(src, (when.timestamp(), when.timestamp()))
    env = dict(os.environ, TZ="UTC")
    today = datetime.date.today()

    def convert(fmt, *extra):
        out = tmp_path / f"{fmt}-{len(extra)}.{'pdf' if fmt.startswith('pdf') else fmt}"
        run(jwconvert, "-t", fmt, "-o", out, src, *extra, env=env)
        return out

    word = convert("docx", "--keep-time")
    props = docx.Document(word).core_properties
    assert props.title == "A Heading" and props.created == when.replace(tzinfo=None), props
    assert "LETTER.JW" in props.comments and "1993-04-02T10:15:00Z" in props.comments
    assert os.stat(word).st_mtime == when.timestamp()
    with zipfile.ZipFile(word) as z:
        assert b'w:instr=" DATE "' in z.read("word/document.xml")  # live by default
        assert b"<vt:lpwstr>LETTER.JW</vt:lpwstr>" in z.read("docProps/custom.xml")
    odt = load_odt(str(convert("odt", "--fields", "date:2001-02-03")))
    from odf import dc, text, teletype
    assert teletype.extractText(odt.meta.getElementsByType(dc.Title)[0]) == "A Heading"
    body = "".join(teletype.extractText(p) for p in odt.text.getElementsByType(text.P))
    assert "2001-02-03" in body and not odt.text.getElementsByType(text.Date)
    # PDF/A: the field's name by default, the input's own day with mtime; never today.
    for extra, shown in (((), "[Date][Time]"), (("--fields", "mtime"), "1993-04-0210:15")):
        pdf = convert("pdfa", *extra)
        printed = run("pdftotext", pdf, "-").stdout.decode()
        assert shown in printed.replace("\n", "") and today.strftime("%-m/%-d/%y") not in printed, printed
    pypdf = need_module("pypdf", "python3-pypdf")
    xmp = pypdf.PdfReader(pdf).xmp_metadata
    assert xmp.dc_title == {"x-default": "A Heading"}
    assert "LETTER.JW" in xmp.dc_description["x-default"] and "1993-04-02" in xmp.dc_description["x-default"]
    # The Python package: the same policy.
    jwfilter = python_package()
    with jwfilter.open(src) as doc:
        data = doc.convert("docx", fields="name")
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        main = z.read("word/document.xml")
        assert b"DATE" not in main and b"[Date]" in main
        assert b"LETTER.JW" in z.read("docProps/core.xml")


def test_jwview_shows_a_name_in_cp437_bytes_escaped(box, tmp_path):
    """The status line (tmux) names the file with its byte that is not UTF-8 as \\x81."""
    from test_jwview import Term, on_status
    folder, _ = box
    t = Term(tmp_path)
    try:
        t.view(f"{folder}/BR?CKE.JW")  # the shell's glob gives the name's own bytes
        rows = t.wait_rows(on_status("BR\\x81CKE.JW"))
        assert "Document number" in "\n".join(rows)
        t.keys("q")
    finally:
        t.close()
