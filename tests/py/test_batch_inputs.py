"""python3 -m jwfilter.batch over archives and disk images, each built by the
tool people made them with (zip, tar, 7-Zip, gcab, jlha, arj, genisoimage,
mformat/mcopy, sfdisk): the members named ARCHIVE/FOLDER/NAME in the manifest,
their outputs in the same tree under OUT, archives within archives."""
import shutil
import subprocess

import pytest

from conftest import need, run
from test_batch import OTHER, full, manifest, run_batch


def _letters(folder, sample, jwmake):
    """DISK1/LETTER.JW (the sample) and DISK1/OLD/MEMO.JW (a memo of its own) under folder."""
    (folder / "DISK1" / "OLD").mkdir(parents=True)
    shutil.copy(sample, folder / "DISK1" / "LETTER.JW")
    (folder / "memo.json").write_text('{"paragraphs": [{"content": [{"text": "Memo of the fourth of May."}]}]}')
    run(jwmake, "-o", folder / "DISK1" / "OLD" / "MEMO.JW", folder / "memo.json")
    (folder / "memo.json").unlink()
    (folder / "DISK1" / "README.TXT").write_text("Disk one of two.\r\n")


def _fat(image, src, size_kib=1440, offset=""):
    """A FAT image holding src's tree, made and filled with mtools."""
    target = f"{image}{offset}"
    if not offset:
        run(need("mformat", "mtools"), "-C", "-f", size_kib, "-v", "DISK", "-i", target, "::")
    else:
        run(need("mformat", "mtools"), "-v", "HARD", "-i", target, "::")
    run(need("mcopy", "mtools"), "-s", "-i", target, src / "DISK1", "::/")


BUILDERS = {
    "zip": lambda a, src: run(need("zip", "zip"), "-qr", a, "DISK1", cwd=src),
    "tar": lambda a, src: run("tar", "cf", a, "DISK1", cwd=src),
    "tgz": lambda a, src: run("tar", "czf", a, "DISK1", cwd=src),
    "txz": lambda a, src: run("tar", "cJf", a, "DISK1", cwd=src),
    "7z": lambda a, src: run(need("7zz", "7zip"), "a", "-bd", a, "DISK1", cwd=src),
    "cab": lambda a, src: run(need("gcab", "gcab"), "-c", a, "DISK1/LETTER.JW", "DISK1/OLD/MEMO.JW",
                              "DISK1/README.TXT", cwd=src),
    "lzh": lambda a, src: run(need("jlha", "jlha-utils"), "a", a, "DISK1/LETTER.JW", "DISK1/OLD/MEMO.JW",
                              "DISK1/README.TXT", cwd=src),
    "arj": lambda a, src: run(need("arj", "arj"), "a", "-r", a, "DISK1", cwd=src),
    "iso": lambda a, src: run(need("genisoimage", "genisoimage"), "-quiet", "-o", a, ".", cwd=src),
    "img": lambda a, src: _fat(a, src),
}


def _hard_disk(a, src):
    """A hard-disk image: a partition table (sfdisk) with one FAT16 partition at 1 MiB."""
    subprocess.run(["truncate", "-s", "24M", str(a)], check=True)
    subprocess.run([need("sfdisk", "fdisk"), "-q", str(a)], input=b"start=2048, type=6\n", check=True)
    _fat(a, src, offset="@@1M")


BUILDERS["hd"] = _hard_disk


@pytest.fixture(scope="module")
def tree(tmp_path_factory, sample, jwmake):
    src = tmp_path_factory.mktemp("src")
    _letters(src, sample, jwmake)
    return src


