"""The worker side of jwfilter.batch: each document converted in a converter
process of its own, so that a document that crashes the filter or reads for
ever costs only itself.

A Dask worker keeps one long-lived converter process per thread (started on
its first document, replaced after one that outlasts the time limit or kills
it), as jwconvert keeps one per job: starting a process per document would
cost more than most conversions. The worker hands a chunk's documents to the
converter over a pipe at once and waits at most the time limit for each answer;
the converter reads and hashes each input, converts it in memory with the output
limit set and writes the output to a temporary file beside its destination
(shared storage), or sends it back (--transfer), answering as it goes, while the
worker hashes the output. The client alone renames outputs into place and
writes the manifest, so a task run again after a lost worker places nothing
twice.

Run as `python3 -m jwfilter._worker`, this module is the converter process.
"""
from __future__ import annotations

import hashlib
import os
import pickle
import select
import signal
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
#: The statuses whose output is written.
WRITTEN = (CONVERTED, READ_IN_PART)


def _send(f, obj) -> None:
    data = pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)
    for part in (_HEADER.pack(len(data)), data):
        view = memoryview(part)
        while view:  # an unbuffered pipe may take part of a write
            view = view[f.write(view):]
    f.flush()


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


def _convert_one(req: dict) -> dict:
    from . import _jwfilter

    data, error = _read_input(req)
    if data is None:
        return {"status": "failed", "reason": error, "input_size": None, "input_sha256": None}
    reply = {"input_size": len(data), "input_sha256": hashlib.sha256(data).hexdigest()}
    try:
        status, reason, out = _jwfilter.convert(data, req["title"], req["encoding"], req["format"],
                                                req["max_output"], False)
    except _jwfilter.SetupError as e:
        return dict(reply, status="failed", reason=str(e))
    if status != CONVERTED:
        if status == "too-large":
            reason = f"the output grows past {req['max_output'] >> 20} MiB (--max-output)"
        return dict(reply, status=status, reason=reason)
    # A document read in part is written all the same, with the filter's reason (as jwconvert does).
    # The output's SHA-256 is the worker's, while this process goes on to the next document.
    reply.update(status=READ_IN_PART if reason else CONVERTED, reason=reason or None, output_size=len(out))
    tmp = req.get("tmp")
    if tmp:
        try:
            try:
                f = open(tmp, "wb")
            except FileNotFoundError:  # its folder is made on the first output that goes there
                os.makedirs(os.path.dirname(tmp), exist_ok=True)
                f = open(tmp, "wb")
            with f:
                f.write(out)
        except OSError as e:
            return {"status": "write-failed", "reason": f"cannot write {tmp}: {e.strerror or e}"}
    else:
        reply["data"] = out
    return reply


def converter_main() -> None:
    """The converter process: requests on standard input, answers on standard output, until EOF."""
    parent = int(os.environ.get("JWFILTER_BATCH_PARENT", "0") or 0)
    if parent:
        _die_with_parent(parent)
    inp, out = sys.stdin.buffer, sys.stdout.buffer
    sys.stdout = sys.stderr  # nothing else may write into the answers
    while True:
        try:
            reqs = _recv(inp)
        except EOFError:
            return
        for req in reqs:  # the documents of a chunk, each answered as soon as it is converted
            _send(out, _convert_one(req))


# ------------------------------------------------------------- worker side

