"""jwconvert writes every format of its table for the sample."""
import re

from conftest import run


def formats(jwconvert):
    help_text = run(jwconvert, "--help").stdout.decode()
    block = help_text.split("Formats (-t)", 1)[1].split("\n\n", 1)[0]
    return [m.group(1) for m in re.finditer(r"^  ([a-z-]+)", block, re.M)]


def test_every_listed_format_converts_the_sample(jwconvert, sample, tmp_path):
    names = formats(jwconvert)
    assert "text" in names and "html" in names
    for name in names:
        r = run(jwconvert, "-t", name, "-o", tmp_path / f"out-{name}", sample)
        assert (tmp_path / f"out-{name}").stat().st_size > 0, name
