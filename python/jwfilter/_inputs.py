"""The batch's inputs: the documents found in the files, folders and archives
given to jwfilter.batch, each with its place under OUT, in a stable order."""
from __future__ import annotations

import fnmatch
import os
import stat
import tarfile
import time
import zipfile
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional

from ._manifest import MANIFEST

ARCHIVE_SUFFIXES = (".zip", ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz")


class UsageError(Exception):
    pass


#: What the manifest says of a file that is not converted, for each kind of file.
NOT_A_DOCUMENT = "not-a-document"   # a file that does not begin like a document
EMPTY = "empty"                     # a file of no bytes
LEFT_OUT = "left-out"               # a file --include does not name
UNREADABLE = "unreadable"           # a file (or folder) that cannot be read
#: The kinds that are no document's failure: the batch accounts for them and goes on.
OTHER_FILES = (NOT_A_DOCUMENT, EMPTY, LEFT_OUT)

#: Names under OUT that no output takes.
RESERVED = (MANIFEST, "inventory.json", "inventory.csv")


@dataclass
class Doc:
    key: str                     # the input as the run knows it: its absolute path, or ARCHIVE!MEMBER
    rel: str                     # the same relative to root (the manifest's "input")
    root: str                    # the folder given (or the folder of a file given), absolute
    out_rel: Optional[str]       # the output, relative to OUT; None for a file that is not converted
    size: int                    # input size in bytes
    mtime: float                 # input modification time (seconds)
    path: Optional[str] = None   # a file read by the workers
    archive: Optional[str] = None  # or a member of this archive, read here
    member: Optional[str] = None
    failure: Optional[str] = None  # set when the document cannot be converted at all
    kind: Optional[str] = None   # for a file that is not converted: one of OTHER_FILES or UNREADABLE
    what: Optional[str] = None   # what the file is, as libmagic describes it (files not converted)
    clash: List[str] = field(default_factory=list)  # the other inputs whose output had the same name
    wanted: Optional[str] = None  # the output's name before a clash gave it another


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


def _output_name(rel: str, ext: str, keep_extension: bool = False) -> str:
    """The output for the input rel: its extension replaced by ext, or with keep_extension kept
    before it (LETTER.JW -> LETTER.JW.docx)."""
    root, old = os.path.splitext(rel)
    return (root if old and not keep_extension else rel) + ext


_magic = None


def describe(path: Optional[str] = None, data: Optional[bytes] = None) -> Optional[str]:
    """What a file is, in libmagic's words ("ASCII text", "Zip archive data, ..."); None without libmagic."""
    global _magic
    try:
        if _magic is None:
            import magic
            _magic = magic.Magic()
        return _magic.from_file(path) if path is not None else _magic.from_buffer(data or b"")
    except Exception:  # noqa: BLE001 -- no libmagic, or one that cannot tell: the file is listed all the same
        return None


class Selector:
    """Which files found in folders and archives are documents: those whose name matches one of
    the --include patterns, or without patterns those whose first bytes can begin a document."""

    HEAD = 64  # bytes read to tell

    def __init__(self, patterns: List[str]):
        self.patterns = [g.lower() for g in patterns]

    def kind(self, name: str, size: int, head) -> Optional[str]:
        """None for a document to convert, else why the file is not converted (OTHER_FILES)."""
        if self.patterns and not any(fnmatch.fnmatchcase(name.lower(), g) for g in self.patterns):
            return LEFT_OUT
        if size == 0:
            return EMPTY
        if self.patterns:
            return None
        from . import _jwfilter
        try:
            return None if _jwfilter.looks_like_document(head()) else NOT_A_DOCUMENT
        except OSError:
            return None  # unreadable: reported as a failure of its own


def _read_head(path: str) -> bytes:
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
    try:
        return os.read(fd, Selector.HEAD)
    finally:
        os.close(fd)


def _member_doc(apath: str, root: str, rel_archive: str, rel_stem: str, name: str, size: int, mtime: float,
                kind: Optional[str], read_head, ext: str, keep: bool) -> Doc:
    safe = _safe_member(name)
    d = Doc(f"{apath}!{name}", f"{rel_archive}!{name}", root,
            None if kind else _output_name(os.path.join(rel_stem, safe or "member"), ext, keep), size, mtime,
            archive=apath, member=name, kind=kind)
    if kind:
        d.what = describe(data=read_head()) if kind == NOT_A_DOCUMENT else None
    elif safe is None:
        d.failure = "the member has no usable name"
    return d


def _archive_docs(path: str, root: str, rel: str, rel_stem: str, match: Selector, ext: str,
                  keep: bool) -> Iterator[Doc]:
    apath = os.path.abspath(path)
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if info.is_dir():
                    continue
                head = lambda: z.open(info).read(1024)  # noqa: E731
                kind = match.kind(os.path.basename(info.filename), info.file_size, head)
                mtime = time.mktime(info.date_time + (0, 0, -1)) if info.date_time[0] >= 1980 else 0.0
                yield _member_doc(apath, root, rel, rel_stem, info.filename, info.file_size, mtime, kind, head, ext, keep)
        return
    with tarfile.open(path) as t:
        for info in t:
            if not info.isfile():
                continue
            head = lambda: t.extractfile(info).read(1024)  # noqa: E731
            kind = match.kind(os.path.basename(info.name), info.size, head)
            yield _member_doc(apath, root, rel, rel_stem, info.name, info.size, float(info.mtime), kind, head, ext, keep)


def plan(inputs: List[str], out: str, ext: str, match: Selector, keep_extension: bool = False) -> List[Doc]:
    """Every file of the inputs, each document with its output, in a stable order. Files named as
    inputs are all taken as documents; files found in folders and archives as match decides, the
    others listed with their kind. Inputs are str or bytes paths."""
    docs: List[Doc] = []
    out_abs = os.path.abspath(out)

    def add_file(path: str, root: str, rel: str, walked: bool, st) -> None:
        stem = _archive_stem(os.path.basename(path))
        if stem is not None and (zipfile.is_zipfile(path) or tarfile.is_tarfile(path)):
            try:
                docs.extend(_archive_docs(path, root, rel, os.path.join(os.path.dirname(rel), stem), match, ext,
                                          keep_extension))
            except (OSError, zipfile.BadZipFile, tarfile.TarError) as e:
                docs.append(Doc(path, rel, root, None, st.st_size, st.st_mtime, path=path, kind=UNREADABLE,
                                failure=f"cannot read the archive: {e}"))
            return
        kind = match.kind(os.path.basename(path), st.st_size, lambda: _read_head(path)) if walked else None
        d = Doc(path, rel, root, None if kind else _output_name(rel, ext, keep_extension), st.st_size,
                st.st_mtime, path=path, kind=kind)
        if kind == NOT_A_DOCUMENT or kind == LEFT_OUT and st.st_size:
            d.what = describe(path)
        docs.append(d)

    def unreadable(path: str, root: str, rel: str, reason: str) -> None:
        docs.append(Doc(path, rel, root, None, 0, 0.0, path=path, kind=UNREADABLE, failure=reason))

    for given in inputs:
        given = os.fsdecode(given)
        if os.path.isdir(given):
            base = os.path.abspath(given)

            def walk(folder: str, rel: str) -> None:
                # The folder's files in name order, then its folders (links to folders are not
                # followed, nor is OUT walked), each entry's status read once.
                try:
                    entries = sorted(os.scandir(folder), key=lambda e: e.name)
                except OSError as e:
                    unreadable(folder, base, rel or ".", f"cannot read the folder: {e.strerror or e}")
                    return
                folders = []
                for e in entries:
                    erel = os.path.join(rel, e.name) if rel else e.name
                    try:
                        if e.is_dir():
                            if e.is_symlink():
                                unreadable(e.path, base, erel, "a link to a folder, not followed")
                            elif e.path != out_abs:
                                folders.append(e)
                            continue
                        st = e.stat()
                    except OSError as err:
                        unreadable(e.path, base, erel, f"cannot read: {err.strerror or err}")
                        continue
                    if stat.S_ISREG(st.st_mode):
                        add_file(e.path, base, erel, True, st)
                    else:
                        unreadable(e.path, base, erel, "not a regular file")
                for e in folders:
                    walk(e.path, os.path.join(rel, e.name) if rel else e.name)

            walk(base, "")
        elif os.path.isfile(given):
            path = os.path.abspath(given)
            add_file(path, os.path.dirname(path), os.path.basename(path), False, os.stat(path))
        elif os.path.exists(given):
            raise UsageError(f"{given}: not a file or folder")
        else:
            raise UsageError(f"{given}: no such file or folder")
    _name_outputs(docs, ext)
    return docs


def _name_outputs(docs: List[Doc], ext: str) -> None:
    """Gives documents whose outputs would share a name (ASCII letters without regard to case, as on
    the file systems of Windows and macOS, and as jwconvert does) names of their own: each of them keeps its input's extension
    (LETTER.JW.docx beside LETTER.BAK.docx), and a name taken all the same gets ~2, ~3, ... before
    the output's extension, in input order. The same inputs always get the same names."""
    live = [d for d in docs if d.out_rel is not None and not d.failure]
    groups: Dict[str, List[Doc]] = {}
    for d in live:
        groups.setdefault(_fold(d.out_rel), []).append(d)
    for group in groups.values():
        if len(group) > 1:
            for d in group:
                d.clash = [o.rel for o in group if o is not d]
                d.wanted = d.out_rel
                d.out_rel = _kept_name(d, ext)
    taken = {_fold(r) for r in RESERVED}
    for d in live:
        name, n = d.out_rel, 1
        root = d.out_rel[: -len(ext)] if ext and d.out_rel.endswith(ext) else d.out_rel
        while _fold(name) in taken:
            n += 1
            name = f"{root}~{n}{ext}"
        if name != d.out_rel:
            d.wanted = d.wanted or d.out_rel
            d.out_rel = name
        taken.add(_fold(name))


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _fold(name: str) -> str:
    return name.translate(_ASCII_LOWER)


def _kept_name(d: Doc, ext: str) -> str:
    """d's output named with its input's extension kept."""
    if d.member is None:
        return _output_name(d.rel, ext, True)
    stem_dir = os.path.dirname(d.out_rel)
    return os.path.join(stem_dir, os.path.basename(_safe_member(d.member) or "member") + ext)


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

