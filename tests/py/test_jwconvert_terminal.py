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
