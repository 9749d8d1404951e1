"""The tools' manners, as people know them from the tools of their system: --version
on every tool, usage errors that exit 2 and start with the program's name, messages
that say what a file is (empty, no document of these formats) and that never put
bytes on the terminal that are not UTF-8."""
import os
import sys

import pytest

from conftest import python_env, run, tool

VERSION_LINE = {
    "jwconvert": "jwconvert ",
    "jwview": "jwview ",
    "jwmake": "jwmake ",
}


def command(name):
    if name == "batch":
        return [sys.executable, "-m", "jwfilter.batch"], "python3 -m jwfilter.batch"
    return [tool(name)], name


@pytest.mark.parametrize("name", ["jwconvert", "jwview", "jwmake", "batch"])
def test_version_and_usage_errors(name, tmp_path):
    argv, program = command(name)
    r = run(*argv, "--version", env=python_env())
    line = r.stdout.decode()
    assert line.startswith(program + " ") and line.endswith("\n") and line.count("\n") == 1, line
    assert r.stderr == b""
    for bad in (["--no-such-option"], []):
        r = run(*argv, *bad, check=False, env=python_env(), cwd=tmp_path)
        err = r.stderr.decode()
        assert r.returncode == 2, (bad, err)
        assert err.startswith(program + ": ") or err.startswith("usage: " + program), (bad, err)
        assert r.stdout == b"", bad


@pytest.mark.parametrize("name", ["jwconvert", "jwview"])
def test_messages_say_what_the_file_is(name, tmp_path):
    (tmp_path / "empty.jw").write_bytes(b"")
    (tmp_path / "notes.txt").write_text("just some text, not a document\n")
    # A name in a DOS code page: byte 0x82 is no UTF-8 on its own.
    dos = b"caf\x82.jw"
    (tmp_path / os.fsdecode(dos)).write_bytes(b"")
    cases = [
        ("empty.jw", f"{name}: empty.jw: is empty\n"),
        ("notes.txt", f"{name}: notes.txt: not a JustWrite or Q&A Write document: the header's version byte "
                      "is not 0 to 8 at offset 8\n"),
    ]
    for arg, expected in cases:
        r = run(tool(name), arg, check=False, cwd=tmp_path)
        assert r.returncode == 1, arg
        assert r.stderr.decode() == expected
    r = run(tool(name), os.fsdecode(dos), check=False, cwd=tmp_path)
    assert r.returncode == 1
    r.stderr.decode("utf-8")  # never raw bytes of another encoding
    assert r.stderr.endswith(b": is empty\n") and r.stderr.startswith(name.encode() + b": caf"), r.stderr


def test_the_office_formats_say_what_is_missing(tmp_path, sample):
    # Without the office plugin the office formats are refused, naming it; the others convert.
    env = dict(python_env(), JWFILTER_OFFICE=str(tmp_path / "nowhere" / "libjwoffice.so"))
    r = run(tool("jwconvert"), "-t", "docx", sample, "-o", tmp_path / "a.docx", check=False, env=env)
    assert r.returncode == 1
    assert r.stderr.decode() == (f"jwconvert: -t docx cannot be written: the office plugin is not installed "
                                 f"(no {tmp_path / 'nowhere' / 'libjwoffice.so'})\n")
    assert not (tmp_path / "a.docx").exists()
    assert run(tool("jwconvert"), sample, env=env).stdout
