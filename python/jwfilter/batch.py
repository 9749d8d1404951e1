"""Batch conversion on a Dask cluster, from one machine to many.

    python3 -m jwfilter.batch IN... -o OUT -t FORMAT [-j N] [--scheduler ADDRESS]

Inputs are documents, folders (walked recursively; their tree is kept under
OUT) and zip and tar archives (read in place; their members go under
OUT/ARCHIVE-NAME/). Without --scheduler the batch starts a cluster of N worker
processes on this machine (loopback only); with an address it uses a running
Dask cluster (docs/batch.md).

Every document gets one line in OUT/manifest.jsonl: input, output, status,
reason, input and output sizes, SHA-256 of both, seconds. A second run skips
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
import fnmatch
import hashlib
import json
import logging
import os
import pickle
import stat
import sys
import tarfile
import time
import zipfile
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Tuple

from . import formats as _formats
from ._worker import CONVERTED, READ_IN_PART, TEMP_MARK, WRITTEN, convert_chunk

MANIFEST = "manifest.jsonl"
ARCHIVE_SUFFIXES = (".zip", ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz")
#: Statuses whose outcome belongs to the document, so that a second run need not try again.
FINAL = {CONVERTED, READ_IN_PART, "not-readable", "failed", "too-large", "timed-out", "crashed"}
EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2


class UsageError(Exception):
    pass


@dataclass
class Doc:
    key: str                     # the input as the manifest names it: a path, or ARCHIVE!MEMBER
    out_rel: str                 # the output, relative to OUT
    size: int                    # input size in bytes
    mtime: float                 # input modification time (seconds)
    path: Optional[str] = None   # a file read by the workers
    archive: Optional[str] = None  # or a member of this archive, read here
    member: Optional[str] = None
    failure: Optional[str] = None  # set when the document cannot be converted at all


# ------------------------------------------------------------------ inputs

def _archive_stem(name: str) -> Optional[str]:
    low = name.lower()
    for s in ARCHIVE_SUFFIXES:
        if low.endswith(s) and len(name) > len(s):
            return name[: -len(s)]
    return None


def _safe_member(name: str) -> Optional[str]:
    """The member's path with no way out of its folder, or None when nothing is left."""
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".", "..")]
    return "/".join(parts) or None


def _output_name(rel: str, ext: str) -> str:
    root, old = os.path.splitext(rel)
    return (root if old else rel) + ext


class Selector:
    """Which files found in folders and archives are documents: those whose name matches one of
    the --include patterns, or without patterns those whose first bytes can begin a document."""

    HEAD = 64  # bytes read to tell

    def __init__(self, patterns: List[str]):
        self.patterns = [g.lower() for g in patterns]
        self.left_out = 0

    def take(self, name: str, head) -> bool:
        if self.patterns:
            ok = any(fnmatch.fnmatchcase(name.lower(), g) for g in self.patterns)
        else:
            from . import _jwfilter
            try:
                ok = _jwfilter.looks_like_document(head())
            except OSError:
                ok = True  # unreadable: reported as a failure of its own
        if not ok:
            self.left_out += 1
        return ok


def _read_head(path: str) -> bytes:
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
    try:
        return os.read(fd, Selector.HEAD)
    finally:
        os.close(fd)


def _archive_docs(path: str, rel_stem: str, ext: str, match: Selector) -> Iterator[Doc]:
    apath = os.path.abspath(path)
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if info.is_dir() or not match.take(os.path.basename(info.filename),
                                                   lambda: z.open(info).read(Selector.HEAD)):
                    continue
                safe = _safe_member(info.filename)
                mtime = time.mktime(info.date_time + (0, 0, -1)) if info.date_time[0] >= 1980 else 0.0
                d = Doc(f"{apath}!{info.filename}", _output_name(os.path.join(rel_stem, safe or "member"), ext),
                        info.file_size, mtime, archive=apath, member=info.filename)
                if safe is None:
                    d.failure = "the member has no usable name"
                yield d
        return
    with tarfile.open(path) as t:
        for info in t:
            if not info.isfile() or not match.take(os.path.basename(info.name),
                                                   lambda: t.extractfile(info).read(Selector.HEAD)):
                continue
            safe = _safe_member(info.name)
            d = Doc(f"{apath}!{info.name}", _output_name(os.path.join(rel_stem, safe or "member"), ext),
                    info.size, float(info.mtime), archive=apath, member=info.name)
            if safe is None:
                d.failure = "the member has no usable name"
            yield d


