"""The table of output formats, as `jwconvert --help` lists them, and a format found
by its name or by an output file's extension."""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import List, Optional, Tuple

from . import _jwfilter
from ._errors import UsageError


@dataclass(frozen=True)
class Format:
    """A row of the table of output formats (as `jwconvert --help` lists them)."""
    name: str
    aliases: Tuple[str, ...]
    extension: str
    media_type: str
    description: str

    @property
    def is_text(self) -> bool:
        """Whether Document.convert gives str (UTF-8 text formats) rather than bytes."""
        return "charset=utf-8" in self.media_type or self.media_type == "application/json"


def formats() -> List[Format]:
    """Every output format of `jwconvert -t`, in the order its --help lists them."""
    return [Format(*row) for row in _jwfilter.formats()]


def _find_format(name: str) -> Optional[Format]:
    key = name.lower()
    for f in formats():
        if key == f.name or key in f.aliases:
            return f
    return None


def _format_for(name: str, file=None) -> Format:
    if not isinstance(name, str):
        raise UsageError(file, f"the format is named by a str ({', '.join(x.name for x in formats())}), "
                               f"not {type(name).__name__}")
    f = _find_format(name)
    if f is None:
        raise UsageError(file, f'unknown format "{name}" ({", ".join(x.name for x in formats())})')
    return f


def _format_from_extension(path: str) -> Format:
    ext = os.path.splitext(path)[1].lower()
    for f in formats():
        if ext and (ext == f.extension or ext[1:] in f.aliases or ext[1:] == f.name):
            return f
    raise UsageError(path, f'no output format has the extension "{ext}"; name one with format= '
                           f'({", ".join(x.name for x in formats())})')
