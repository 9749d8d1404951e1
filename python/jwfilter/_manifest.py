"""The batch's manifest, OUT/manifest.jsonl: one JSON line per input, read back
by the next run to tell which documents are done and unchanged."""
from __future__ import annotations

import hashlib
import json
import os
from typing import TYPE_CHECKING, Dict, Optional, Tuple

from ._names import from_fields
from ._worker import CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, WRITTEN

if TYPE_CHECKING:
    from ._inputs import Doc

MANIFEST = "manifest.jsonl"
#: Statuses whose outcome belongs to the document, so that a second run need not try again.
FINAL = {CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, "not-readable", "failed", "too-large", "timed-out", "crashed"}


def read_manifest(path: str) -> Tuple[Dict[str, dict], int]:
    """The last line of each input, and the number of lines."""
    entries: Dict[str, dict] = {}
    lines = 0
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    e = json.loads(line)
                except json.JSONDecodeError:
                    continue  # a line cut short by a stop in the middle of a write
                if isinstance(e, dict) and "input" in e:
                    entries[entry_key(e)] = e
                    lines += 1
    except FileNotFoundError:
        pass
    return entries, lines


def entry_key(e: dict) -> str:
    """The input a manifest line is of, as the run knows it (its absolute path, or ARCHIVE!MEMBER)."""
    rel = from_fields(e, "input") or ""
    root = from_fields(e, "root")
    return os.path.join(root, rel) if root else rel


def _sha256_file(path: str) -> Optional[str]:
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError:
        return None
    return h.hexdigest()


def same_encoding(e: dict, encoding: str) -> bool:
    """Whether the entry was converted with the code page this run asks for: chosen per document
    again (AUTO), or the same one given."""
    choice = e.get("encoding_choice")
    if not choice:  # a document that failed before it was read: the setting asked
        return e.get("encoding") == encoding
    if encoding == "AUTO":
        return choice.get("basis") in ("ascii", "inferred")
    return choice.get("basis") == "given" and e.get("encoding") == encoding


def is_done(d: Doc, e: Optional[dict], out: str, fmt: str, encoding: str, retry_failed: bool,
            salvage: bool = False) -> bool:
    """Whether the manifest's entry shows d done, for the same format and code page, and unchanged;
    with salvage, a document that was not converted whole is done only when salvage read it."""
    if d.kind is not None:
        # A file that is not converted: done when it is listed as the same kind, unchanged.
        return (bool(e) and d.failure is None and e.get("status") == d.kind and e.get("input_size") == d.size
                and e.get("input_mtime") == d.mtime)
    if not e or e.get("format") != fmt or not same_encoding(e, encoding) or e.get("status") not in FINAL:
        return False
    if e["status"] != CONVERTED and retry_failed:
        return False
    if e["status"] not in (CONVERTED, SUSPECT_TEXT) and salvage and not e.get("salvage"):
        return False
    if d.failure:
        return False
    if e.get("input_size") != d.size:
        return False
    if e.get("input_mtime") != d.mtime:
        # Touched but perhaps not changed: the hash decides (members were never touched alone).
        if d.path is None or _sha256_file(d.path) != e.get("input_sha256"):
            return False
    if e["status"] in WRITTEN:
        try:
            if os.path.getsize(os.path.join(out, from_fields(e, "output") or "")) != e.get("output_size"):
                return False
        except OSError:
            return False
    return True