def plan(inputs: List[str], out: str, ext: str, match: Selector) -> List[Doc]:
    """Every document of the inputs with its output, in a stable order. Files named as inputs are
    all taken; files found in folders and archives as match decides."""
    docs: List[Doc] = []
    out_abs = os.path.abspath(out)

    def add_file(path: str, rel: str, walked: bool, st=None):
        st = st or os.stat(path)
        stem = _archive_stem(os.path.basename(path))
        if stem is not None and (zipfile.is_zipfile(path) or tarfile.is_tarfile(path)):
            try:
                docs.extend(_archive_docs(path, os.path.join(os.path.dirname(rel), stem), ext, match))
            except (OSError, zipfile.BadZipFile, tarfile.TarError) as e:
                docs.append(Doc(os.path.abspath(path), rel, st.st_size, st.st_mtime, path=os.path.abspath(path),
                                failure=f"cannot read the archive: {e}"))
            return
        if walked and not match.take(os.path.basename(path), lambda: _read_head(path)):
            return
        path = path if walked else os.path.abspath(path)  # a walked folder's paths are absolute already
        docs.append(Doc(path, _output_name(rel, ext), st.st_size, st.st_mtime, path=path))

    for given in inputs:
        if os.path.isdir(given):
            base = os.path.abspath(given)

            def walk(folder: str, rel: str) -> None:
                # The folder's files in name order, then its folders (links to folders are not
                # followed, nor is OUT walked), each entry's status read once.
                try:
                    entries = sorted(os.scandir(folder), key=lambda e: e.name)
                except OSError:
                    return
                folders = []
                for e in entries:
                    try:
                        if e.is_dir():
                            if not e.is_symlink() and e.path != out_abs:
                                folders.append(e)
                            continue
                        st = e.stat()
                    except OSError:
                        continue
                    if stat.S_ISREG(st.st_mode):
                        add_file(e.path, os.path.join(rel, e.name) if rel else e.name, True, st)
                for e in folders:
                    walk(e.path, os.path.join(rel, e.name) if rel else e.name)

            walk(base, "")
        elif os.path.isfile(given):
            add_file(given, os.path.basename(given), False)
        elif os.path.exists(given):
            raise UsageError(f"{given}: not a file or folder")
        else:
            raise UsageError(f"{given}: no such file or folder")
    taken: Dict[str, str] = {}
    for d in docs:
        if d.failure:
            continue
        if d.out_rel == MANIFEST:
            d.failure = f"its output would be the manifest {MANIFEST}"
        elif d.out_rel in taken:
            d.failure = f"{os.path.join(out, d.out_rel)} is also the output of {taken[d.out_rel]}"
        else:
            taken[d.out_rel] = d.key
    return docs


# ---------------------------------------------------------------- manifest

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
                    entries[e["input"]] = e
                    lines += 1
    except FileNotFoundError:
        pass
    return entries, lines


def _sha256_file(path: str) -> Optional[str]:
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError:
        return None
    return h.hexdigest()


def is_done(d: Doc, e: Optional[dict], out: str, fmt: str, encoding: str, retry_failed: bool) -> bool:
    """Whether the manifest's entry shows d done, for the same format and code page, and unchanged."""
    if not e or e.get("format") != fmt or e.get("encoding") != encoding or e.get("status") not in FINAL:
        return False
    if e["status"] != CONVERTED and retry_failed:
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
            if os.path.getsize(os.path.join(out, e["output"])) != e.get("output_size"):
                return False
        except OSError:
            return False
    return True


# ---------------------------------------------------------------- progress

class Progress:
    """Counts, a progress bar with the rate on a terminal, and the failures as they come."""

    def __init__(self, total: int, skipped: int, bar: bool, left_out: int = 0):
        self.total, self.skipped, self.bar, self.left_out = total, skipped, bar, left_out
        self.converted = self.in_part = self.failed = 0
        self.start = time.monotonic()
        self.drawn = False
        self.last_draw = 0.0

    @property
    def done(self) -> int:
        return self.converted + self.in_part + self.failed

    def failure(self, key: str, reason: str) -> None:
        self._clear()
        print(f"jwfilter.batch: {key}: {reason}", file=sys.stderr, flush=True)
        self.draw(force=True)

    def _clear(self) -> None:
        if self.drawn:
            sys.stderr.write("\r\033[K")
            self.drawn = False

    def rate(self) -> float:
        t = time.monotonic() - self.start
        return self.done / t if t > 0 else 0.0

    def draw(self, force: bool = False) -> None:
        if not self.bar:
            return
        now = time.monotonic()
        if not force and now - self.last_draw < 0.1 and self.done < self.total:
            return
        self.last_draw = now
        width = 30
        filled = self.done * width // self.total if self.total else width
        rate = self.rate()
        left = (self.total - self.done) / rate if rate > 0 else 0
        text = f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}"
        if self.failed:
            text += f", {self.failed} failed"
        text += f", {rate:.0f} documents/s"
        if self.done < self.total and rate > 0:
            text += f", {left:.0f} s left"
        sys.stderr.write(text + "\033[K")
        sys.stderr.flush()
        self.drawn = True

    def finish(self, manifest: str) -> None:
        self._clear()
        t = time.monotonic() - self.start
        parts = [f"{self.converted} converted"]
        if self.in_part:
            parts.append(f"{self.in_part} read in part")
        parts.append(f"{self.failed} failed")
        if self.skipped:
            parts.append(f"{self.skipped} done before")
        if self.left_out:
            parts.append(f"{self.left_out} other files left out")
        rate = f", {self.done / t:.1f} documents/s" if self.done and t > 0 else ""
        print(f"jwfilter.batch: {self.total + self.skipped} documents: {', '.join(parts)} in {t:.1f} s{rate}; "
              f"manifest {manifest}", file=sys.stderr, flush=True)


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


