"""jwconvert on a terminal: a batch draws its progress bar on standard error, and
Ctrl-C in the middle takes the bar off the screen before jwconvert ends by the
signal, so the shell's next line starts clean."""
import os
import time

from conftest import tool
from test_jwview import Term


def test_ctrl_c_leaves_no_progress_bar(tmp_path, sample):
    src = tmp_path / "in"
    src.mkdir()
    for i in range(5000):
        os.link(sample, src / f"d{i:04}.jw")
    t = Term(tmp_path)
    try:
        t.type(f"{tool('jwconvert')} -t html -o {tmp_path / 'out'}/ {src}/*.jw")
        t.keys("Enter")
        end = time.monotonic() + 30
        while "/5000" not in t.capture():
            assert time.monotonic() < end, "no progress bar appeared:\n" + t.capture()
            time.sleep(0.02)
        t.keys("C-c")
        screen = t.wait_for(lambda s: s.rstrip().endswith(("$", "#")))
        assert "/5000" not in screen, screen
        t.type("echo status=$?")
        t.keys("Enter")
        t.wait_for(lambda s: "\nstatus=130" in s)
    finally:
        t.close()


def _on_a_terminal(*args):
    """What a program writes to standard output when that is a terminal (a pseudo-terminal)."""
    import pty
    import subprocess
    master, slave = pty.openpty()
    p = subprocess.Popen([str(a) for a in args], stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    out = b""
    while True:
        try:
            b = os.read(master, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not b:
            break
        out += b
    os.close(master)
    return out, p.wait(), p.stderr.read()


def test_controls_in_a_documents_text_or_a_name_never_reach_the_terminal_raw(tmp_path, jwmake, jwconvert):
    """A document whose bytes are C1 controls and DEL in the code page given (0x9B is the 8-bit
    CSI in Latin-1): on a terminal they show as U+FFFD and the control picture of DEL, in a file
    the C1 controls as they are and DEL as its control picture, its one form in every format. Names with controls in failure lines of jwconvert and jwview are escaped."""
    import json
    (tmp_path / "d.json").write_text(json.dumps(
        {"encoding": "bytes", "paragraphs": [{"content": [{"text": "a\u009b2Jb\u007fc\u0085d"}]}]}))
    doc = tmp_path / "c1.jw"
    from conftest import run
    run(jwmake, "-o", doc, tmp_path / "d.json")
    shown, rc, _ = _on_a_terminal(jwconvert, "-e", "LATIN1", doc)
    assert rc == 0 and shown.rstrip(b"\r\n") == "a\ufffd2Jb\u2421c\ufffdd".encode(), shown
    assert run(jwconvert, "-e", "LATIN1", doc).stdout == "a\u009b2Jb\u2421c\u0085d\n".encode()
    for name in ("esc\x1b]0;PWNED\x07.jw", "csi\u009b2J.jw", "rtl\u202etxt.jw", "two\nlines.jw"):
        bad = tmp_path / name
        bad.write_bytes(b"\0" * 100)
        for program in (jwconvert, tool("jwview")):
            r = run(program, bad, check=False)
            err = r.stderr.decode()
            assert r.returncode == 1 and err.count("\n") == 1, (program, err)
            assert not any(c in err for c in "\x1b\x07\u009b\u202e"), (program, ascii(err))


def test_info_names_a_file_whatever_bytes_its_name_holds(tmp_path, jwconvert, sample):
    """--info's File line shows a name's bytes that are not UTF-8 as \\xNN and its controls escaped."""
    from conftest import run
    for name, shown in ((b"BR\x81CKE.JW", "BR\\x81CKE.JW"), (b"esc\x1b]0;PWNED\x07.jw", "esc\\x1B]0;PWNED\\x07.jw")):
        path = os.fsencode(tmp_path) + b"/" + name
        with open(path, "wb") as f:
            f.write(sample.read_bytes())
        out = run(jwconvert, "--info", os.fsdecode(path)).stdout
        line = out.split(b"\n")[0].decode()
        assert line.startswith("File:") and line.endswith(shown), ascii(line)
