"""The worker side of jwfilter.batch: each document converted in a converter
process of its own, so that a document that crashes the filter or reads for
ever costs only itself.

A Dask worker keeps one long-lived converter process per thread (started on
its first document, replaced after one that outlasts the time limit or kills
it), as jwconvert keeps one per job: starting a process per document would
cost more than most conversions. The worker hands a chunk's documents to the
converter over a pipe at once. The converter's main thread reads each input and
converts it in memory with the output limit set, noting in a page it shares with
the worker which document it is on and whether that one is converted; a second thread of the converter takes each converted document,
hashes its input, writes its output to a temporary file beside its destination
(shared storage) and hashes the bytes it wrote, or sends the output back
(--transfer), and answers, in order, while the main thread converts the next
document. The worker waits at most the time limit for each document from the
moment it starts and knows at every moment which one is converting: when the
converter dies or runs out of time, that document alone fails, and the documents
converted but not yet answered go to the next converter again. The client alone
renames outputs into place and writes the manifest, so a task run again after a
lost worker places nothing twice.

Run as `python3 -m jwfilter._worker`, this module is the converter process
(_converter.py); _pipe.py holds what the worker and the converter share.
"""
from __future__ import annotations

import atexit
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

from . import _jwfilter
from ._pipe import (CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, OUT_OF_MEMORY, WRITTEN, TEMP_MARK,
    _HEADER, _State, _frame, _write_all, _send, _recv_exact, _recv, temp_name, _open_input, _sha256_fd)
from ._converter import _convert_one, converter_main  # noqa: F401  (the converter's entry points)

# ------------------------------------------------------------- worker side

class _Messages:
    """The messages of a converter, read from its pipe as they come, several per read."""

    def __init__(self, fd: int):
        self.fd = fd
        self.buf = bytearray()

    def next(self):
        """The next message the buffer holds whole, or None."""
        if len(self.buf) < _HEADER.size:
            return None
        (n,) = _HEADER.unpack_from(self.buf)
        end = _HEADER.size + n
        if len(self.buf) < end:
            return None
        view = memoryview(self.buf)
        part = view[_HEADER.size:end]
        try:
            msg = pickle.loads(part)
        finally:
            part.release()
            view.release()
        del self.buf[:end]
        return msg

    def fill(self) -> None:
        """Reads what the pipe holds; EOFError when the converter is gone."""
        # What a pipe holds, a block small enough to come from the heap rather than a mapping
        # of its own, or the rest of a large message in one read.
        want = 1 << 16
        if len(self.buf) >= _HEADER.size:
            want = max(want, _HEADER.size + _HEADER.unpack_from(self.buf)[0] - len(self.buf))
        b = os.read(self.fd, want)
        if not b:
            raise EOFError
        self.buf += b