@pytest.mark.parametrize("kind", sorted(BUILDERS))
def test_every_kind_of_archive_and_image_gives_its_documents_in_their_tree(tmp_path, tree, kind):
    # Named by what it is not: content decides, not the name.
    archive = tmp_path / f"backup-{kind}.bin"
    BUILDERS[kind](archive, tree)
    out = tmp_path / "out"
    r = run_batch(archive, "-o", out, "-t", "text", "-j", "1")
    assert r.returncode == 0, r.stderr.decode()
    every = manifest(out)
    lines = {full(e): e for e in every if e["status"] not in OTHER}
    want = {f"{archive}/DISK1/LETTER.JW": f"{archive.name}/DISK1/LETTER.txt",
            f"{archive}/DISK1/OLD/MEMO.JW": f"{archive.name}/DISK1/OLD/MEMO.txt"}
    assert {k: e["output"] for k, e in lines.items()} == want, lines
    assert all(e["status"] == "converted" for e in lines.values())
    assert "fourth of May" in (out / want[f"{archive}/DISK1/OLD/MEMO.JW"]).read_text()
    # The text file beside them is listed as what it is.
    [other] = [e for e in every if e["status"] in OTHER]
    assert (full(other), other["status"]) == (f"{archive}/DISK1/README.TXT", "not-a-document"), other
    leftovers = [p for p in out.rglob("*") if ".jwbatch-" in p.name]
    assert not leftovers, leftovers
    # A second run finds them done (the members unchanged).
    again = run_batch(archive, "-o", out, "-t", "text", "-j", "1")
    assert again.returncode == 0 and b"3 done before" in again.stderr, again.stderr.decode()


def test_archives_within_archives_to_the_depth_limit(tmp_path, tree):
    """A floppy image inside a zip inside a tar inside a 7z: every level read, named by its path;
    one level more than --max-depth is reported, not read."""
    img = tmp_path / "d" / "disk1.img"
    img.parent.mkdir()
    _fat(img, tree)
    run(need("zip", "zip"), "-q", "-j", tmp_path / "d" / "floppies.zip", img)
    run("tar", "cf", tmp_path / "d" / "box.tar", "floppies.zip", cwd=tmp_path / "d")
    outer = tmp_path / "shelf.7z"
    run(need("7zz", "7zip"), "a", "-bd", outer, tmp_path / "d" / "box.tar")
    out = tmp_path / "out"
    r = run_batch(outer, "-o", out, "-t", "text", "-j", "1")
    assert r.returncode == 0, r.stderr.decode()
    inner = f"{outer}/box.tar/floppies.zip/disk1.img/DISK1"
    assert sorted(full(e) for e in manifest(out) if e["status"] not in OTHER) == [f"{inner}/LETTER.JW",
                                                                                 f"{inner}/OLD/MEMO.JW"]
    assert (out / "shelf.7z/box.tar/floppies.zip/disk1.img/DISK1/OLD/MEMO.txt").is_file()

    r = run_batch(outer, "-o", tmp_path / "out2", "-t", "text", "-j", "1", "--max-depth", "3")
    assert r.returncode == 1
    [e] = manifest(tmp_path / "out2")
    assert full(e) == f"{outer}/box.tar/floppies.zip/disk1.img" and "--max-depth (3)" in e["reason"], e


def test_a_bag_holds_the_image_itself_as_the_original_of_its_members(tmp_path, tree):
    img = tmp_path / "disk1.img"
    _fat(img, tree)
    bag = tmp_path / "bag"
    r = run_batch(img, "-o", tmp_path / "out", "-t", "text", "-j", "1", "--bag", bag)
    assert r.returncode == 0, r.stderr.decode()
    originals = [p for p in (bag / "data" / "originals").rglob("*") if p.is_file()]
    assert [p.name for p in originals] == ["disk1.img"] and originals[0].read_bytes() == img.read_bytes()


def test_jwconvert_converts_what_archives_and_images_hold_in_their_tree(tmp_path, tree, jwconvert):
    """jwconvert -o FOLDER over a folder of every kind: each one's documents under
    FOLDER/ARCHIVE/ with their folders, failures named ARCHIVE/MEMBER, members that would lead out
    of FOLDER kept in it, two members of one name both converted, nothing unpacked left behind."""
    import zipfile
    box = tmp_path / "box"
    box.mkdir()
    for kind, build in BUILDERS.items():
        build(box / f"backup-{kind}.bin", tree)
    letter = (tree / "DISK1" / "LETTER.JW").read_bytes()
    with zipfile.ZipFile(box / "hostile.zip", "w") as z:
        z.writestr("../../evil.jw", letter)
        z.writestr("/abs/x.jw", letter)
        z.writestr("CUT.JW", letter[:40])
        z.writestr("A.JW", letter)
        with pytest.warns(UserWarning):
            z.writestr("A.JW", letter)
    out = tmp_path / "out"
    r = run(jwconvert, "-t", "text", "-o", f"{out}/", box, check=False)
    assert r.returncode == 1
    assert r.stderr.decode().splitlines() == [
        f"jwconvert: {box}/hostile.zip/CUT.JW: not readable: the file is cut short: it has no byte at offset 294"]
    got = sorted(str(p.relative_to(out)) for p in out.rglob("*.txt"))
    want = sorted([f"backup-{k}.bin/DISK1/{n}" for k in BUILDERS for n in ("LETTER.txt", "OLD/MEMO.txt")] +
                  ["hostile.zip/A.txt", "hostile.zip/A;2.txt", "hostile.zip/abs/x.txt", "hostile.zip/evil.txt"])
    assert got == want
    assert not list(tmp_path.glob("evil*")) and [p.name for p in out.iterdir() if p.name.startswith(".")] == []


