"""python3 -m jwfilter.batch attacked as a hostile user and a failing machine
would: archives whose names or members lead out of OUT, links, devices and
FIFOs, duplicate names, names that are terminal escapes, a zip bomb and a
sparse giant, 100,000 members, a manifest cut short, a full disk and a
converter killed from outside. Nothing may land outside OUT, no output may be
lost or empty, every member is converted once and memory stays bounded."""
import io
import json
import os
import resource
import signal
import subprocess
import sys
import tarfile
import time
import zipfile

import pytest

from conftest import BUILD, need_module, python_env, run, tool
from test_batch import OTHER, batch_cmd, full, manifest, run_batch


def _tree(root):
    """Every path under root, with each file's bytes."""
    return {p: (p.read_bytes() if p.is_file() and not p.is_symlink() else None) for p in root.rglob("*")}


def _texts(out):
    return {str(p.relative_to(out)): p.read_text(errors="replace") for p in out.rglob("*.txt")}


@pytest.fixture(scope="module")
def letters(tmp_path_factory, jwmake):
    """Three small documents whose texts tell them apart: name -> bytes."""
    d = tmp_path_factory.mktemp("letters")
    docs = {}
    for name in ("first", "second", "canary"):
        (d / f"{name}.json").write_text(json.dumps({"paragraphs": [{"content": [{"text": f"The {name} letter."}]}]}))
        run(jwmake, "-o", d / f"{name}.jw", d / f"{name}.json")
        docs[name] = (d / f"{name}.jw").read_bytes()
    return docs


