"""What a batch worker and its converter process share: the documents' statuses, the
framing of the messages on their pipe, the page they share (_State), the names of
temporary outputs, and opening and hashing a document's input. _worker.py is the
worker side, _converter.py the converter process.
"""
from __future__ import annotations

import errno
import hashlib
import os
import pickle
import queue
import select
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import uuid

_HEADER = struct.Struct("<Q")

#: The document was converted whole.
CONVERTED = "converted"
#: The document was converted less what the filter could not read; its output is written.
READ_IN_PART = "read-in-part"
#: With --salvage: the document was damaged, and what it still holds is written.
SALVAGED = "salvaged"
#: The document was converted whole, but its text holds bytes no character explains.
SUSPECT_TEXT = "suspect-text"
#: The conversion found no memory: a failure of the machine's, tried again by the next run.
OUT_OF_MEMORY = "out-of-memory"
#: The statuses whose output is written.
WRITTEN = (CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT)

# The converter's answers to the worker: (i, reply) when document i is written and hashed.
# What it is converting, the worker reads from a page they share (_State), written before the
# converter reads each document and when it stops converting: no message, no wake-up.


def _frame(obj) -> bytes:
    data = pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)
    return _HEADER.pack(len(data)) + data


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:  # a pipe may take part of a write
        view = view[os.write(fd, view):]


def _send(f, obj) -> None:
    _write_all(f.fileno(), _frame(obj))


def _recv_exact(f, n: int) -> bytes:
    chunks = []
    while n:
        b = f.read(n)
        if not b:
            raise EOFError
        chunks.append(b)
        n -= len(b)
    return b"".join(chunks)


def _recv(f):
    (n,) = _HEADER.unpack(_recv_exact(f, _HEADER.size))
    return pickle.loads(_recv_exact(f, n))


def temp_name(dest: str) -> str:
    """A temporary file beside dest, named so that the batch finds and removes leftovers."""
    d, base = os.path.split(dest)
    return os.path.join(d, f".{base}.jwbatch-{uuid.uuid4().hex[:12]}.tmp")


TEMP_MARK = ".jwbatch-"


class _State:
    """The page a converter and its worker share: the document the converter is on, whether it is
    converted (and nothing else converting), and since when (CLOCK_MONOTONIC, one clock for both
    processes), behind a sequence number that is odd while it changes, so that the worker never
    reads half of a change. The converter takes the documents in the order it was given them, so
    that every one before this document is converted too."""

    LAYOUT = struct.Struct("<Qqqd")  # sequence, document, converted, since
    SEQ = struct.Struct("<Q")

    def __init__(self, fd: int):
        import mmap
        self.map = mmap.mmap(fd, self.LAYOUT.size)
        self.seq = 0

    def set(self, doc: int, converted: bool) -> float:
        now = time.monotonic()
        self.SEQ.pack_into(self.map, 0, self.seq + 1)
        self.LAYOUT.pack_into(self.map, 0, self.seq + 1, doc, converted, now)
        self.seq += 2
        self.SEQ.pack_into(self.map, 0, self.seq)
        return now

    def get(self):
        """(document, converted, since). A converter killed in the middle of a change leaves the
        sequence odd for good: after a while the page is taken as it stands (each field is
        written whole)."""
        for _ in range(10000):
            seq, doc, converted, since = self.LAYOUT.unpack_from(self.map)
            if not seq & 1 and self.SEQ.unpack_from(self.map)[0] == seq:
                break
        return doc, bool(converted), since



def _open_input(doc: dict):
    """(the document's bytes or a descriptor open on its file, None, None), or (None, reason,
    status). A file that is no regular file, has become a link when links are not followed, or
    is larger than the input limit is refused before it is read."""
    if doc.get("data") is not None:
        return doc["data"], None, None
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (os.O_NOFOLLOW if doc.get("nofollow") else 0)
    try:
        fd = os.open(doc["path"], flags)
    except OSError as e:
        if e.errno == errno.ELOOP and doc.get("nofollow"):
            return None, "cannot open: it has become a link (--follow-links follows links)", "failed"
        return None, f"cannot open: {e.strerror or e}", "failed"
    st = os.fstat(fd)
    limit = doc.get("max_input") or 0
    if not stat.S_ISREG(st.st_mode) or (limit and st.st_size > limit):
        os.close(fd)
        if stat.S_ISREG(st.st_mode):
            return None, f"{st.st_size} bytes, more than --max-input ({limit >> 20} MiB)", "too-large"
        return None, "cannot open: it is no longer a regular file", "failed"
    return fd, None, None


def _sha256_fd(fd: int) -> str:
    h = hashlib.sha256()
    offset = 0
    while True:
        block = os.pread(fd, 1 << 20, offset)
        if not block:
            return h.hexdigest()
        h.update(block)
        offset += len(block)