class _Archives:
    """Open archives, so that members are read without opening each archive again."""

    def __init__(self):
        self.open: Dict[str, object] = {}

    def read(self, archive: str, member: str) -> bytes:
        a = self.open.get(archive)
        if a is None:
            a = zipfile.ZipFile(archive) if zipfile.is_zipfile(archive) else tarfile.open(archive)
            self.open[archive] = a
        if isinstance(a, zipfile.ZipFile):
            return a.read(member)
        f = a.extractfile(member)
        if f is None:
            raise OSError(f"{member} is not a file")
        return f.read()

    def close(self) -> None:
        for a in self.open.values():
            a.close()
        self.open.clear()


class Batch:
    def __init__(self, args, fmt):
        self.args = args
        self.fmt = fmt
        self.out = args.output
        self.manifest_path = os.path.join(self.out, MANIFEST)
        self.settings = {"format": fmt.name, "encoding": args.encoding.upper(), "timeout": args.timeout,
                         "max_output": args.max_output << 20, "transfer": args.transfer}
        self.entries: Dict[str, dict] = {}
        self.repeated = False
        self.manifest = None
        self.archives = _Archives()

    # -- records
    def _line(self, d: Doc, r: dict, flush: bool = True) -> None:
        e = {"input": d.key, "output": d.out_rel if r["status"] in WRITTEN else None, "status": r["status"],
             "reason": r.get("reason"), "input_size": r.get("input_size", d.size),
             "output_size": r.get("output_size"), "input_sha256": r.get("input_sha256"),
             "output_sha256": r.get("output_sha256"), "seconds": r.get("seconds", 0.0),
             "input_mtime": d.mtime, "format": self.settings["format"], "encoding": self.settings["encoding"]}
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
            else:
                if r["status"] == READ_IN_PART:
                    self.progress.in_part += 1
                else:
                    self.progress.failed += 1
                self.progress.failure(d.key, r.get("reason") or r["status"])
        self.progress.draw()

    def _ours(self, dest: str, d: Doc, prior: Optional[dict]) -> bool:
        """Whether dest is the output an earlier run placed for d, unchanged since (so it may be replaced)."""
        if not prior or prior.get("status") not in WRITTEN or prior.get("output") != d.out_rel:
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
        t = {"key": d.key, "title": os.path.basename(d.member or d.path or d.key),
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
                       self.args.retry_failed):
                skipped += 1
            else:
                todo.append(d)
        self.progress = Progress(len(todo), skipped, self.args.progress, self.args.match.left_out)
        self.manifest = open(self.manifest_path, "a", encoding="utf-8")
        try:
            ready = [d for d in todo if d.failure is None]
            for d in todo:
                if d.failure is not None:
                    self.record(d, {"status": "failed", "reason": d.failure})
            self.progress.draw(force=True)
            self._dispatch(client, workers, ready, as_completed)
        finally:
            self.archives.close()
            self.manifest.close()
            _remove_temps(self.out)
        self._compact()
        self.progress.finish(self.manifest_path)
        failed = any(self.entries.get(k, {}).get("status") != CONVERTED for k in keys)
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
    p.add_argument("-e", "--encoding", default="CP437", help="DOS code page of the documents (default CP437)")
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
    p.add_argument("--chunk", type=int, default=0, metavar="N",
                   help="documents per task (default: 64, down to 32 towards the end of the batch; docs/batch.md)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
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
            _jwfilter.convert(b"", "", args.encoding.upper(), fmt.name, 0, False)
        except _jwfilter.SetupError as e:
            err = str(e)
    if err:
        print(f"jwfilter.batch: {err}", file=sys.stderr)
        return EXIT_USAGE
    args.match = Selector(args.include or [])
    args.progress = not args.quiet and sys.stderr.isatty()
    batch = Batch(args, fmt)
    try:
        docs = plan(args.inputs, args.output, fmt.extension, args.match)
    except UsageError as e:
        print(f"jwfilter.batch: {e}", file=sys.stderr)
        return EXIT_USAGE

    from distributed import Client, LocalCluster
    try:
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
        # included; one document at a time per process, as jwconvert -j.
        with LocalCluster(n_workers=args.jobs, processes=True, threads_per_worker=1, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                          silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            return batch.run(client, args.jobs, docs)
    except KeyboardInterrupt:
        print("\njwfilter.batch: stopped; the next run resumes from the manifest", file=sys.stderr)
        return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
