"""Batch conversion on a Dask cluster, from one machine to many.

    python3 -m jwfilter.batch IN... -o OUT -t FORMAT [-j N] [--scheduler ADDRESS]

Inputs are documents, folders (walked recursively; their tree is kept under
OUT) and zip and tar archives (read in place; their members go under
OUT/ARCHIVE-NAME/). Without --scheduler the batch starts a cluster of N worker
processes on this machine (loopback only); with an address it uses a running
Dask cluster (docs/batch.md).

Every file found gets one line in OUT/manifest.jsonl: input (under its root),
output, status, reason, input and output sizes, SHA-256 of both, seconds, the
code page read in (encoding: chosen per document from its text unless -e names
one for all, with encoding_choice: basis, confidence, language); files that are
not converted say what they are. Outputs that would share a name
keep their inputs' extensions (LETTER.JW.docx, LETTER.BAK.docx). A second run skips
every document the manifest shows done whose input is unchanged, so a stopped
batch resumes where it stopped. Each document has a time limit (--timeout) and
an output limit (--max-output) and is converted in a process of its own: one
that crashes or hangs costs only itself. A worker lost mid-batch loses no
document: its work is done again elsewhere, and only the client places outputs
and writes the manifest, once per document.

Exit status: 0 when every document is converted, 1 when some failed, 2 for a
usage error.
"""
from __future__ import annotations

import argparse
import errno
import json
import logging
import os
import pickle
import signal
import sys
import tarfile
import zipfile
from typing import Dict, Iterator, List, Optional, Tuple

from . import formats as _formats
from . import _names
from ._inputs import OTHER_FILES, Doc, Selector, UsageError, _Archives, plan
from ._manifest import MANIFEST, _sha256_file, is_done, read_manifest
from ._progress import Progress
from ._worker import CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, TEMP_MARK, WRITTEN, convert_chunk

__all__ = ["main", "plan", "Doc", "Selector", "Progress", "read_manifest", "is_done", "MANIFEST", "UsageError"]

EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2
#: The manifest's reason for each kind of file that is not converted.
_OTHER_REASONS = {"not-a-document": "it does not begin like a document", "empty": "the file is empty",
                  "left-out": "its name matches no --include pattern"}


# -------------------------------------------------------------------- batch

def _remove_temps(out: str) -> None:
    """Removes temporary outputs a lost worker or a stopped batch left in OUT."""
    for root, _, files in os.walk(out):
        for name in files:
            if name.startswith(".") and TEMP_MARK in name and name.endswith(".tmp"):
                try:
                    os.unlink(os.path.join(root, name))
                except OSError:
                    pass


CHUNK_MAX = 64          # documents in a chunk at most
CHUNK_MIN = 32          # and at least, but for the last one and for short batches
CHUNK_BYTES = 32 << 20  # input in a chunk at most (archive members travel with their chunk)


class _NoReplace:
    """rename(2) that refuses an existing destination: renameat2 with RENAME_NOREPLACE, one call
    (and one turn of the folder's lock) where a link and an unlink take two; the two where the C
    library or the file system lacks it."""

    def __init__(self):
        self.call = None
        try:
            import ctypes
            f = ctypes.PyDLL(None, use_errno=True).renameat2
            f.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
            f.restype = ctypes.c_int
            self.call, self.get_errno = f, ctypes.get_errno
        except (OSError, AttributeError):
            pass

    def __call__(self, src: str, dest: str) -> None:
        if self.call is not None:
            AT_FDCWD, RENAME_NOREPLACE = -100, 1
            if self.call(AT_FDCWD, os.fsencode(src), AT_FDCWD, os.fsencode(dest), RENAME_NOREPLACE) == 0:
                return
            err = self.get_errno()
            if err not in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
                raise OSError(err, os.strerror(err), dest)
        os.link(src, dest)  # refuses an existing file
        os.unlink(src)


_rename_noreplace = _NoReplace()


