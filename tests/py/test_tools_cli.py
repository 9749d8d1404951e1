"""The tools' manners, as people know them from the tools of their system: --version
on every tool, usage errors that exit 2 and start with the program's name, messages
that say what a file is (empty, no document of these formats) and that never put
bytes on the terminal that are not UTF-8."""
import os
import re
import sys

import pytest

from conftest import BUILD, need, python_env, run, tool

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
        ("missing.jw", f"{name}: missing.jw: cannot open: No such file or directory\n"),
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
    assert r.stderr.decode() == (f"jwconvert: -t docx cannot be written: the office plugin libjwoffice.so is not "
                                 f"installed (no {tmp_path / 'nowhere' / 'libjwoffice.so'})\n")
    assert not (tmp_path / "a.docx").exists()
    assert run(tool("jwconvert"), sample, env=env).stdout


def test_archives_say_what_is_missing(tmp_path, sample):
    # Without the archive plugin an archive given is named with the reason; the documents beside it convert.
    import zipfile
    box = tmp_path / "box"
    box.mkdir()
    (box / "a.jw").write_bytes(sample.read_bytes())
    with zipfile.ZipFile(box / "disk.zip", "w") as z:
        z.write(sample, "B.JW")
    nowhere = tmp_path / "nowhere" / "libjwarchive.so"
    env = dict(python_env(), JWFILTER_ARCHIVE=str(nowhere))
    r = run(tool("jwconvert"), "-t", "text", "-o", f"{tmp_path / 'out'}/", box, check=False, env=env)
    assert r.returncode == 1
    assert r.stderr.decode() == (f"jwconvert: {box / 'disk.zip'}: cannot read the archive: the archive plugin "
                                 f"libjwarchive.so is not installed (no {nowhere})\n")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["a.txt"]


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The build installed into a fresh prefix, as a user's cmake --install does."""
    prefix = tmp_path_factory.mktemp("prefix")
    run(need("cmake", "cmake"), "--install", BUILD, "--prefix", prefix)
    return prefix


@pytest.mark.parametrize("plugin, args", [
    ("libjwoffice.so", ["-t", "docx", "-o", "{tmp}/a.docx", "{sample}"]),
    ("libjwidentify.so", ["--inventory", "{sample}"]),
    ("libjwarchive.so", ["-t", "text", "-o", "{tmp}/out/", "{tmp}/disk.zip"]),
])
def test_an_installation_loads_its_own_plugins(installed, tmp_path, sample, plugin, args):
    # The installed jwconvert loads each plugin from lib/jwfilter/ of its prefix, not the build's.
    import zipfile
    with zipfile.ZipFile(tmp_path / "disk.zip", "w") as z:
        z.write(sample, "B.JW")
    env = {k: v for k, v in os.environ.items() if not k.startswith("JWFILTER_")}
    env["LD_DEBUG"] = "files"
    r = run(installed / "bin" / "jwconvert", *[a.format(tmp=tmp_path, sample=sample) for a in args], env=env)
    loaded = [line.split("file=")[1].split()[0] for line in r.stderr.decode().splitlines()
              if "dynamically loaded by" in line and f"/{plugin}" in line]
    assert [os.path.realpath(p) for p in loaded] == [os.path.realpath(installed / "lib" / "jwfilter" / plugin)]


# Each page with what it says (lines that start with the text, so that no two
# entries of a table or two examples run together) and what it must not list.
@pytest.mark.parametrize("page, words, lines, absent", [
    ("jwconvert", ["--to", "JWFILTER_MODULE", "JWFILTER_ARCHIVE", "Exit status", "[… missing …]"],
     ["json   .json", "trace  .trace", "pandoc, pandoc-json", "jwconvert -t rtf -o out/ *.JW",
      "jwconvert --inventory box/ -o box.csv"], []),
    ("jwview", ["--width", "KEYS", "JWFILTER_MODULE", "[… missing …]", "Exit status"],
     ["jwview --salvage CUT.JW", "jwview LETTER.JW | grep fee"], ["JWFILTER_OFFICE"]),
    ("jwmake", ["--damage", "docs/description.md"], [], ["JWFILTER_"]),
    ("jwfilter-batch", ["python3 -m jwfilter.batch", "--output", "JWFILTER_OFFICE", "[… missing …]"], [], []),
])
def test_man_pages_are_installed(installed, page, words, lines, absent):
    env = dict(os.environ, MANWIDTH="200", LANG="C.UTF-8")
    env.pop("MAN_KEEP_FORMATTING", None)
    r = run(need("man", "man-db"), "-M", installed / "share" / "man", page, env=env)
    text = r.stdout.decode()
    assert text.splitlines()[0].startswith(page.upper() + "(1)")
    starts = [line.strip() for line in text.splitlines()]
    for w in words:
        assert w in text, (page, w)
    for w in lines:
        assert sum(line.startswith(w) for line in starts) == 1, (page, w)
    for w in absent:
        assert w not in text, (page, w)
    assert "???" not in text  # every character outside ASCII kept


def test_the_documents_that_help_and_pages_name_are_installed(installed):
    env = dict(os.environ, MANWIDTH="200", LANG="C.UTF-8")
    named = set()
    for page in ("jwconvert", "jwview", "jwmake", "jwfilter-batch"):
        text = run(need("man", "man-db"), "-M", installed / "share" / "man", page, env=env).stdout.decode()
        named |= set(re.findall(r"docs/[\w-]+\.md", text))
    assert {"docs/description.md", "docs/json-output.md", "docs/batch.md"} <= named
    doc = installed / "share" / "doc" / "jwfilter"
    assert (doc / "README.md").is_file()
    for name in named:
        assert (doc / name).is_file(), name


def complete(installed, words):
    """What bash-completion offers for the last of words, with the installed completion."""
    line = " ".join(words)
    script = (f"source /usr/share/bash-completion/bash_completion; "
              f"source {installed}/share/bash-completion/completions/{words[0]}; "
              f"COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; COMP_LINE='{line}'; COMP_POINT={len(line)}; "
              f"_jwfilter_tools {words[0]} '{words[-1]}' '{words[-2]}'; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    env = dict(os.environ, PATH=f"{installed / 'bin'}:{os.environ['PATH']}")
    return run(need("bash", "bash"), "-c", script, env=env).stdout.decode().split()


def test_bash_completes_options_formats_and_code_pages(installed):
    if not os.path.isfile("/usr/share/bash-completion/bash_completion"):
        pytest.fail("bash-completion is missing: install the Debian package bash-completion")
    assert sorted(complete(installed, ["jwconvert", "--t"])) == ["--timeout", "--to"]
    assert complete(installed, ["jwconvert", "-t", "d"]) == ["docx"]
    assert "pandoc-json" in complete(installed, ["jwconvert", "--to", "pandoc"])
    assert {"CP437", "CP850"} <= set(complete(installed, ["jwconvert", "-e", "CP"]))
    assert complete(installed, ["jwview", "--w"]) == ["--width"]
    assert complete(installed, ["jwmake", "--ch"]) == ["--check"]


def test_a_package_is_not_written_onto_a_terminal(tmp_path, sample):
    from test_jwview import Term
    t = Term(tmp_path)
    try:
        t.type(f"{tool('jwconvert')} -t odt {sample}; echo status=$?")
        t.keys("Enter")
        screen = t.wait_for(lambda s: "status=" in s)
        assert "jwconvert: -t odt is not written to a terminal" in screen and "status=2" in screen, screen
        assert "PK" not in screen
    finally:
        t.close()
    # Into a pipe it goes.
    assert run(tool("jwconvert"), "-t", "odt", sample).stdout[:2] == b"PK"
