"""Migrating a box of disks (box.py) with the batch: every file once in the
manifest, no output lost to a name, names kept byte for byte, a summary that
adds up, a second run that does nothing, Ctrl-C in a terminal."""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

import pytest

from box import files_under, make_box
from conftest import need, python_env, python_package, run, tool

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