def test_the_inventory_lists_what_archives_and_images_hold(tmp_path, tree, jwconvert):
    """jwconvert --inventory and the batch's --inventory-only: each archive or image listed as the
    file it is, then its members as ARCHIVE/MEMBER with their own facts."""
    import json
    img, lzh = tmp_path / "disk1.img", tmp_path / "backup.lzh"
    BUILDERS["img"](img, tree)
    BUILDERS["lzh"](lzh, tree)
    want = ["backup.lzh", "backup.lzh/DISK1/LETTER.JW", "backup.lzh/DISK1/OLD/MEMO.JW", "backup.lzh/DISK1/README.TXT",
            "disk1.img", "disk1.img/DISK1/LETTER.JW", "disk1.img/DISK1/README.TXT", "disk1.img/DISK1/OLD/MEMO.JW"]
    inv = json.loads(run(jwconvert, "--inventory", "-t", "json", lzh, img).stdout)
    files = {f["path"]: f for f in inv["files"]}
    assert sorted(files) == sorted(want)
    assert [files[p]["document"] for p in want] == [False, True, True, False, False, True, False, True]
    assert files["disk1.img/DISK1/LETTER.JW"]["sha256"] == files["backup.lzh/DISK1/LETTER.JW"]["sha256"]
    out = tmp_path / "out"
    r = run_batch(lzh, img, "-o", out, "--inventory-only")
    assert r.returncode == 0, r.stderr.decode()
    assert sorted(f["path"] for f in json.loads((out / "inventory.json").read_text())["files"]) == sorted(want)
    assert not [p for p in (tmp_path, out) for q in p.iterdir() if "unpacked" in q.name]
    # --info describes the documents an archive or image holds, named so, as it does a folder's.
    docs = [p for p in want if p.endswith(".JW")]
    info = json.loads(run(jwconvert, "--info", "-t", "json", lzh, img).stdout)
    assert sorted(d["path"] for d in info) == sorted(docs) and {d["readable"] for d in info} == {"yes"}
    text = run(jwconvert, "--info", img).stdout.decode()
    assert [l.split(None, 1)[1] for l in text.splitlines() if l.startswith("File:")] == [
        f"{tmp_path}/{p}" for p in docs if p.startswith("disk1.img")]


@pytest.mark.parametrize("at, mark", [(510, b"\x55\xaa"), (0, b"\x60\xea")], ids=["boot-sector", "arj"])
def test_a_document_with_an_image_mark_stays_a_document(tmp_path, sample, jwconvert, at, mark):
    """The marks a disk image or ARJ archive is told by are two bytes a document may hold there
    too: such a document given alone converts to standard output or to the file named, not
    into a folder, and in a folder it is one document."""
    doc = bytearray(sample.read_bytes())
    doc[at:at + len(mark)] = mark
    (tmp_path / "box").mkdir()
    marked = tmp_path / "box" / "MARKED.JW"
    marked.write_bytes(doc)
    want = run(jwconvert, "-t", "text", sample).stdout
    assert run(jwconvert, "-t", "text", marked).stdout == want
    run(jwconvert, "-t", "text", "-o", tmp_path / "one.txt", marked)
    assert (tmp_path / "one.txt").read_bytes() == want
    run(jwconvert, "-t", "text", "-o", f"{tmp_path}/out/", tmp_path / "box")
    assert [p.name for p in (tmp_path / "out").rglob("*")] == ["MARKED.txt"]
