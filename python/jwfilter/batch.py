"""Batch conversion on a Dask cluster, from one machine to many.

    python3 -m jwfilter.batch IN... -o OUT -t FORMAT [-j N] [--scheduler ADDRESS]

Inputs are documents, folders (walked recursively; their tree is kept under
OUT), archives (zip, tar, 7z, cab, lha, rar, ISO 9660, ARJ) and FAT disk
images, told by their content and read in place: their members are named
ARCHIVE/MEMBER and go under OUT/ARCHIVE/ with their folders (_inputs.py,
_archives.py). Without --scheduler the batch starts a cluster of N worker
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

Exit status: 0 when every document is converted, 1 when some failed (or the
disk of OUT is full: the batch stops with one line, the manifest whole), 2 for
a usage error.

The modules: _inputs.py and _archives.py find the documents, _manifest.py keeps
the manifest, _progress.py shows the progress, _worker.py converts on the workers.
"""
from __future__ import annotations

import argparse
import errno
import logging
import os
import pickle
import signal
import sys
import warnings
from typing import Dict, Iterator, List, Optional, Tuple

from . import formats as _formats
from . import _names
from ._archives import ArchiveFailure, Limits, Spool, TooLarge, remove_temps
from ._inputs import OTHER_FILES, Doc, Selector, UsageError, archives_of, plan
from ._manifest import FULL, MANIFEST, DiskFull, Manifest, _sha256_file, compact, is_done, read_manifest
from ._progress import Progress
from ._worker import CONVERTED, READ_IN_PART, SALVAGED, SUSPECT_TEXT, WRITTEN, convert_chunk

__all__ = ["main", "plan", "Doc", "Selector", "Progress", "read_manifest", "is_done", "MANIFEST", "UsageError"]

EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2
#: The manifest's reason for each kind of file that is not converted.
_OTHER_REASONS = {"not-a-document": "it does not begin like a document", "empty": "the file is empty",
                  "left-out": "its name matches no --include pattern",
                  "link": "a symbolic link, not followed (--follow-links follows links in folders)"}


# -------------------------------------------------------------------- batch