def _zip(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            z.writestr(name, data)


def _tar(path, members, mode="w"):
    with tarfile.open(path, mode) as t:
        for m in members:
            info, data = m if isinstance(m, tuple) else (m, None)
            t.addfile(info, io.BytesIO(data) if data is not None else None)


def _reg(name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    return info, data


def test_nothing_lands_outside_out_whatever_the_names(tmp_path, letters):
    """Archives named ...zip, ...tar, ...tgz (whose stem is ..), given and found in a folder, with
    members named ../, /absolute, C:\\ and ..\\..\\: every member converted inside OUT, with and
    without --force, and the files beside OUT untouched."""
    doc = letters["first"]
    members = [("../../escaped.jw", doc), ("/tmp/absolute.jw", doc), ("C:\\DOS\\drive.jw", doc),
               ("..\\..\\back.jw", doc), ("ok/../../dots.jw", doc)]
    given = tmp_path / "given"
    given.mkdir()
    _zip(given / "...zip", members)
    _tar(given / "...tar", [_reg(n, d) for n, d in members])
    walked = tmp_path / "walked"
    walked.mkdir()
    _tar(walked / "...tgz", [_reg(n, d) for n, d in members], "w:gz")
    (tmp_path / "victim.txt").write_text("keep me\n")
    out = tmp_path / "box" / "out"
    out.mkdir(parents=True)
    before = {p: v for p, v in _tree(tmp_path).items() if out not in p.parents and p != out}
    for force in ([], ["--force"]):
        r = run_batch(given / "...zip", given / "...tar", walked, "-o", out, "-t", "text",
                      "-j", "2", *force)
        assert r.returncode == 0, r.stderr.decode()
        after = {p: v for p, v in _tree(tmp_path).items() if out not in p.parents and p != out}
        assert after == before
    lines = manifest(out)
    assert len(lines) == 3 * len(members) and all(e["status"] == "converted" for e in lines)
    for e in lines:
        assert not os.path.isabs(e["output"]) and ".." not in e["output"].split("/"), e
    assert {e["output"] for e in lines if full(e).startswith(str(given / "...tar"))} == {
        "...tar/escaped.txt", "...tar/tmp/absolute.txt", "...tar/DOS/drive.txt", "...tar/back.txt",
        "...tar/ok/dots.txt"}


def test_an_output_is_not_written_through_a_link_in_out(tmp_path, letters):
    """A folder of OUT replaced by a link to elsewhere: the outputs that would go through it fail,
    nothing is written where it points."""
    src = tmp_path / "in" / "sub"
    src.mkdir(parents=True)
    (src / "a.jw").write_bytes(letters["first"])
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    (out / "sub").symlink_to(elsewhere)
    r = run_batch(tmp_path / "in", "-o", out, "-t", "text", "-j", "1")
    assert r.returncode == 1 and b"outside" in r.stderr, r.stderr.decode()
    assert list(elsewhere.iterdir()) == []


def test_links_and_devices_are_not_followed(tmp_path, letters):
    """Links in a folder to a file and a folder outside it are left out unless --follow-links; in a
    tar, symbolic and hard links, devices and FIFOs are no documents, and a hard link after a regular
    member of the same name does not replace it."""
    secret = tmp_path / "secret"
    secret.mkdir()
    (secret / "canary.jw").write_bytes(letters["canary"])
    src = tmp_path / "in"
    src.mkdir()
    (src / "first.jw").write_bytes(letters["first"])
    (src / "link.jw").symlink_to(secret / "canary.jw")
    (src / "folder").symlink_to(secret)
    (src / "loop").symlink_to(src)
    os.mkfifo(src / "fifo.jw")
    out = tmp_path / "out"
    r = run_batch(src, "-o", out, "-t", "text", "-j", "1")
    assert b"3 links not followed" in r.stderr, r.stderr.decode()
    status = {e["input"]: e["status"] for e in manifest(out)}
    assert status == {"first.jw": "converted", "link.jw": "link", "folder": "link", "loop": "link",
                      "fifo.jw": "unreadable"}, status
    assert all("canary" not in t for t in _texts(out).values())

    run_batch(src, "-o", tmp_path / "out2", "-t", "text", "-j", "1", "--follow-links")
    assert sorted(_texts(tmp_path / "out2")) == ["first.txt", "folder/canary.txt", "link.txt"]

    def special(name, kind, **kw):
        info = tarfile.TarInfo(name)
        info.type = kind
        for k, v in kw.items():
            setattr(info, k, v)
        return info

    tar = tmp_path / "links.tar"
    _tar(tar, [_reg("LETTER.JW", letters["first"]),
               special("LETTER.JW", tarfile.LNKTYPE, linkname="passwd.jw"),
               special("passwd.jw", tarfile.SYMTYPE, linkname="/etc/passwd"),
               special("zero.jw", tarfile.CHRTYPE, devmajor=1, devminor=5),
               special("pipe.jw", tarfile.FIFOTYPE)])
    r = run_batch(tar, "-o", tmp_path / "out3", "-t", "text", "-j", "1")
    assert r.returncode == 0, r.stderr.decode()
    assert _texts(tmp_path / "out3") == {"links.tar/LETTER.txt": "The first letter.\n"}
    assert sorted((e["input"], e["status"]) for e in manifest(tmp_path / "out3")) == [
        ("links.tar/LETTER.JW", "converted"), ("links.tar/LETTER;2.JW", "link"), ("links.tar/passwd.jw", "link"),
        ("links.tar/pipe.jw", "not-a-document"), ("links.tar/zero.jw", "not-a-document")]


def test_members_of_one_name_are_each_converted_once(tmp_path, letters):
    """Two zip members named LETTER.JW and a tar with two of one name: both documents converted,
    the second as LETTER;2, reported, and a second run finds every one done."""
    a = tmp_path / "dup.zip"
    with pytest.warns(UserWarning):
        _zip(a, [("LETTER.JW", letters["first"]), ("LETTER.JW", letters["second"])])
    t = tmp_path / "dup.tar"
    _tar(t, [_reg("DOCS/LETTER.JW", letters["first"]), _reg("DOCS/LETTER.JW", letters["second"])])
    out = tmp_path / "out"
    r = run_batch(a, t, "-o", out, "-t", "text", "-j", "2")
    assert r.returncode == 0, r.stderr.decode()
    assert _texts(out) == {"dup.zip/LETTER.txt": "The first letter.\n", "dup.zip/LETTER;2.txt": "The second letter.\n",
                           "dup.tar/DOCS/LETTER.txt": "The first letter.\n",
                           "dup.tar/DOCS/LETTER;2.txt": "The second letter.\n"}
    lines = manifest(out)
    assert sorted(full(e) for e in lines) == [f"{t}/DOCS/LETTER.JW", f"{t}/DOCS/LETTER;2.JW",
                                              f"{a}/LETTER.JW", f"{a}/LETTER;2.JW"]
    assert b"2 members named LETTER.JW" in r.stderr
    again = run_batch(a, t, "-o", out, "-t", "text", "-j", "2")
    assert again.returncode == 0 and b"4 done before" in again.stderr, again.stderr.decode()


def test_names_reach_the_terminal_escaped(tmp_path):
    """Failure lines with members named by escape sequences, newlines and bytes that are not UTF-8:
    one line each, no control character on the terminal."""
    bad = b"\0" * 100
    a = tmp_path / "names.zip"
    _zip(a, [("esc\x1b]0;PWNED\x07.jw", bad), ("new\nline.jw", bad), ("csi\u009b2J.jw", bad),
             ("rtl\u202etxt.jw", bad)])
    src = tmp_path / "in"
    src.mkdir()
    (src / os.fsdecode(b"BR\x81CKE.jw")).write_bytes(bad)
    r = run_batch(a, src, "-o", tmp_path / "out", "-t", "text", "-j", "1", "--include", "*.jw")
    assert r.returncode == 1
    err = r.stderr.decode("utf-8", "surrogateescape")
    lines = err.splitlines()
    assert len(lines) == 6, lines  # five failures and the summary
    assert not any(c in err for c in "\x1b\x07\u009b\u202e\r"), ascii(err)
    for shown in ("esc\\x1B]0;PWNED\\x07.jw", "new\\nline.jw", "csi\\x9B2J.jw", "rtl\\u202Etxt.jw", "BR\\x81CKE.jw"):
        assert shown in err, err


def _max_rss_kib(cmd, env):
    """Runs cmd; the largest resident set, in KiB, of any process of it that has ended."""
    script = ("import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]); "
              "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, r.returncode)")
    r = subprocess.run([sys.executable, "-c", script, *cmd], env=env, capture_output=True, timeout=600)
    rss, rc = r.stdout.split()
    return int(rss), int(rc), r.stderr


def test_a_zip_bomb_and_a_sparse_giant_keep_every_process_small(tmp_path, sample):
    """A 1 MB zip whose member inflates to 1 GiB and a 1 GiB sparse document: every process of the
    batch (client, workers, converters) stays below 512 MiB; the bomb is too large, the sparse
    document (with no input limit) converts read a window at a time."""
    bomb = tmp_path / "bomb.zip"
    block = b"\0" * (1 << 20)
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("BOMB.JW", "w", force_zip64=True) as f:
            f.write(sample.read_bytes())
            for _ in range(1024):
                f.write(block)
    assert bomb.stat().st_size < 2 << 20
    sparse = tmp_path / "in" / "giant.jw"
    sparse.parent.mkdir()
    with open(sparse, "wb") as f:
        f.write(sample.read_bytes())
        f.truncate(1 << 30)
    env = python_env()
    for args, status in (([bomb], "too-large"), ([sparse.parent], "too-large"),
                         ([sparse.parent, "--max-input", "0"], None)):
        out = tmp_path / f"out-{len(os.listdir(tmp_path))}"
        rss, rc, err = _max_rss_kib(batch_cmd(*args, "-o", out, "-t", "text", "-j", "1", "--include", "*.jw"), env)
        assert rss < 512 << 10, (args, rss)
        [e] = [e for e in manifest(out) if e["status"] not in OTHER]
        if status:
            assert rc == 1 and e["status"] == status and "--max-input" in e["reason"], e
        else:
            assert e["input_size"] == 1 << 30 and e["status"] in ("converted", "read-in-part"), e


def test_a_hundred_thousand_members_are_read_once_each(tmp_path, letters):
    """A compressed tar of 100,000 members, one in a hundred a document: each converted once, the
    others counted as left out; --max-members refuses it whole."""
    tgz = tmp_path / "many.tgz"
    with tarfile.open(tgz, "w:gz", compresslevel=1) as t:
        for i in range(100_000):
            data = letters["first"] if i % 100 == 0 else b"note %d\n" % i
            info = tarfile.TarInfo(f"d{i // 1000:03}/m{i:06}.jw")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    out = tmp_path / "out"
    r = run_batch(tgz, "-o", out, "-t", "text", "-j", "2", "-q", timeout=600)
    assert r.returncode == 0, r.stderr.decode()
    lines = [e for e in manifest(out) if e["status"] == "converted"]
    assert len(lines) == 1000 and len({e["input"] for e in lines}) == 1000
    assert len(manifest(out)) == 100_000 and b"99000 not documents" in r.stderr, r.stderr.decode()
    r = run_batch(tgz, "-o", tmp_path / "out2", "-t", "text", "-j", "1", "--max-members", "50000", timeout=600)
    assert r.returncode == 1 and b"more than --max-members (50000)" in r.stderr, r.stderr.decode()


def test_a_manifest_cut_short_is_healed(tmp_path, letters):
    """A manifest whose last line was cut in the middle (a full disk, power lost): the next run
    converts that document again and leaves every line whole; the run after finds all done."""
    src = tmp_path / "in"
    src.mkdir()
    for name in ("first", "second"):
        (src / f"{name}.jw").write_bytes(letters[name])
    out = tmp_path / "out"
    assert run_batch(src, "-o", out, "-t", "text", "-j", "1").returncode == 0
    path = out / "manifest.jsonl"
    data = path.read_bytes()
    path.write_bytes(data[: data.rindex(b"\n", 0, len(data) - 1) + 40])  # the second line cut short
    r = run_batch(src, "-o", out, "-t", "text", "-j", "1")
    assert r.returncode == 0 and b"1 converted" in r.stderr and b"1 done before" in r.stderr, r.stderr.decode()
    lines = [json.loads(line) for line in path.read_text().splitlines()]
    assert sorted(full(e) for e in lines) == [str(src / "first.jw"), str(src / "second.jw")]
    again = run_batch(src, "-o", out, "-t", "text", "-j", "1")
    assert b"2 done before" in again.stderr, again.stderr.decode()


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB file system of its own (tmpfs, mounted as root), or a skip where none can be mounted."""
    mnt = tmp_path / "disk"
    mnt.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mnt)], capture_output=True)
    if r.returncode != 0:
        pytest.skip(f"a small file system cannot be mounted here: {r.stderr.decode().strip()}")
    try:
        yield mnt
    finally:
        subprocess.run(["umount", "-l", str(mnt)])


@pytest.mark.parametrize("transfer", [[], ["--transfer"]])
def test_a_full_disk_stops_the_batch_with_one_line(tmp_path, small_disk, jwmake, transfer):
    """OUT on a disk that fills up half way: one line saying so, no traceback, no temporary file
    left, every manifest line whole and true; with room again the next run converts the rest."""
    src = tmp_path / "in"
    src.mkdir()
    text = "A ledger line that fills the page. " * 400
    (tmp_path / "d.json").write_text(json.dumps({"paragraphs": [{"content": [{"text": text}]}] * 8}))
    run(jwmake, "-o", src / "d000.jw", tmp_path / "d.json")
    for i in range(1, 60):
        os.link(src / "d000.jw", src / f"d{i:03}.jw")
    out = small_disk / "out"
    r = run_batch(src, "-o", out, "-t", "html", "-j", "2", *transfer)
    err = r.stderr.decode()
    assert r.returncode == 1 and "No space left on device" in err and "Traceback" not in err, err
    assert len(err.strip().splitlines()) == 1, err
    assert [p for p in out.rglob("*") if ".jwbatch-" in p.name] == []
    last = {}  # the last line of each input is the one that holds
    for line in (out / "manifest.jsonl").read_text().splitlines():
        e = json.loads(line)
        last[e["input"]] = e
    done = [e for e in last.values() if e["status"] == "converted"]
    assert 0 < len(done) < 60 and all((out / e["output"]).stat().st_size == e["output_size"] for e in done)
    subprocess.run(["mount", "-o", "remount,size=64m", str(small_disk)], check=True)
    r = run_batch(src, "-o", out, "-t", "html", "-j", "2", *transfer)
    assert r.returncode == 0, r.stderr.decode()
    assert len({e["input"] for e in manifest(out)}) == 60


def test_a_converter_killed_from_outside_costs_no_document(tmp_path, sample):
    """A converter killed by hand (as the out-of-memory killer would) in the middle of a batch: the
    document it was on is converted again, none is marked crashed."""
    psutil = need_module("psutil", "python3-psutil")
    src = tmp_path / "in"
    src.mkdir()
    for i in range(3000):
        os.link(sample, src / f"d{i:04}.jw")
    out = tmp_path / "out"
    proc = subprocess.Popen(batch_cmd(src, "-o", out, "-t", "html", "-j", "2", "--chunk", "8"), env=python_env(),
                            stderr=subprocess.PIPE)
    killed = None
    end = time.monotonic() + 60
    while killed is None and time.monotonic() < end and proc.poll() is None:
        for p in psutil.Process(proc.pid).children(recursive=True):
            try:
                if "jwfilter._worker" in " ".join(p.cmdline()) and (out / "manifest.jsonl").exists():
                    p.send_signal(signal.SIGKILL)
                    killed = p.pid
                    break
            except psutil.Error:
                pass
        time.sleep(0.05)
    _, err = proc.communicate(timeout=300)
    assert killed and proc.returncode == 0, err.decode()
    assert {e["status"] for e in manifest(out)} == {"converted"}


OOM = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
from jwfilter import _worker
from jwfilter._manifest import FINAL
data = open(sys.argv[2], "rb").read()
req = {"data": data, "title": b"t", "encoding": "CP437", "format": "text", "max_output": 0}
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + len(data) + (1 << 20), resource.RLIM_INFINITY))
reply = _worker._convert_one(dict(req))[0]
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(reply["status"], reply["status"] in FINAL)
"""


def test_a_document_that_finds_no_memory_is_tried_again_by_the_next_run(tmp_path, jwmake):
    """Out of memory in the converter: the document's line says so and is no final outcome, so the
    next run converts it again instead of keeping an empty output as its result."""
    desc = {"textBlockSize": 8192,
            "paragraphs": [{"content": [{"text": f"Line {i} of a long ledger, written out in full. " * 6}]}
                           for i in range(6000)]}
    (tmp_path / "long.json").write_text(json.dumps(desc))
    run(jwmake, "-o", tmp_path / "long.jw", tmp_path / "long.json")
    r = run(sys.executable, "-c", OOM, BUILD / "python", tmp_path / "long.jw")
    assert r.stdout.decode().split() == ["out-of-memory", "False"], r.stdout
