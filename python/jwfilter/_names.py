"""File names as the operating system gives them: bytes, which need not be UTF-8.

Python holds such a name as a str whose undecodable bytes are lone surrogates
(os.fsdecode), which round-trips through os.fsencode but cannot be written as
UTF-8. The manifest and the inventory give every name as `NAME`, a UTF-8 form
for people (each byte that is not UTF-8 shown as \\xNN), and, when that form is
not the name itself, `NAME_bytes`: the exact bytes, with every byte outside
printable ASCII and every `%` written as %XX. A terminal is shown the UTF-8
form with control characters escaped too."""
from __future__ import annotations

import os
import unicodedata
import urllib.parse
from typing import Optional

_CONTROLS = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _shown(name: str, controls: bool) -> str:
    out = []
    for ch in name:
        c = ord(ch)
        if 0xDC80 <= c <= 0xDCFF:  # a byte that is not UTF-8, as os.fsdecode keeps it
            out.append(f"\\x{c - 0xDC00:02X}")
        elif 0xD800 <= c <= 0xDFFF:
            out.append(f"\\u{c:04X}")
        elif controls and (c < 0x20 or 0x7F <= c < 0xA0):
            out.append(_CONTROLS.get(ch) or f"\\x{c:02X}")
        elif controls and c > 0xFF and unicodedata.category(ch) in ("Cf", "Zl", "Zp"):
            # Marks that reorder or break what follows (U+202E turns the rest of the line round).
            out.append(f"\\u{c:04X}" if c <= 0xFFFF else f"\\U{c:08X}")
        else:
            out.append(ch)
    return "".join(out)


def utf8(name: str) -> str:
    """The name as UTF-8 text for people: each byte that is not UTF-8 as \\xNN."""
    return _shown(name, False)


def display(text: str) -> str:
    """Text with a name in it, for a terminal: on one line, bytes that are not UTF-8 and control
    characters escaped."""
    return _shown(text, True)


def exact(name: str) -> Optional[str]:
    """The name's bytes as %XX-escaped ASCII when its UTF-8 form is not the name itself, else None."""
    if utf8(name) == name:
        return None
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x25 else f"%{b:02X}" for b in os.fsencode(name))


def fields(field: str, name: Optional[str]) -> dict:
    """The manifest's fields for a name: field as UTF-8, and field_bytes when needed."""
    if name is None:
        return {field: None}
    e = {field: utf8(name)}
    b = exact(name)
    if b is not None:
        e[field + "_bytes"] = b
    return e


def from_fields(e: dict, field: str) -> Optional[str]:
    """The name the fields hold (as os.fsdecode gives it), the inverse of fields()."""
    b = e.get(field + "_bytes")
    if isinstance(b, str):
        return os.fsdecode(urllib.parse.unquote_to_bytes(b))
    v = e.get(field)
    return v if isinstance(v, str) else None
