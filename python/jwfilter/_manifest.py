"""The batch's manifest, OUT/manifest.jsonl: one JSON line per input, read back
by the next run to tell which documents are done and unchanged; the last line
of an input is the one that holds.

A line is never torn: each chunk's lines go to the file in one write(2), and a
write that fails part way (a full disk, an I/O error) is cut back to the end of
the line before it, so the file always ends with a whole line. A manifest left
ending in a line cut short (power lost in the middle of a write, or a version
that did not cut back) is healed before anything is appended: the fragment is
dropped, and its document, whose line it was, is converted again.
"""
from __future__ import annotations

import errno
import hashlib
import json
import os
import stat
from typing import TYPE_CHECKING, Dict, Iterable, Optional, Tuple

from ._names import from_fields
from ._worker import CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, WRITTEN

if TYPE_CHECKING:
    from ._inputs import Doc

MANIFEST = "manifest.jsonl"
#: Statuses whose outcome belongs to the document, so that a second run need not try again.
FINAL = {CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, "not-readable", "failed", "too-large", "timed-out", "crashed"}
#: errno values that mean the storage is full: the batch stops rather than fail every document.
FULL = (errno.ENOSPC, errno.EDQUOT)


class DiskFull(OSError):
    """The storage of OUT is full: nothing more can be written."""


def read_manifest(path: str) -> Tuple[Dict[str, dict], int]:
    """The last line of each input, and the number of lines."""
    entries: Dict[str, dict] = {}
    lines = 0
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    e = json.loads(line)
                except json.JSONDecodeError:
                    continue  # a line cut short, healed before this run appends
                if isinstance(e, dict) and "input" in e:
                    entries[entry_key(e)] = e
                    lines += 1
    except FileNotFoundError:
        pass
    return entries, lines


def heal(path: str) -> bool:
    """Cuts a manifest that ends inside a line back to the end of its last whole line; whether it
    had to. The fragment is no record: its document is converted again."""
    try:
        fd = os.open(path, os.O_RDWR | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        return False
    try:
        size = os.fstat(fd).st_size
        end = size
        # Back from the end, a block at a time, to the last newline.
        while end > 0:
            start = max(0, end - 65536)
            block = os.pread(fd, end - start, start)
            nl = block.rfind(b"\n")
            if nl >= 0:
                end = start + nl + 1
                break
            end = start
        if end == size:
            return False
        try:  # a whole line that only lacks its newline is kept
            json.loads(os.pread(fd, size - end, end))
            os.pwrite(fd, b"\n", size)
        except ValueError:
            os.ftruncate(fd, end)
        os.fsync(fd)
        return True
    finally:
        os.close(fd)


class Manifest:
    """The manifest open for appending lines."""

    def __init__(self, path: str):
        self.path = path
        try:
            st = os.stat(path)
            if not stat.S_ISREG(st.st_mode):
                raise OSError(errno.EINVAL, "not a regular file", path)
        except FileNotFoundError:
            pass
        heal(path)
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o666)

    def append(self, lines: Iterable[dict]) -> None:
        """Appends the lines in one write; on a failure nothing of them stays (DiskFull for a full
        disk, else the OSError)."""
        data = "".join(json.dumps(e, ensure_ascii=False) + "\n" for e in lines).encode("utf-8", "surrogateescape")
        if not data:
            return
        before = os.fstat(self.fd).st_size
        try:
            view = memoryview(data)
            while view:  # a regular file takes the whole write but on an error
                view = view[os.write(self.fd, view):]
        except OSError as e:
            try:
                os.ftruncate(self.fd, before)
            except OSError:
                pass
            if e.errno in FULL:
                raise DiskFull(e.errno, e.strerror, self.path) from None
            raise

    def close(self) -> None:
        fd, self.fd = self.fd, -1
        if fd >= 0:
            os.close(fd)


def compact(path: str, entries: Dict[str, dict]) -> None:
    """Rewrites the manifest with one line per input (the last of each), through a temporary file
    that replaces it only when whole; a full disk leaves the manifest as it was."""
    tmp = path + ".jwbatch-compact"
    try:
        with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
            for e in entries.values():
                f.write(json.dumps(e, ensure_ascii=False) + "\n")
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if e.errno in FULL:
            raise DiskFull(e.errno, e.strerror, path) from None
        raise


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

