"""The batch's inputs: the documents found in the files, folders and archives
given to jwfilter.batch, each with its place under OUT, in a stable order."""
from __future__ import annotations

import fnmatch
import os
import stat
import tarfile
import time
import zipfile
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional

from ._manifest import MANIFEST

ARCHIVE_SUFFIXES = (".zip", ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz")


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