def _chunks(docs: List[Doc], workers: int, fixed: int = 0) -> Iterator[List[Doc]]:
    """The documents in chunks of fixed size, or by default in chunks that shrink towards the end
    of the batch: each about the documents left over twice the workers, from 64 down to 32, so
    that the workers take the last smaller ones as they come free and finish closer together.
    Smaller chunks than 32 cost more than they save: a task costs a worker a few milliseconds
    besides its documents. A short batch has chunks small enough to reach every worker. A chunk
    holds at most CHUNK_BYTES of input."""
    floor = min(CHUNK_MIN, -(-len(docs) // workers))  # a short batch still spread over every worker
    i = 0
    while i < len(docs):
        left = len(docs) - i
        size = fixed or min(CHUNK_MAX, max(floor, -(-left // (workers * 2))))
        chunk, total = [], 0
        while i < len(docs) and len(chunk) < size and (not chunk or total + docs[i].size <= CHUNK_BYTES):
            chunk.append(docs[i])
            total += docs[i].size
            i += 1
        yield chunk


class Batch:
    def __init__(self, args, fmt):
        self.args = args
        self.fmt = fmt
        self.out = args.output
        self.manifest_path = os.path.join(self.out, MANIFEST)
        self.settings = {"format": fmt.name, "encoding": args.encoding.upper(), "timeout": args.timeout,
                         "max_output": args.max_output << 20, "transfer": args.transfer, "salvage": args.salvage}
        self.entries: Dict[str, dict] = {}
        self.repeated = False
        self.manifest = None
        self.archives = _Archives()

    # -- records
    def _line(self, d: Doc, r: dict, flush: bool = True) -> None:
        reason = r.get("reason")
        e = {**_names.fields("input", d.rel), **_names.fields("root", d.root),
             **_names.fields("output", d.out_rel if r["status"] in WRITTEN else None), "status": r["status"],
             "reason": None if reason is None else _names.utf8(reason), "input_size": r.get("input_size", d.size),
             "output_size": r.get("output_size"), "input_sha256": r.get("input_sha256"),
             "output_sha256": r.get("output_sha256"), "seconds": r.get("seconds", 0.0),
             "input_mtime": d.mtime, "format": self.settings["format"],
             "encoding": r.get("encoding") or self.settings["encoding"], "encoding_choice": r.get("encoding_choice")}
        if self.settings["salvage"]:
            e["salvage"] = True
        if r.get("salvaged"):
            e["salvaged"] = r["salvaged"]
        if d.what is not None:
            e["what"] = d.what
        if d.wanted is not None:
            e["output_wanted"] = _names.utf8(d.wanted)
            e["clash_with"] = [_names.utf8(c) for c in d.clash]
        self.manifest.write(json.dumps(e, ensure_ascii=False) + "\n")
        if flush:
            self.manifest.flush()
        self.repeated = self.repeated or d.key in self.entries
        self.entries[d.key] = e

    def record(self, d: Doc, r: dict) -> None:
        """The document's line in the manifest, its output placed first when it was converted."""
        self.record_chunk([d], [r])

    def record_chunk(self, docs: List[Doc], results: List[dict]) -> None:
        """The lines of a chunk's documents in the manifest, in one write, then their outputs placed.

        The lines come before the outputs: a batch stopped between the two leaves lines whose
        outputs are missing, which the next run converts again, rather than outputs no line
        accounts for, which it could not tell from files of someone else's."""
        priors = [self.entries.get(d.key) for d in docs]
        for d, r in zip(docs, results):
            self._line(d, r, flush=False)
        self.manifest.flush()
        for d, r, prior in zip(docs, results, priors):
            if r["status"] in WRITTEN:
                placed = self.place(d, r, prior)
                if placed["status"] not in WRITTEN:
                    self._line(d, placed)
                r = placed
            if r["status"] == CONVERTED:
                self.progress.converted += 1
            elif r["status"] in OTHER_FILES:
                self.progress.other[r["status"]] = self.progress.other.get(r["status"], 0) + 1
            else:
                if r["status"] == READ_IN_PART:
                    self.progress.in_part += 1
                elif r["status"] == SALVAGED:
                    self.progress.salvaged += 1
                elif r["status"] == SUSPECT_TEXT:
                    self.progress.suspect += 1
                else:
                    self.progress.failed += 1
                self.progress.failure(d.key, r.get("reason") or r["status"])
        self.progress.draw()

    def _ours(self, dest: str, d: Doc, prior: Optional[dict]) -> bool:
        """Whether dest is the output an earlier run placed for d, unchanged since (so it may be replaced)."""
        if not prior or prior.get("status") not in WRITTEN or _names.from_fields(prior, "output") != d.out_rel:
            return False
        try:
            if os.path.getsize(dest) != prior.get("output_size"):
                return False
        except OSError:
            return True  # gone: nothing to lose
        return _sha256_file(dest) == prior.get("output_sha256")

    def place(self, d: Doc, r: dict, prior: Optional[dict]) -> dict:
        """Moves a converted document's output into place; the result, a failure when it cannot be."""
        dest = os.path.join(self.out, d.out_rel)
        tmp = r.pop("tmp", None)
        try:
            if tmp is None:
                os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
                from ._worker import temp_name
                tmp = temp_name(dest)
                with open(tmp, "wb") as f:
                    f.write(r.pop("data"))
            if self.args.force:
                os.replace(tmp, dest)
            else:
                try:
                    _rename_noreplace(tmp, dest)
                except FileExistsError:
                    if not self._ours(dest, d, prior):
                        raise
                    os.replace(tmp, dest)
            return r
        except FileExistsError:
            reason = f"{dest} already exists (--force replaces it)"
        except OSError as e:
            reason = f"cannot write {dest}: {e.strerror or e}"
        if tmp:
            try:
                os.unlink(tmp)
            except OSError:
                pass
        return dict(r, status="write-failed", reason=reason, output_size=None, output_sha256=None)

    def task_doc(self, d: Doc) -> dict:
        # The title as bytes: a name need not be UTF-8.
        t = {"key": d.key, "title": os.fsencode(os.path.basename(d.member or d.path or d.key)),
             "dest": os.path.abspath(os.path.join(self.out, d.out_rel))}
        if d.member is not None:
            t["data"] = self.archives.read(d.archive, d.member)
        elif self.args.transfer:
            with open(d.path, "rb") as f:
                t["data"] = f.read()
        else:
            t["path"] = d.path  # read by the worker's converter
        return t

    # -- the run
    def run(self, client, workers: int, docs: List[Doc]) -> int:
        from distributed import as_completed

        os.makedirs(self.out, exist_ok=True)
        _remove_temps(self.out)
        self.entries, lines = read_manifest(self.manifest_path)
        # Whether an input has more than one line, so that the manifest needs compacting at the end.
        self.repeated = lines != len(self.entries)
        todo, skipped, keys = [], 0, set()
        for d in docs:
            keys.add(d.key)
            if is_done(d, self.entries.get(d.key), self.out, self.settings["format"], self.settings["encoding"],
                       self.args.retry_failed, self.settings["salvage"]):
                skipped += 1
            else:
                todo.append(d)
        self.progress = Progress(len(todo), skipped, self.args.progress, len(docs))
        self.manifest = open(self.manifest_path, "a", encoding="utf-8")
        try:
            ready = [d for d in todo if d.failure is None and d.kind is None]
            for d in todo:
                if d.kind is not None and d.failure is None:
                    self.record(d, {"status": d.kind, "reason": _OTHER_REASONS.get(d.kind),
                                    "input_sha256": _sha256_file(d.path) if d.path else None})
                elif d.failure is not None:
                    self.record(d, {"status": d.kind or "failed", "reason": d.failure})
            self.progress.draw(force=True)
            self._dispatch(client, workers, ready, as_completed)
        finally:
            self.archives.close()
            self.manifest.close()
            _remove_temps(self.out)
        self._compact()
        self.progress.finish(self.manifest_path)
        failed = any(self.entries.get(k, {}).get("status") not in (CONVERTED, *OTHER_FILES) for k in keys)
        return EXIT_FAILED if failed else EXIT_OK

    def _dispatch(self, client, workers: int, docs: List[Doc], as_completed) -> None:
        if not docs:
            return
        chunks = _chunks(docs, workers, self.args.chunk)
        # In flight at once: every chunk up to a few hundred (a path costs the scheduler little,
        # and workers must never wait for the client to hand out the small last ones), but only
        # a few that carry their documents' bytes (archive members, --transfer), so that those
        # wait here rather than in memory.
        most, carrying_most = 256, max(4, workers * 4)
        pending: Dict[str, Tuple[List[Doc], bool]] = {}
        carrying = 0
        # Each chunk's results fetched as soon as it is done, in the background, rather than one
        # chunk at a time when the loop below comes to it.
        ac = as_completed(with_results=True, raise_errors=False)
        exhausted = False

        def submit_group(n: int) -> None:
            """Submits chunks, n at most, while the limits allow; the group is one graph."""
            nonlocal exhausted, carrying
            group = []
            while (len(group) < n and len(pending) + len(group) < most and carrying < carrying_most
                   and not exhausted):
                chunk = next(chunks, None)
                if chunk is None:
                    exhausted = True
                    break
                items, live = [], []
                for d in chunk:
                    try:
                        items.append(self.task_doc(d))
                        live.append(d)
                    except (OSError, KeyError, zipfile.BadZipFile, tarfile.TarError) as e:
                        self.record(d, {"status": "failed", "reason": f"cannot read it: {e}"})
                if live:
                    carries = any("data" in t for t in items)
                    carrying += carries
                    group.append((items, live, carries))
            if not group:
                return
            # Each chunk's documents pickled here, so that neither the client nor the worker walks
            # them one by one looking for Dask objects inside.
            payloads = [pickle.dumps(g[0], protocol=pickle.HIGHEST_PROTOCOL) for g in group]
            futures = client.map(convert_chunk, [self.settings] * len(group), payloads, pure=False)
            self.progress.sent += sum(len(g[1]) for g in group)
            for fut, (_, live, carries) in zip(futures, group):
                pending[fut.key] = (live, carries)
                ac.add(fut)

        submit_group(workers)  # a chunk for each worker at once, the others after
        submit_group(most)
        for fut, results in ac:
            chunk, carries = pending.pop(fut.key)
            carrying -= carries
            if not exhausted and (len(pending) <= most // 2 or carrying <= carrying_most // 2):
                submit_group(most)  # the workers fed before the client records
            if fut.status != "finished" or isinstance(results, BaseException):
                # The chunk's workers kept dying (KilledWorker) or it could not run; an error
                # comes as (type, exception, traceback).
                error = results[1] if isinstance(results, tuple) and len(results) == 3 else results
                results = [{"key": d.key, "status": "failed",
                            "reason": f"the workers converting it were lost ({error})"} for d in chunk]
            self.progress.results(len(chunk))
            self.record_chunk(chunk, results)

    def _compact(self) -> None:
        """Rewrites the manifest with one line per input once an input has more than one: the last
        line of each, as this run holds them (the manifest's lines are theirs, in order)."""
        if not self.repeated:
            return
        entries = self.entries
        tmp = self.manifest_path + ".jwbatch-compact"
        with open(tmp, "w", encoding="utf-8") as f:
            for e in entries.values():
                f.write(json.dumps(e, ensure_ascii=False) + "\n")
        os.replace(tmp, self.manifest_path)


# --------------------------------------------------------------------- main

def _parser() -> argparse.ArgumentParser:
    names = ", ".join(f.name for f in _formats())
    p = argparse.ArgumentParser(
        prog="python3 -m jwfilter.batch",
        description="Converts JustWrite and Q&A Write documents in bulk on a Dask cluster: files, folders "
                    "(walked recursively, their tree kept under OUT) and zip and tar archives.",
        epilog="Without --scheduler a cluster of -j worker processes is started on this machine. "
               f"Every document gets a line in OUT/{MANIFEST}; a second run skips what is done and unchanged. "
               "Exit status: 0 all converted, 1 some failed, 2 usage error. See docs/batch.md.")
    p.add_argument("inputs", nargs="+", metavar="IN", help="documents, folders and zip or tar archives")
    p.add_argument("-o", "--output", required=True, metavar="OUT", help="the folder the outputs and the manifest go to")
    p.add_argument("-t", "--to", default="text", metavar="FORMAT", help=f"output format ({names}; default text)")
    p.add_argument("-e", "--encoding", default="auto",
                   help="DOS code page of the documents (default auto: each one's chosen from its text)")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                   help="worker processes of the local cluster (default: the number of cores)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (tcp://HOST:PORT) to use instead")
    p.add_argument("--timeout", type=float, default=60, metavar="S",
                   help="seconds a document may take (default 60; 0: no limit)")
    p.add_argument("--max-output", type=int, default=1024, metavar="MiB",
                   help="MiB of output a document may produce (default 1024; 0: no limit)")
    p.add_argument("-f", "--force", action="store_true", help="replace existing output files the manifest does not name")
    p.add_argument("--transfer", action="store_true",
                   help="send the documents to the workers and their outputs back through the cluster, "
                        "for workers that do not share this machine's files")
    p.add_argument("--include", action="append", metavar="GLOB",
                   help="in folders and archives, convert the files whose name matches (case-insensitive; "
                        "may be repeated); without it, every file that begins like a document")
    p.add_argument("--retry-failed", action="store_true", help="try again the documents that failed before")
    p.add_argument("--salvage", action="store_true",
                   help="read what damaged documents (cut short, sectors lost) still hold, with "
                        "[\u2026 missing \u2026] where text is lost; status salvaged, with the share of text blocks found")
    p.add_argument("--chunk", type=int, default=0, metavar="N",
                   help="documents per task (default: 64, down to 32 towards the end of the batch; docs/batch.md)")
    p.add_argument("--keep-extension", action="store_true",
                   help="name every output after its whole input name (LETTER.JW -> LETTER.JW.docx); without it "
                        "only outputs that would share a name keep their input's extension")
    p.add_argument("--inventory-only", action="store_true",
                   help=f"convert nothing: list every file of the inputs in OUT/{INVENTORY}.json and .csv (size, "
                        "SHA-256, kind, what the filter makes of each document, duplicates)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    p.add_argument("-v", "--verbose", action="store_true", help="show the Dask cluster's own log lines")
    from . import __version__
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    fmt = next((f for f in _formats() if args.to.lower() in (f.name, *f.aliases)), None)
    err = None
    if fmt is None:
        err = f'unknown format "{args.to}" ({", ".join(f.name for f in _formats())})'
    elif args.jobs < 1 or args.jobs > 1024:
        err = "-j takes 1 to 1024 workers"
    elif args.timeout < 0 or args.max_output < 0 or args.chunk < 0:
        err = "--timeout, --max-output and --chunk take 0 or more"
    elif os.path.exists(args.output) and not os.path.isdir(args.output):
        err = f"{args.output} is not a folder"
    if err is None:
        try:
            from . import _jwfilter
            if args.encoding.upper() != "AUTO":
                _jwfilter.convert(b"", "", args.encoding.upper(), fmt.name, 0, False)
        except _jwfilter.SetupError as e:
            err = str(e)
    if err:
        print(f"jwfilter.batch: {err}", file=sys.stderr)
        return EXIT_USAGE
    if args.inventory_only:
        return write_inventory(args.inputs, args.output, args.encoding)
    args.match = Selector(args.include or [])
    args.progress = not args.quiet and sys.stderr.isatty()
    batch = Batch(args, fmt)
    try:
        docs = plan(args.inputs, args.output, fmt.extension, args.match, args.keep_extension)
    except UsageError as e:
        print(f"jwfilter.batch: {e}", file=sys.stderr)
        return EXIT_USAGE

    if not args.verbose:
        _quiet_dask()
    try:
        return _run(args, batch, docs)
    except KeyboardInterrupt:
        # One line, and the end a shell expects of a command stopped by Ctrl-C: by the signal.
        print(("\n" if sys.stderr.isatty() else "") + "jwfilter.batch: stopped; the next run resumes",
              file=sys.stderr, flush=True)
        _quiet_dask()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 128 + signal.SIGINT


INVENTORY = "inventory"


def _replace(path: str, data: bytes) -> None:
    """Writes path whole through a temporary file beside it (the batch's own files in OUT)."""
    from ._worker import temp_name
    tmp = temp_name(path)
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def write_inventory(inputs: List[str], out: str, encoding: str) -> int:
    """OUT/inventory.json and OUT/inventory.csv for the inputs; the exit status."""
    from . import _jwfilter
    raw = [os.fsencode(p) for p in inputs]
    for p in inputs:
        if not os.path.exists(p):
            print(_names.display(f"jwfilter.batch: {p}: no such file or folder"), file=sys.stderr)
            return EXIT_USAGE
    os.makedirs(out, exist_ok=True)
    for fmt in ("json", "csv"):
        _replace(os.path.join(out, f"{INVENTORY}.{fmt}"), _jwfilter.inventory(raw, encoding.upper(), fmt).encode())
    return EXIT_OK


def _quiet_dask() -> None:
    """Keeps Dask's log lines (a worker's heartbeat missed as the cluster closes, a stale lock
    of an earlier run's worker removed) off the terminal, where they look like failures."""
    quiet = ("distributed", "dask", "tornado", "asyncio")
    for name in [*quiet, *logging.root.manager.loggerDict]:
        if name.split(".")[0] in quiet:
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def _run(args, batch: Batch, docs: List[Doc]) -> int:
    from distributed import Client, LocalCluster
    if not args.verbose:
        _quiet_dask()  # again: importing distributed set its loggers' levels
    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout="20s")
        except OSError as e:
            print(f"jwfilter.batch: cannot reach the scheduler {args.scheduler}: {e}", file=sys.stderr)
            return EXIT_FAILED
        with client:
            workers = max(1, sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))
            return batch.run(client, workers, docs)
    # Loopback only, the scheduler's web server (which it starts even without a dashboard)
    # included; one document at a time per process, as jwconvert -j. The worker processes start
    # with Ctrl-C ignored: the terminal sends it to all of them, and only this process stops the
    # batch (closing the cluster ends them).
    # Their working folders are this run's own, removed with it, so that none is ever left stale.
    import tempfile
    with tempfile.TemporaryDirectory(prefix="jwfilter-batch-") as space:
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = LocalCluster(n_workers=args.jobs, processes=True, threads_per_worker=1, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                   local_directory=space,
                                   silence_logs=logging.ERROR if args.verbose else logging.CRITICAL + 1)
        finally:
            signal.signal(signal.SIGINT, previous)
        with cluster, Client(cluster) as client:
            return batch.run(client, args.jobs, docs)


if __name__ == "__main__":
    sys.exit(main())
