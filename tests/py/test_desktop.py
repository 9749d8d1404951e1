"""The desktop knows the documents: file(1) with jwfilter.magic, the extension's
type detection (jwdetect, as LibreOffice runs it) and the shared-mime-info
package, on the writer's documents of every version and every damage kind, each
verdict checked against what the filter itself reads."""
import os
import sys

import pytest

from conftest import BUILD, need, run
import writerdocs

MIME = "application/x-justwrite"
DESKTOP = BUILD / "desktop"


def named(version):
    return f"JustWrite or Q&A Write document, format version {version}"


@pytest.fixture(scope="module")
def jwdetect():
    path = DESKTOP / "oxt" / "pythonpath"
    if not (path / "jwformat.py").is_file():
        pytest.fail(f"the desktop files are not built in {DESKTOP}")
    sys.path.insert(0, str(path))
    import jwdetect as module
    return module


@pytest.fixture(scope="module")
def magic():
    path = DESKTOP / "jwfilter.magic"
    if not path.is_file():
        pytest.fail(f"{path} is not built")
    return path


def file_says(magic, paths, *options):
    """{path: what file(1) with only jwfilter.magic says of it}."""
    out = run(need("file", "file"), "-m", magic, *options, "--separator", "\t", *paths).stdout.decode()
    said = {}
    for line in out.splitlines():
        path, _, what = line.partition("\t")
        said[path] = what.strip()
    return said


def detected(jwdetect, path):
    return jwdetect.version(path.read_bytes()[:jwdetect.HEAD_SIZE])


def converts(jwconvert, path):
    return run(jwconvert, "--timeout", "0", path, check=False).returncode == 0


def test_every_version_is_named_by_file_and_detected(jwmake, jwconvert, magic, jwdetect, tmp_path):
    docs = writerdocs.every_version(jwmake, tmp_path)
    paths = [p for p, _ in docs.values()]
    said = file_says(magic, paths)
    mimes = file_says(magic, paths, "--mime-type")
    # Added to the system's magic, as in /etc/magic, no other entry takes them.
    system = "/usr/lib/file/magic.mgc"
    if not os.path.isfile(system):
        pytest.fail(f"{system} is missing: install the Debian package libmagic-mgc")
    beside_system = file_says(f"{magic}:{system}", paths)
    for name, (path, version) in docs.items():
        assert converts(jwconvert, path), name
        assert said[str(path)] == named(version), name
        assert beside_system[str(path)] == named(version), name
        assert mimes[str(path)] == MIME, name
        assert detected(jwdetect, path) == version, name


def test_damaged_documents_are_named_exactly_when_their_header_is_intact(jwmake, jwconvert, magic, jwdetect,
                                                                          tmp_path):
    docs = writerdocs.damaged(jwmake, tmp_path)
    said = file_says(magic, [p for p, _ in docs.values()])
    for name, (path, intact) in docs.items():
        version = int(name[1])
        if intact:
            assert said[str(path)] == named(version), name
        else:
            assert not said[str(path)].startswith("JustWrite"), name
        assert detected(jwdetect, path) == (version if intact else None), name
        # The filter agrees: it reads no document whose header is broken, and
        # the desktop knows every document the filter reads.
        if not intact:
            assert not converts(jwconvert, path), name
        elif converts(jwconvert, path):
            assert detected(jwdetect, path) == version, name


def test_other_files_are_not_documents(magic, jwdetect, tmp_path):
    cases = {
        "empty.jw": b"",
        "text.jw": b"Dear Ms. Mueller,\r\nthe letters arrived.\r\n" * 20,
        "zeros.jw": bytes(4096),                                # version 0 and zeros, but no block
        "version9.jw": bytes(8) + b"\x09" + bytes(300) + writerdocs.BLOCK_MAGIC + bytes(64),
        "nonzero.jw": bytes(8) + b"\x00\x00\x01\x00" + bytes(161) + writerdocs.BLOCK_MAGIC + bytes(64),
        "magic-elsewhere.jw": bytes(8) + b"\x02" + bytes(400) + writerdocs.BLOCK_MAGIC + bytes(64),
        "random.jw": bytes((i * 7919 + 13) % 251 for i in range(20000)),
    }
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
    said = file_says(magic, [tmp_path / n for n in cases])
    for name in cases:
        assert not said[str(tmp_path / name)].startswith("JustWrite"), name
        assert detected(jwdetect, tmp_path / name) is None, name


def test_install_puts_the_desktop_files_where_the_desktop_finds_them(jwmake, sample, tmp_path):
    prefix = tmp_path / "prefix"
    run(need("cmake", "cmake"), "--install", BUILD, "--prefix", prefix)
    share = prefix / "share"
    for f in ("mime/packages/jwfilter.xml", "applications/jwview.desktop", "applications/jwfilter-writer.desktop",
              "jwfilter/jwfilter.magic", "jwfilter/jwfilter.oxt"):
        assert (share / f).is_file(), f
    run(need("desktop-file-validate", "desktop-file-utils"), share / "applications" / "jwview.desktop",
        share / "applications" / "jwfilter-writer.desktop")
    # The install rebuilt the mime database under the prefix.
    assert (share / "mime" / "mime.cache").is_file()

    docs = tmp_path / "docs"
    docs.mkdir()
    (docs / "LETTER.JW").write_bytes(sample.read_bytes())
    (docs / "LETTER").write_bytes(sample.read_bytes())          # no name to go by: the content
    (docs / "LETTER.DOC").write_bytes(sample.read_bytes())      # a DOS name of another type
    (docs / "notes.txt").write_text("not a document\n")
    for name, v, lay in writerdocs.layouts():
        if lay.get("preMagic", 0) < 3000:                       # the desktop reads the first 4 KiB
            writerdocs.make(jwmake, docs, name, v, lay, suffix="")
    need("gio", "libglib2.0-bin")
    env = dict(os.environ, XDG_DATA_HOME=str(share), XDG_DATA_DIRS="/usr/local/share:/usr/share",
               XDG_CURRENT_DESKTOP="GNOME")
    xdg_mime = need("xdg-mime", "xdg-utils")
    for path in sorted(docs.iterdir()):
        if path.suffix == ".json":
            continue
        got = run(xdg_mime, "query", "filetype", path, env=env).stdout.decode().strip()
        assert got == ("text/plain" if path.name == "notes.txt" else MIME), path.name
    # The other name of the type is an alias of it.
    aliases = (share / "mime" / "aliases").read_text().split("\n")
    assert f"application/x-qa-write {MIME}" in aliases