CHUNK_MAX = 64          # documents in a chunk at most
CHUNK_MIN = 32          # and at least, but for the last one and for short batches
CHUNK_BYTES = 32 << 20  # input in a chunk at most (archive members travel with their chunk)
CARRY_BYTES = 256 << 20  # documents' bytes in flight at once (archive members, --transfer)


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
        self.limits = Limits(max_input=args.max_input << 20, max_members=args.max_members,
                             max_depth=args.max_depth, follow_links=args.follow_links)
        self.settings = {"format": fmt.name, "encoding": args.encoding.upper(), "timeout": args.timeout,
                         "timeout_given": getattr(args, "timeout_given", False),
                         "max_output": args.max_output << 20, "transfer": args.transfer,
                         "max_input": self.limits.max_input, "salvage": args.salvage, "fields": args.fields or ""}
        self.entries: Dict[str, dict] = {}
        self.repeated = False
        self.manifest: Optional[Manifest] = None
        self.spool = Spool(self.out)
        self.archives: list = []
        self.real_out = os.path.realpath(self.out)

    # -- records
    def _line(self, d: Doc, r: dict) -> dict:
        reason = r.get("reason") or (d.note if r["status"] in WRITTEN else None)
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
        return e

    def _write(self, docs: List[Doc], lines: List[dict]) -> None:
        """The lines in the manifest, in one write (DiskFull when the disk is full)."""
        self.manifest.append(lines)
        for d, e in zip(docs, lines):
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
        for d in docs:
            if d.spooled:  # a member's file under OUT, read by now
                try:
                    os.unlink(d.spooled)
                except OSError:
                    pass
                d.spooled = None
        # Outputs that came back through the cluster (--transfer) go to their temporary files
        # first, so that a full disk is known before any line claims them.
        results = [self.stage(d, r) if "data" in r else r for d, r in zip(docs, results)]
        # A disk full while writing an output stops the batch: those documents get no line (the
        # next run converts them), their temporary outputs are removed.
        full = [r for r in results if r.get("errno") in FULL]
        if full:
            kept = [(d, r) for d, r in zip(docs, results) if r.get("errno") not in FULL]
            if kept:
                self.record_chunk([d for d, _ in kept], [r for _, r in kept])
            raise DiskFull(full[0]["errno"], os.strerror(full[0]["errno"]), self.out)
        priors = [self.entries.get(d.key) for d in docs]
        self._write(docs, [self._line(d, r) for d, r in zip(docs, results)])
        for d, r, prior in zip(docs, results, priors):
            if r["status"] in WRITTEN:
                placed = self.place(d, r, prior)
                if placed["status"] not in WRITTEN:
                    self._write([d], [self._line(d, placed)])
                    if placed.get("errno") in FULL:
                        raise DiskFull(placed["errno"], os.strerror(placed["errno"]), self.out)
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
            if not self.inside(dest):
                raise OSError(errno.EXDEV, f"it would lie outside {self.out} (a link in its path)")
            if self.args.force:
                os.replace(tmp, dest)
            else:
                try:
                    _rename_noreplace(tmp, dest)
                except FileExistsError:
                    # Replaced when an earlier run placed it (a line may be lost with the end of a
                    # manifest cut short: then it holds what this run made, byte for byte).
                    if not self._ours(dest, d, prior) and _sha256_file(dest) != r.get("output_sha256"):
                        raise
                    os.replace(tmp, dest)
            if self.args.keep_time and d.mtime:
                os.utime(dest, (d.mtime, d.mtime))
            return r
        except FileExistsError:
            reason = f"{dest} already exists (--force replaces it)"
        except OSError as e:
            reason, r = f"cannot write {dest}: {e.strerror or e}", dict(r, errno=e.errno)
        if tmp:
            try:
                os.unlink(tmp)
            except OSError:
                pass
        return dict(r, status="write-failed", reason=reason, output_size=None, output_sha256=None)

    def stage(self, d: Doc, r: dict) -> dict:
        """An output sent back (--transfer) written to a temporary file beside its destination;
        the result with the file, or a failure (errno set) when it cannot be written."""
        r = dict(r)
        data = r.pop("data")
        dest = os.path.join(self.out, d.out_rel)
        from ._worker import temp_name
        tmp = temp_name(dest)
        try:
            if not self.inside(dest):
                raise OSError(errno.EXDEV, f"it would lie outside {self.out} (a link in its path)")
            os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
            with open(tmp, "wb") as f:
                f.write(data)
        except OSError as e:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            return dict(r, status="write-failed", reason=f"cannot write {dest}: {e.strerror or e}", errno=e.errno,
                        output_size=None, output_sha256=None)
        r["tmp"] = tmp
        return r

    def inside(self, dest: str) -> bool:
        """Whether dest's folder, its links resolved, lies inside OUT: the last check of every
        output's path, so that a link made in OUT cannot lead an output out of it."""
        folder = os.path.realpath(os.path.dirname(os.path.abspath(dest)))
        return folder == self.real_out or folder.startswith(self.real_out.rstrip(os.sep) + os.sep)

    def task_doc(self, d: Doc) -> dict:
        """The document as a worker gets it; OSError when it cannot be read, TooLarge."""
        dest = os.path.abspath(os.path.join(self.out, d.out_rel))
        if not self.inside(dest):
            raise OSError(errno.EXDEV, f"its output {dest} would lie outside {self.out} (a link in its path)")
        # The title as bytes: a name need not be UTF-8.
        t = {"key": d.key, "title": os.fsencode(os.path.basename(d.member or d.path or d.key)), "dest": dest,
             "nofollow": d.nofollow, "mtime": d.mtime, "size": d.size}
        if d.archive is not None:
            got = d.archive.read(d.index, self.limits.max_input, self.spool)
            if isinstance(got, bytes):
                t["data"] = got
            else:
                d.spooled = got
                t["path"] = got
        else:
            t["path"] = d.path  # read by the worker's converter
        if self.args.transfer and "path" in t:
            fd = os.open(t.pop("path"), os.O_RDONLY | os.O_NONBLOCK | (os.O_NOFOLLOW if d.nofollow else 0))
            with open(fd, "rb") as f:
                if self.limits.max_input and os.fstat(fd).st_size > self.limits.max_input:
                    raise TooLarge()
                t["data"] = f.read()
        return t

    # -- the run
    def run(self, client, workers: int, docs: List[Doc]) -> int:
        from distributed import as_completed

        os.makedirs(self.out, exist_ok=True)
        self.manifest = Manifest(self.manifest_path)  # healed first when it ends in a line cut short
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
        try:
            ready = [d for d in todo if d.failure is None and d.kind is None]
            others = [d for d in todo if d.kind is not None or d.failure is not None]
            if others:  # in one write
                self.record_chunk(others, [self._other(d) for d in others])
            for d in ready:
                if d.note:
                    self.progress.note(d.key, d.note)
            self.progress.draw(force=True)
            self._dispatch(client, workers, ready, as_completed)
        finally:
            self.cleanup()
        self._compact()
        self.progress.finish(self.manifest_path)
        failed = any(self.entries.get(k, {}).get("status") not in (CONVERTED, *OTHER_FILES) for k in keys)
        return EXIT_FAILED if failed else EXIT_OK

    def _other(self, d: Doc) -> dict:
        """The result of a file that is not converted, or of a document that cannot be."""
        if d.failure is None:
            return {"status": d.kind, "reason": _OTHER_REASONS.get(d.kind),
                    "input_sha256": _sha256_file(d.path) if d.path and d.kind != "link" else None}
        return {"status": "too-large" if d.status == "too-large" else d.kind or "failed", "reason": d.failure}

    def cleanup(self) -> None:
        """Closes the archives and the manifest and removes every temporary file of the run,
        whatever fails on the way."""
        try:
            for a in self.archives:
                a.close()
        finally:
            try:
                if self.manifest is not None:
                    self.manifest.close()
            finally:
                self.spool.remove()
                if os.path.isdir(self.out):
                    remove_temps(self.out)

    def _dispatch(self, client, workers: int, docs: List[Doc], as_completed) -> None:
        if not docs:
            return
        chunks = _chunks(docs, workers, self.args.chunk)
        # In flight at once: every chunk up to a few hundred (a path costs the scheduler little,
        # and workers must never wait for the client to hand out the small last ones), but only
        # a few that carry their documents' bytes (archive members, --transfer), so that those
        # wait here rather than in memory.
        most = 256
        self.carry_most = max(4, workers * 4)
        self.carry = [0, 0]  # chunks in flight that carry bytes, and their bytes
        pending: Dict[str, Tuple[List[Doc], int]] = {}
        # Each chunk's results fetched as soon as it is done, in the background, rather than one
        # chunk at a time when the loop below comes to it.
        ac = as_completed(with_results=True, raise_errors=False)
        exhausted = False

        def submit_group(n: int) -> None:
            """Submits chunks, n at most, while the limits allow; the group is one graph."""
            nonlocal exhausted
            group = []
            while (len(group) < n and len(pending) + len(group) < most and self.carry[0] < self.carry_most
                   and self.carry[1] < CARRY_BYTES and not exhausted):
                chunk = next(chunks, None)
                if chunk is None:
                    exhausted = True
                    break
                items, live = [], []
                for d in chunk:
                    try:
                        items.append(self.task_doc(d))
                        live.append(d)
                    except TooLarge:
                        self.record(d, {"status": "too-large", "reason": f"more than --max-input "
                                                                          f"({self.limits.max_input >> 20} MiB)"})
                    except (OSError, ArchiveFailure) as e:
                        self.record(d, {"status": "failed",
                                        "reason": f"cannot read it: {getattr(e, 'strerror', None) or e}"})
                if live:
                    carries = sum(len(t["data"]) for t in items if "data" in t)
                    self.carry[0] += carries > 0
                    self.carry[1] += carries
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
                live_futures[fut.key] = fut
                ac.add(fut)

        live_futures: dict = {}
        try:
            self._take(client, ac, pending, live_futures, submit_group, lambda: exhausted, workers)
        except BaseException:
            # Stopped (a full disk, Ctrl-C): the chunks still out are called back, so that their
            # results are fetched from no worker that is shutting down.
            # Results on their way back when the cluster closes are no news either.
            for name in ("tornado.application", "distributed", "asyncio"):
                logging.getLogger(name).setLevel(logging.CRITICAL)
            ac.clear()
            client.cancel(list(live_futures.values()))
            raise

    def _take(self, client, ac, pending, live_futures, submit_group, exhausted, workers: int) -> None:
        """Records each chunk as it is done, handing out more as the limits allow."""
        most = 256

        submit_group(workers)  # a chunk for each worker at once, the others after
        submit_group(most)
        for fut, results in ac:
            chunk, carries = pending.pop(fut.key)
            live_futures.pop(fut.key, None)
            self.carry[0] -= carries > 0
            self.carry[1] -= carries
            if not exhausted() and (len(pending) <= most // 2 or self.carry[0] <= self.carry_most // 2
                                    or self.carry[1] <= CARRY_BYTES // 2):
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
        if self.repeated:
            compact(self.manifest_path, self.entries)


# --------------------------------------------------------------------- main

def _parser() -> argparse.ArgumentParser:
    names = ", ".join(f.name for f in _formats())
    p = argparse.ArgumentParser(
        prog="python3 -m jwfilter.batch",
        description="Converts JustWrite and Q&A Write documents in bulk on a Dask cluster: files, folders "
                    "(walked recursively, their tree kept under OUT), archives (zip, tar, 7z, cab, lha, rar, ISO 9660, "
                    "ARJ) and FAT disk images, told by their content.",
        epilog="Without --scheduler a cluster of -j worker processes is started on this machine. "
               f"Every document gets a line in OUT/{MANIFEST}; a second run skips what is done and unchanged. "
               "Exit status: 0 all converted, 1 some failed, 2 usage error. See docs/batch.md.")
    p.add_argument("inputs", nargs="+", metavar="IN", help="documents, folders, archives and disk images")
    p.add_argument("-o", "--output", required=True, metavar="OUT", help="the folder the outputs and the manifest go to")
    p.add_argument("-t", "--to", default="text", metavar="FORMAT", help=f"output format ({names}; default text)")
    p.add_argument("-e", "--encoding", default="auto",
                   help="DOS code page of the documents (default auto: each one's chosen from its text)")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                   help="worker processes of the local cluster (default: the number of cores)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (tcp://HOST:PORT) to use instead")
    p.add_argument("--timeout", type=float, default=None, metavar="S",
                   help="seconds a document may take (default 60, and 10 more per MiB of a document in pdf and "
                        "pdfa, which LibreOffice lays out; 0: no limit)")
    p.add_argument("--max-output", type=int, default=1024, metavar="MiB",
                   help="MiB of output a document may produce (default 1024; 0: no limit)")
    p.add_argument("--max-input", type=int, default=256, metavar="MiB",
                   help="MiB a document or archive member may hold; larger ones are not read (default 256; "
                        "0: no limit)")
    p.add_argument("--max-members", type=int, default=1_000_000, metavar="N",
                   help="members an archive or disk image may hold (default 1000000)")
    p.add_argument("--max-depth", type=int, default=4, metavar="N",
                   help="archives and images within archives read, levels deep (default 4)")
    p.add_argument("--follow-links", action="store_true",
                   help="follow symbolic links in folders (by default they are left out)")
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
    p.add_argument("--fields", metavar="POLICY",
                   help="date and time fields in docx, odt, pdf and pdfa: live (the default for docx and odt), name "
                        "(\"[Date]\"; the default for pdf and pdfa), date:YYYY-MM-DD or mtime (the input's own day)")
    p.add_argument("--keep-time", action="store_true", help="give each output its input's modification time")
    p.add_argument("--bag", metavar="DIR",
                   help="also write a BagIt bag (RFC 8493) into the new folder DIR: the originals, the outputs, "
                        "the manifest and the inventory, with their SHA-256 (docs/batch.md)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    p.add_argument("-v", "--verbose", action="store_true", help="show the Dask cluster's own log lines")
    from . import __version__
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    return p


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    args.timeout_given = args.timeout is not None
    if args.timeout is None:
        args.timeout = 60.0
    # Dask's advice on sending large objects, of no use to the user: the batch bounds them itself.
    warnings.filterwarnings("ignore", message="Large object of size")
    fmt = next((f for f in _formats() if args.to.lower() in (f.name, *f.aliases)), None)
    err = None
    if fmt is None:
        err = f'unknown format "{args.to}" ({", ".join(f.name for f in _formats())})'
    elif args.jobs < 1 or args.jobs > 1024:
        err = "-j takes 1 to 1024 workers"
    elif min(args.timeout, args.max_output, args.chunk, args.max_input, args.max_depth) < 0 or args.max_members < 1:
        err = "--timeout, --max-output, --max-input, --max-depth and --chunk take 0 or more, --max-members 1 or more"
    elif os.path.exists(args.output) and not os.path.isdir(args.output):
        err = f"{args.output} is not a folder"
    elif args.bag and os.path.lexists(args.bag):
        err = f"{args.bag} already exists: a bag is written into a new folder"
    if err is None and args.fields:
        from . import _jwfilter
        try:
            _jwfilter.convert(b"", "", "CP437", fmt.name, 0, False, fields=args.fields)
        except _jwfilter.SetupError as e:
            err = str(e)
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
        return write_inventory(args.inputs, args.output, args.encoding, args.salvage)
    args.match = Selector(args.include or [])
    args.progress = not args.quiet and sys.stderr.isatty()
    batch = Batch(args, fmt)
    if os.path.isdir(args.output):
        remove_temps(args.output)  # what a stopped run left, before this one makes its own
    try:
        docs = plan(args.inputs, args.output, fmt.extension, args.match, args.keep_extension, batch.limits,
                    batch.spool)
    except UsageError as e:
        batch.cleanup()
        print(_names.display(f"jwfilter.batch: {e}"), file=sys.stderr)
        return EXIT_USAGE
    except BaseException:
        batch.cleanup()
        raise
    batch.archives = archives_of(docs)

    if not args.verbose:
        _quiet_dask()
    try:
        status = _run(args, batch, docs)
        if args.bag:
            status = max(status, _write_bag(args, batch, docs))
        return status
    except DiskFull as e:
        _quiet_dask()
        print(_names.display(f"{chr(10) if sys.stderr.isatty() else ''}jwfilter.batch: {args.output}: "
                             f"{e.strerror or 'the disk is full'}; stopped (the manifest holds every document "
                             "done, the next run resumes)"), file=sys.stderr, flush=True)
        return EXIT_FAILED
    except KeyboardInterrupt:
        # One line, and the end a shell expects of a command stopped by Ctrl-C: by the signal.
        print(("\n" if sys.stderr.isatty() else "") + "jwfilter.batch: stopped; the next run resumes",
              file=sys.stderr, flush=True)
        _quiet_dask()
        batch.cleanup()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 128 + signal.SIGINT
    finally:
        # Once the workers are gone, so that no converter writes a temporary output after this.
        batch.cleanup()


INVENTORY = "inventory"


def _replace(path: str, data: bytes) -> None:
    """Writes path whole through a temporary file beside it (the batch's own files in OUT)."""
    from ._worker import temp_name
    tmp = temp_name(path)
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _inventory(inputs: List[str], encoding: str, salvage: bool = False) -> Dict[str, bytes]:
    """The inventory of the inputs by file name: inventory.json and inventory.csv."""
    from . import _jwfilter
    raw = [os.fsencode(p) for p in inputs]
    return {f"{INVENTORY}.{fmt}": _jwfilter.inventory(raw, encoding.upper(), fmt, salvage).encode()
            for fmt in ("json", "csv")}


def write_inventory(inputs: List[str], out: str, encoding: str, salvage: bool = False) -> int:
    """OUT/inventory.json and OUT/inventory.csv for the inputs; the exit status."""
    for p in inputs:
        if not os.path.exists(p):
            print(_names.display(f"jwfilter.batch: {p}: no such file or folder"), file=sys.stderr)
            return EXIT_USAGE
    os.makedirs(out, exist_ok=True)
    for name, text in _inventory(inputs, encoding, salvage).items():
        _replace(os.path.join(out, name), text)
    return EXIT_OK


def _write_bag(args, batch: Batch, docs: List[Doc]) -> int:
    """The run's bag (--bag); the exit status of writing it."""
    from . import __version__
    from ._bag import write_bag
    try:
        write_bag(args.bag, docs, batch.entries.values(), args.output, batch.manifest_path,
                  _inventory(args.inputs, args.encoding, args.salvage), f"jwfilter.batch {__version__}")
    except OSError as e:
        print(_names.display(f"jwfilter.batch: cannot write the bag {args.bag}: {e.strerror or e}"), file=sys.stderr)
        return EXIT_FAILED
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
        try:
            with cluster, Client(cluster) as client:
                return batch.run(client, args.jobs, docs)
        finally:
            # The folders of the LibreOffices the converters kept, which ended with them.
            from ._office import remove_stale
            remove_stale()


if __name__ == "__main__":
    sys.exit(main())
