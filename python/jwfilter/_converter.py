"""The converter process of a batch worker (python3 -m jwfilter._worker runs it): its main
thread reads and converts each document the worker sends, a second thread hashes, writes
and answers each converted one in order (see _worker.py for the whole design).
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

from ._pipe import (CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, OUT_OF_MEMORY, WRITTEN, TEMP_MARK,
    _HEADER, _State, _frame, _write_all, _send, _recv_exact, _recv, temp_name, _open_input, _sha256_fd)

# ---------------------------------------------------------------- converter

def _die_with_parent(parent: int) -> None:
    """Asks the kernel to kill this process when the worker that started it dies."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
    if os.getppid() != parent:
        os._exit(0)


def _keep_memory() -> None:
    """Lets the C library keep the memory of one document for the next rather than hand it back
    to the kernel and fault it in again: the inputs and outputs of a batch are mostly of one
    size, and with two threads each page handed back also costs the other core a TLB flush."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mallopt(-1, 128 << 20)  # M_TRIM_THRESHOLD: free memory kept at the top of the heap
        libc.mallopt(-3, 32 << 20)  # M_MMAP_THRESHOLD: blocks below this come from the heap
    except (OSError, AttributeError):
        pass


class _Pipe:
    """The converter's answers to the worker, written whole by one thread at a time."""

    def __init__(self, fd: int):
        self.fd = fd
        self.lock = threading.Lock()

    def send(self, obj) -> None:
        data = _frame(obj)
        try:
            with self.lock:
                _write_all(self.fd, data)
        except OSError:
            os._exit(1)  # the worker is gone: nobody wants the rest


def _convert_one(req: dict):
    """Converts a document: (reply so far, input bytes or descriptor or None, output or None) for
    _finish. A file is converted from its descriptor, read a window at a time, never whole."""
    from . import _jwfilter

    data, error, status = _open_input(req)
    if data is None:
        return {"status": status, "reason": error, "input_size": None, "input_sha256": None}, None, None
    reply = {"input_size": len(data) if isinstance(data, bytes) else os.fstat(data).st_size}
    try:
        path = None if isinstance(data, bytes) else f"/proc/self/fd/{data}"
        encoding, confidence, basis, language = req["encoding"], 1.0, "given", None
        if encoding == "AUTO":
            guess = _jwfilter.guess(data) if path is None else _jwfilter.guess_file(path)
            if guess is None:
                return dict(reply, status="failed", reason="cannot read it again"), data, None
            encoding, confidence, basis, language = guess
        reply.update(encoding=encoding,
                     encoding_choice={"basis": basis, "confidence": round(confidence, 3), "language": language})
        salvage = req.get("salvage", False)
        # A PDF: the document's ODT, exported by the LibreOffice this process keeps, with the
        # fields a PDF shows unless asked otherwise.
        office = _office_for(req["format"])
        fmt, fields = req["format"], req.get("fields", "")
        if office is not None:
            fmt, fields = "odt", fields or "name"
        if path is None:
            status, reason, out, salvaged = _jwfilter.convert(data, req["title"], encoding, fmt,
                                                              req["max_output"], False, (confidence, basis, language),
                                                              salvage, fields, req.get("source_time", -1))
        else:
            status, reason, out, salvaged = _jwfilter.convert_file(path, req["title"], encoding, fmt,
                                                                   req["max_output"], False,
                                                                   (confidence, basis, language), salvage,
                                                                   fields, req.get("source_time", -1))
        if office is not None and status in WRITTEN:
            try:
                out = office.to_pdf(out, req["format"] == "pdfa")
            except Exception as e:  # noqa: BLE001 -- whatever LibreOffice or its bridge raises
                office.stop()
                return dict(reply, status="failed", reason=f"LibreOffice failed to convert the document ({e})"), \
                    data, None
            if req["max_output"] and len(out) > req["max_output"]:
                status = "too-large"
    except _jwfilter.SetupError as e:
        return dict(reply, status="failed", reason=str(e)), data, None
    except MemoryError:
        status, reason = "failed", "out of memory"
    if status == "failed" and (reason or "").startswith("out of memory"):
        # Not the document's doing: a later run, with memory to spare, tries it again.
        return dict(reply, status=OUT_OF_MEMORY, reason=reason), data, None
    if status not in WRITTEN:
        if status == "too-large":
            reason = f"the output grows past {req['max_output'] >> 20} MiB (--max-output)"
        return dict(reply, status=status, reason=reason), data, None
    # A document read in part, salvaged or with suspect text is written all the same, with the
    # filter's reason (as jwconvert does).
    reply.update(status=status, reason=reason or None, output_size=len(out))
    if salvaged:
        reply["salvaged"] = {"text_blocks": salvaged[0], "text_blocks_found": salvaged[1],
                             "missing_marks": salvaged[2]}
    return reply, data, out