class Converter:
    """A converter process driven from a worker thread."""

    def __init__(self):
        self.proc = None

    def _start(self) -> None:
        env = dict(os.environ, JWFILTER_BATCH_PARENT=str(os.getpid()))
        # The package's folder on the path, so that the converter imports the same jwfilter.
        pkg_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env["PYTHONPATH"] = os.pathsep.join(p for p in (pkg_parent, env.get("PYTHONPATH")) if p)
        # Unbuffered, so that no answer waits in a buffer where select() does not see it.
        self.proc = subprocess.Popen([sys.executable, "-m", "jwfilter._worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, close_fds=True, bufsize=0)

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

    def convert(self, reqs: list, timeout: float, done=None) -> list:
        """The answers to reqs, in order. The converter gets them all at once and answers each as
        it is done, so that it never waits for the worker between documents; each document has
        the time limit from the answer before it. One that runs out of time or ends the converter
        costs only itself: the converter is replaced and the documents after it sent again.
        done(req, answer), when given, sees each answer as it comes."""
        answers: list = []
        while len(answers) < len(reqs):
            if self.proc is None or self.proc.poll() is not None:
                if self.proc is not None:
                    self.stop()
                self._start()
            p = self.proc
            try:
                _send(p.stdin, reqs[len(answers):])
            except (BrokenPipeError, OSError):
                answers.append(_ended(self.stop()))
                continue
            fd = p.stdout.fileno()
            while len(answers) < len(reqs):
                start = time.monotonic()
                deadline = start + timeout if timeout else None
                # Wait for the first byte of the answer within the time limit; the rest follows at once.
                while True:
                    left = None if deadline is None else deadline - time.monotonic()
                    if left is not None and left <= 0:
                        self.stop(kill=True)
                        answer = {"status": "timed-out", "reason": f"stopped after {timeout:g} s (--timeout)"}
                        break
                    if select.select([fd], [], [], min(left, 1.0) if left is not None else 1.0)[0]:
                        try:
                            answer = _recv(p.stdout)
                        except (EOFError, pickle.UnpicklingError, struct.error):
                            answer = _ended(self.stop())
                        break
                answer["seconds"] = round(time.monotonic() - start, 6)
                if done is not None:
                    done(reqs[len(answers)], answer)
                answers.append(answer)
                if self.proc is None:
                    break  # replaced for the documents still to do
        return answers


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


def _read_input(doc: dict):
    """The document's bytes (sent with it, or read from its path), or an error reason."""
    if doc.get("data") is not None:
        return doc["data"], None
    try:
        with open(doc["path"], "rb") as f:
            return f.read(), None
    except OSError as e:
        return None, f"cannot open: {e.strerror or e}"


def convert_chunk(settings: dict, docs: list) -> list:
    """Converts documents on a worker; one result per document, in order.

    settings: format, encoding, timeout (seconds, 0 = none), max_output (bytes, 0 = none),
    transfer (send outputs back rather than write them beside their destination).
    docs: dicts with key, title, dest (absolute destination) and path or data."""
    conv = _take_converter()
    try:
        # The converter reads a file itself (its bytes need not cross the pipe).
        reqs = [{"path": doc.get("path"), "data": doc.get("data"), "title": doc["title"],
                 "format": settings["format"], "encoding": settings["encoding"], "max_output": settings["max_output"],
                 "tmp": None if settings["transfer"] else temp_name(doc["dest"])} for doc in docs]
        answers = conv.convert(reqs, settings["timeout"], _hash_output)
        return [_result(doc, req, answer) for doc, req, answer in zip(docs, reqs, answers)]
    finally:
        _give_back(conv)


def _hash_output(req: dict, answer: dict) -> None:
    """The SHA-256 of a written answer's output, as sent back or as its file holds it."""
    if answer.get("status") not in WRITTEN:
        return
    if "data" in answer:
        answer["output_sha256"] = hashlib.sha256(answer["data"]).hexdigest()
        return
    h = hashlib.sha256()
    try:
        with open(req["tmp"], "rb") as f:
            h.update(f.read())
    except OSError as e:
        answer.update(status="write-failed", reason=f"cannot read back {req['tmp']}: {e.strerror or e}",
                      output_size=None)
        return
    answer["output_sha256"] = h.hexdigest()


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
        data, _ = _read_input(doc)
        r.update(input_size=None if data is None else len(data),
                 input_sha256=None if data is None else hashlib.sha256(data).hexdigest())
    return r


if __name__ == "__main__":
    converter_main()
