"""The run of a batch (python3 -m jwfilter.batch): the Batch that plans the documents into
chunks, hands them to the Dask workers, places each output, writes the manifest line of
every file found and shows the progress; its exit statuses. batch.py parses the command
line and drives it.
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