_office = None  # the converter's LibreOffice (_office.Office), once a PDF needed it; False: none to be had


def _office_for(fmt: str):
    """The LibreOffice that converts this process's PDFs, or None for a format that needs none or
    a machine without python3-uno (the filter's PDF sink then starts one per document)."""
    global _office
    if fmt not in ("pdf", "pdfa") or _office is False:
        return None
    if _office is None:
        from ._office import Office
        _office = Office() if Office.available() else False
    return _office or None


def _finish(req: dict, reply: dict, data, out) -> dict:
    """The answer to a converted document: its input hashed, its output written and hashed."""
    if isinstance(data, bytes):
        reply["input_sha256"] = hashlib.sha256(data).hexdigest()
    elif data is not None:
        try:
            reply["input_sha256"] = _sha256_fd(data)
        finally:
            os.close(data)
    if out is None:
        return reply
    tmp = req.get("tmp")
    if not tmp:
        reply["data"] = out
    else:
        try:
            try:
                f = open(tmp, "wb")
            except FileNotFoundError:  # its folder is made on the first output that goes there
                os.makedirs(os.path.dirname(tmp), exist_ok=True)
                f = open(tmp, "wb")
            with f:
                f.write(out)
        except OSError as e:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            return dict(reply, status="write-failed", reason=f"cannot write {tmp}: {e.strerror or e}",
                        output_size=None, errno=e.errno)
    # The bytes just written (a short write raises), hashed without reading the file back.
    reply["output_sha256"] = hashlib.sha256(out).hexdigest()
    return reply


def _answer_all(jobs: queue.Queue, pipe: _Pipe) -> None:
    """The converter's second thread: finishes and answers the converted documents in order."""
    while True:
        job = jobs.get()
        if job is None:
            return
        req, reply, data, out = job
        del job
        try:
            reply = _finish(req, reply, data, out)
        except Exception as e:  # noqa: BLE001 -- the worker must get an answer for every document
            reply = dict(reply, status="write-failed", reason=f"cannot write its output: {e}", output_size=None)
        del data, out
        reply["seconds"] = round(time.monotonic() - req["started"], 6)
        pipe.send((req["id"], reply))


def converter_main() -> None:
    """The converter process: requests on standard input, answers on standard output, until EOF."""
    parent = int(os.environ.get("JWFILTER_BATCH_PARENT", "0") or 0)
    if parent:
        _die_with_parent(parent)
    _keep_memory()
    inp = sys.stdin.buffer
    # The answers go to a descriptor of their own; whatever else writes to standard output
    # (the filter, a library) goes to standard error rather than into the answers.
    pipe = _Pipe(os.dup(1))
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    state = _State(int(os.environ["JWFILTER_BATCH_STATE"]))
    # One document waiting for the second thread at most, besides the one it is writing, so
    # that a slow disk holds up the conversions rather than filling the memory with outputs.
    jobs: queue.Queue = queue.Queue(maxsize=1)
    answers = threading.Thread(target=_answer_all, args=(jobs, pipe), name="jwfilter-answers", daemon=True)
    answers.start()
    while True:
        try:
            reqs = _recv(inp)
        except EOFError:
            break
        for req in reqs:  # the documents of a chunk, each answered as soon as it is written
            req["started"] = state.set(req["id"], False)
            job = (req, *_convert_one(req))
            # Converted: the worker learns it before this thread may wait for the second one, so
            # that a death while waiting is not laid on this document.
            state.set(req["id"], True)
            jobs.put(job)
            del job
    jobs.put(None)
    answers.join()
    if _office:
        _office.stop()