class Converter:
    """A converter process driven from a worker thread."""

    def __init__(self):
        self.proc = None
        self.msgs = None
        self.serial = 0  # numbers the documents it is given, so that no message is taken for another's
        self.retried: set = set()

    def _start(self) -> None:
        env = dict(os.environ, JWFILTER_BATCH_PARENT=str(os.getpid()))
        # The package's folder on the path, so that the converter imports the same jwfilter.
        pkg_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env["PYTHONPATH"] = os.pathsep.join(p for p in (pkg_parent, env.get("PYTHONPATH")) if p)
        try:
            fd = os.memfd_create("jwfilter-batch-state")
        except (AttributeError, OSError):  # without memfd: an unnamed temporary file
            import tempfile
            with tempfile.TemporaryFile() as f:
                fd = os.dup(f.fileno())
        try:
            os.ftruncate(fd, _State.LAYOUT.size)
            self.state = _State(fd)
            self.state.set(-1, True)
            env["JWFILTER_BATCH_STATE"] = str(fd)
            # Unbuffered, so that no answer waits in a buffer where select() does not see it.
            self.proc = subprocess.Popen([sys.executable, "-m", "jwfilter._worker"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, env=env, close_fds=True, bufsize=0,
                                         pass_fds=(fd,))
        finally:
            os.close(fd)
        # Kept from chunk to chunk: a message may come after the last answer of a chunk.
        self.msgs = _Messages(self.proc.stdout.fileno())

    def stop(self, kill: bool = False) -> int:
        p, self.proc = self.proc, None
        if p is None:
            return 0
        if kill:
            p.kill()
        try:
            p.stdin.close()
        except OSError:
            pass
        rc = p.wait()
        p.stdout.close()
        return rc

    def convert(self, reqs: list, timeout: float) -> list:
        """The answers to reqs, in order. The converter gets them all at once and answers each as
        it is done, so that it never waits for the worker between documents; each document has
        the time limit from the moment the converter starts it. One that runs out of time or ends
        the converter costs only itself: the converter is replaced and the documents not yet
        answered are sent again."""
        first = self.serial
        self.serial += len(reqs)
        answers = {}
        self.retried = set()  # the documents whose converter died once already
        while True:
            todo = [first + i for i in range(len(reqs)) if first + i not in answers]
            if not todo:
                return [answers[first + i] for i in range(len(reqs))]
            if self.proc is None or self.proc.poll() is not None:
                if self.proc is not None:
                    self.stop()
                self._start()
            try:
                _send(self.proc.stdin, [dict(reqs[i - first], id=i) for i in todo])
            except (BrokenPipeError, OSError):
                answers[todo[0]] = dict(_ended(self.stop()), seconds=0.0)
                continue
            # A format that runs a program (LibreOffice) gives a large document more time.
            self._follow(todo, answers, timeout, {first + i: r.get("limit", timeout) for i, r in enumerate(reqs)})

    def _follow(self, todo: list, answers: dict, timeout: float, limits: dict) -> None:
        """Takes the converter's answers to todo until all came or it died or ran out of time;
        then the document it was on has its answer, and the rest none (to be sent again)."""
        msgs = self.msgs
        seen = _Seen(todo, time.monotonic())
        while seen.waiting:
            try:
                msg = msgs.next()
            except Exception:  # noqa: BLE001 -- a garbled answer, whatever unpickling it raises
                self._lost(seen, answers, kill=True)
                return
            if msg is not None:
                i, reply = msg
                if i in seen.waiting:
                    answers[i] = reply
                    seen.answered(i)
                continue
            now = time.monotonic()
            seen.look(self.state)
            deadline, blame = seen.deadline(lambda i: limits.get(i, timeout)) if timeout else (None, None)
            if deadline is not None and deadline <= now:
                self.stop(kill=True)
                limit = limits.get(blame, timeout)
                answers[blame] = {"status": "timed-out", "reason": f"stopped after {limit:g} s (--timeout)",
                                  "seconds": round(now - seen.since(blame), 6)}
                return
            try:
                ready = select.select([msgs.fd], [], [], None if deadline is None else deadline - now)[0]
                if ready:
                    msgs.fill()
            except (EOFError, OSError):
                self._lost(seen, answers)
                return

    def _lost(self, seen: "_Seen", answers: dict, kill: bool = False) -> None:
        """The converter died (or garbled its answers): the document it was converting fails; with
        none converting, the first one it had converted and not answered; with none of either, the
        first one it had not started."""
        rc = self.stop(kill=kill)
        seen.look(self.state)  # final: nobody writes it any more
        if seen.converting is not None:
            blame = seen.converting
        elif seen.converted:
            blame = min(seen.converted)
        else:
            blame = seen.waiting[0]
        if not kill and blame not in self.retried:
            # Tried once more in a new converter before it is final: a signal from outside (the
            # kernel's out-of-memory killer, a kill by hand) says nothing about the document.
            self.retried.add(blame)
            return
        answers[blame] = dict(_ended(rc), seconds=round(time.monotonic() - seen.since(blame), 6))


class _Seen:
    """What a worker knows of its converter's progress through the documents it sent."""

    def __init__(self, todo: list, sent: float):
        self.waiting = list(todo)   # unanswered, in order
        self.started: dict = {}     # document -> when it started, as the converter tells
        self.converted: dict = {}   # converted, not answered -> when its conversion ended at the latest
        self.converting = None      # the document converting
        self.free_since = sent      # since when the converter has been free to start the next one
        self.sent = sent            # when they were sent: none of them started before

    def answered(self, i: int) -> None:
        self.waiting.remove(i)
        self.converted.pop(i, None)
        if self.converting == i:
            self.converting = None

    def look(self, state: _State) -> None:
        doc, done, since = state.get()
        if doc not in self.waiting:  # one answered already, or none of these yet (or of the chunk before)
            self.converting = None
            if done:
                self.free_since = max(self.free_since, since)
            return
        # No document of this send started or ended before it was sent: an earlier time is
        # the page's from before (a converter's first change can be read mixed with what the
        # page held), and taken at face value it would run out a time limit at once.
        since = max(since, self.sent)
        self.started.setdefault(doc, since)
        for i in self.waiting:
            if i == doc:
                break
            self.converted.setdefault(i, since)  # converted before this one started
        if done:
            self.converted.setdefault(doc, since)
            self.converting = None
            self.free_since = max(self.free_since, since)
        else:
            self.converting = doc

    def since(self, i: int) -> float:
        return self.started.get(i, self.free_since)

    def deadline(self, timeout):
        """(when, document): the first time limit to run out. Each document's clock runs from its
        start, a converted one's from the end of its conversion until it is answered, and the next
        one's from the moment the converter was free to start it. timeout: seconds, or each
        document's seconds as a function of it."""
        limit = timeout if callable(timeout) else (lambda i: timeout)
        limits = [(max(t, self.since(i)) + limit(i), i) for i, t in self.converted.items()]
        if self.converting is not None:
            limits.append((self.started[self.converting] + limit(self.converting), self.converting))
        else:
            nxt = next((i for i in self.waiting if i not in self.started), None)
            if nxt is not None:
                limits.append((self.free_since + limit(nxt), nxt))
        return min(limits) if limits else (None, None)


def _ended(rc: int) -> dict:
    if rc < 0:
        try:
            name = signal.strsignal(-rc) or f"signal {-rc}"
        except ValueError:
            name = f"signal {-rc}"
        return {"status": "crashed", "reason": f"the conversion crashed ({name})"}
    return {"status": "crashed", "reason": "the conversion ended without a result"}


# The converters of this worker process: one per thread converting at the time, kept
# for the next chunk (a thread that ends leaves its converter to the next one).
_idle: list = []
_idle_lock = threading.Lock()


def _take_converter() -> Converter:
    with _idle_lock:
        return _idle.pop() if _idle else Converter()


def _give_back(c: Converter) -> None:
    with _idle_lock:
        _idle.append(c)


def _stop_idle() -> None:
    """Ends the kept converters as the worker process ends. A converter dies with the thread
    that started it; ended this way first, it reads the end of its input and ends its
    LibreOffice and removes that one's folder, which a kill would leave behind."""
    with _idle_lock:
        for c in _idle:
            c.stop()
        _idle.clear()


atexit.register(_stop_idle)



def _hash_input(doc: dict):
    """(size, SHA-256) of the document's input, or (None, None) when it cannot be read."""
    data, _, _ = _open_input(doc)
    if data is None:
        return None, None
    if isinstance(data, bytes):
        return len(data), hashlib.sha256(data).hexdigest()
    try:
        return os.fstat(data).st_size, _sha256_fd(data)
    except OSError:
        return None, None
    finally:
        os.close(data)


#: Seconds more a document may take for each MiB of it in the formats that run another program
#: (LibreOffice lays out every page of pdf and pdfa), whose time grows with the document: jwconvert's
#: own figure and formats, from the binding.
SLOW_SECONDS_PER_MIB = _jwfilter.SLOW_SECONDS_PER_MIB
SLOW_FORMATS = _jwfilter.SLOW_FORMATS


def _time_limit(fmt: str, timeout: float, size: int, given: bool) -> float:
    """A document's time limit, as jwconvert gives it: a --timeout given holds as it is; the
    default grows with the document in the formats that run LibreOffice."""
    if not timeout or given or fmt not in SLOW_FORMATS:
        return timeout
    return timeout + -(-size // (1 << 20)) * SLOW_SECONDS_PER_MIB


def convert_chunk(settings: dict, docs) -> list:
    """Converts documents on a worker; one result per document, in order.

    settings: format, encoding, timeout (seconds, 0 = none), max_output (bytes, 0 = none),
    transfer (send outputs back rather than write them beside their destination).
    docs: dicts with key, title, dest (absolute destination) and path or data; or their list
    pickled."""
    if isinstance(docs, bytes):
        docs = pickle.loads(docs)
    conv = _take_converter()
    try:
        # The converter reads a file itself (its bytes need not cross the pipe).
        reqs = [{"path": doc.get("path"), "data": doc.get("data"), "title": doc["title"],
                 "nofollow": doc.get("nofollow", False), "max_input": settings.get("max_input", 0),
                 "format": settings["format"], "encoding": settings["encoding"], "max_output": settings["max_output"],
                 "salvage": settings.get("salvage", False),
                 "fields": settings.get("fields", ""), "source_time": int(doc.get("mtime", -1)),
                 "limit": _time_limit(settings["format"], settings["timeout"], doc.get("size", 0),
                                      settings.get("timeout_given", False)),
                 "tmp": None if settings["transfer"] else temp_name(doc["dest"])} for doc in docs]
        answers = conv.convert(reqs, settings["timeout"])
        return [_result(doc, req, answer) for doc, req, answer in zip(docs, reqs, answers)]
    finally:
        _give_back(conv)


def _result(doc: dict, req: dict, answer: dict) -> dict:
    """A document's result from the converter's answer."""
    r = {"key": doc["key"]}
    r.update(answer)
    tmp = req["tmp"]
    if r["status"] not in WRITTEN and tmp:
        try:
            os.unlink(tmp)
        except OSError:
            pass
    elif tmp:
        r["tmp"] = tmp
    if "input_sha256" not in r:  # the converter died or was stopped: hash the input here
        size, digest = _hash_input(dict(req, data=doc.get("data")))
        r.update(input_size=size, input_sha256=digest)
    return r


if __name__ == "__main__":
    converter_main()
