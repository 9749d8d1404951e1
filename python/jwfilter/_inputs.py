"""The batch's inputs: every file found in the files, folders, archives and disk
images given to jwfilter.batch, each document with its place under OUT, in a
stable order.

Files named on the command line are all taken as documents (or read as the
archive or image they are); files found in folders, archives and images as the
Selector decides, the others listed with their kind. Links in folders are not
followed unless --follow-links. An archive or image is told by its content and
read in place (_archives.py): its members are named ARCHIVE/MEMBER
(box.zip/DISK1/LETTER.JW) and their outputs go to OUT/ARCHIVE/ with their
folders; the later members of a name the archive holds twice are NAME;2,
NAME;3 ... Every output is checked to lie under OUT.
"""
from __future__ import annotations

import fnmatch
import os
import stat
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from ._archives import (SNIFF, Archive, ArchiveFailure, Limits, Spool, TooLarge, archive_reason, container_kind,
                        read_head, safe_member, under, unpack_7zip, versioned)
from ._manifest import MANIFEST


class UsageError(Exception):
    pass


#: What the manifest says of a file that is not converted, for each kind of file.
NOT_A_DOCUMENT = "not-a-document"   # a file that does not begin like a document
EMPTY = "empty"                     # a file of no bytes
LEFT_OUT = "left-out"               # a file --include does not name
LINK = "link"                       # a symbolic link, not followed
UNREADABLE = "unreadable"           # a file (or folder) that cannot be read
#: The kinds that are no document's failure: the batch accounts for them and goes on.
OTHER_FILES = (NOT_A_DOCUMENT, EMPTY, LEFT_OUT, LINK)

#: Names under OUT that no output takes.
RESERVED = (MANIFEST, "inventory.json", "inventory.csv")


@dataclass
class Doc:
    key: str                     # the input as the run knows it: root joined with rel
    rel: str                     # the same relative to root (the manifest's "input"); ARCHIVE/MEMBER for a member
    root: str                    # the folder given (or the folder of a file given), absolute
    out_rel: Optional[str]       # the output, relative to OUT; None for a file that is not converted
    size: int                    # input size in bytes (as an archive's header says, for a member)
    mtime: float                 # input modification time (seconds)
    path: Optional[str] = None   # a file read by the workers
    archive: Optional[Archive] = None  # or a member of this archive, read here
    member: Optional[str] = None  # the member's name (NAME;n for the n-th of a name)
    index: int = -1              # its position in the archive
    failure: Optional[str] = None  # set when the document cannot be converted at all
    status: str = "failed"       # the status of that failure
    kind: Optional[str] = None   # for a file that is not converted: one of OTHER_FILES or UNREADABLE
    what: Optional[str] = None   # what the file is, as libmagic describes it (files not converted)
    clash: List[str] = field(default_factory=list)  # the other inputs whose output had the same name
    wanted: Optional[str] = None  # the output's name before a clash gave it another
    note: Optional[str] = None   # said of a document converted all the same (a name the archive holds twice)
    nofollow: bool = False       # the workers refuse path if it has become a link
    spooled: Optional[str] = None  # the file under OUT that holds a member while it converts
    origin: Optional[Tuple[str, str]] = None  # (path, rel) of the file on disk it is or comes from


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
            return None if _jwfilter.looks_like_document(head()[: self.HEAD]) else NOT_A_DOCUMENT
        except OSError:
            return None  # unreadable: reported as a failure of its own


def _looks_like_document(head: bytes) -> bool:
    from . import _jwfilter
    return _jwfilter.looks_like_document(head[: Selector.HEAD])


class _Planner:
    def __init__(self, out: str, ext: str, match: Selector, keep: bool, limits: Limits, spool: Spool):
        self.out, self.ext, self.match, self.keep, self.limits, self.spool = out, ext, match, keep, limits, spool
        self.out_abs = os.path.abspath(out)
        self.docs: List[Doc] = []
        self.origin: Optional[Tuple[str, str]] = None  # the file on disk being read, archive or not

    def _too_large(self, size: int) -> str:
        return f"{size} bytes, more than --max-input ({self.limits.max_input >> 20} MiB)"

    def _doc(self, root: str, rel: str, st_size: int, mtime: float, **kw) -> Doc:
        return Doc(os.path.join(root, rel), rel, root, kw.pop("out_rel", None), st_size, mtime, origin=self.origin,
                   **kw)

    def unreadable(self, path: str, root: str, rel: str, reason: str) -> None:
        self.docs.append(self._doc(root, rel, 0, 0.0, path=path, kind=UNREADABLE, failure=reason))

    # -- files and folders
    def file(self, path: str, root: str, rel: str, st, named: bool, follow: bool = True, depth: int = 1) -> None:
        """A file: a document, an archive or image (depth: within how many others), or another file."""
        if depth == 1:
            self.origin = (path, rel)
        try:
            head = read_head(path, SNIFF, follow)
        except OSError as e:
            self.unreadable(path, root, rel, f"cannot read: {e.strerror or e}")
            return
        ckind = container_kind(head)
        # An archive or image first: a partition table's first bytes can pass for a document's
        # header. One that cannot be read as either is reported as the archive it seemed.
        if ckind is not None and self.container(ckind, path, root, rel, st, depth, quiet=_looks_like_document(head)):
            return
        kind = None if named else self.match.kind(os.path.basename(path), st.st_size, lambda: head)
        d = self._doc(root, rel, st.st_size, st.st_mtime, path=path, kind=kind, nofollow=not follow,
                      out_rel=None if kind else _output_name(rel, self.ext, self.keep))
        if kind == NOT_A_DOCUMENT or kind == LEFT_OUT and st.st_size:
            d.what = describe(path)
        if kind is None and self.limits.max_input and st.st_size > self.limits.max_input:
            d.failure, d.status = self._too_large(st.st_size), "too-large"
        self.docs.append(d)

    def folder(self, base: str) -> None:
        seen = set()
        follow = self.limits.follow_links

        def walk(folder: str, rel: str) -> None:
            # The folder's files in name order, then its folders (links followed only when asked,
            # each folder once; OUT is not walked), each entry's status read once.
            try:
                entries = sorted(os.scandir(folder), key=lambda e: e.name)
                here = os.stat(folder)
            except OSError as e:
                self.unreadable(folder, base, rel or ".", f"cannot read the folder: {e.strerror or e}")
                return
            if (here.st_dev, here.st_ino) in seen:
                return
            seen.add((here.st_dev, here.st_ino))
            folders = []
            for e in entries:
                erel = os.path.join(rel, e.name) if rel else e.name
                try:
                    if e.is_symlink() and not follow:
                        st = e.stat(follow_symlinks=False)
                        self.docs.append(self._doc(base, erel, st.st_size, st.st_mtime, path=e.path, kind=LINK,
                                                   what=f"a symbolic link to {os.readlink(e.path)}"))
                        continue
                    if e.is_dir():
                        if os.path.abspath(e.path) != self.out_abs:
                            folders.append(e)
                        continue
                    st = e.stat()
                except OSError as err:
                    self.unreadable(e.path, base, erel, f"cannot read: {err.strerror or err}")
                    continue
                if stat.S_ISREG(st.st_mode):
                    self.file(e.path, base, erel, st, False, follow)
                else:
                    self.unreadable(e.path, base, erel, "not a regular file")
            for e in folders:
                walk(e.path, os.path.join(rel, e.name) if rel else e.name)

        walk(base, "")

    # -- archives and images
    def container(self, ckind: str, path: str, root: str, rel: str, st, depth: int, quiet: bool = False) -> bool:
        """Reads an archive or image into its members; False when it cannot be read and quiet."""
        if depth > self.limits.max_depth:
            self.docs.append(self._doc(root, rel, st.st_size, st.st_mtime, path=path, kind=UNREADABLE,
                                       failure=f"an archive within {depth - 1} others, more than --max-depth "
                                               f"({self.limits.max_depth})"))
            return True
        before = len(self.docs)
        try:
            if ckind == "libarchive":
                self._libarchive(path, root, rel, depth)
            else:
                self._unpacked(unpack_7zip(path, self.spool, self.limits), root, rel, depth)
        except TooLarge as e:
            del self.docs[before:]
            self.docs.append(self._doc(root, rel, st.st_size, st.st_mtime, path=path, kind=UNREADABLE,
                                       failure=str(e), status="too-large"))
        except (OSError, ArchiveFailure) as e:
            del self.docs[before:]
            if quiet:
                return False
            self.docs.append(self._doc(root, rel, st.st_size, st.st_mtime, path=path, kind=UNREADABLE,
                                       failure=f"cannot read the archive: {getattr(e, 'strerror', None) or e}"))
        return True

    def _libarchive(self, path: str, root: str, rel: str, depth: int) -> None:
        import libarchive
        archive = Archive(path, os.path.join(root, rel))
        names: Dict[str, int] = {}
        try:
            for index, entry in archive.members():
                if index >= self.limits.max_members:
                    raise ArchiveFailure(f"it holds more than --max-members ({self.limits.max_members}) members")
                if entry.isdir:
                    continue
                name = entry.pathname
                if isinstance(name, bytes):
                    name = os.fsdecode(name)
                n = names[name] = names.get(name, 0) + 1
                shown = name if n == 1 else versioned(name, n)
                safe = safe_member(shown)
                mrel = f"{rel}/{shown}"
                out_base = f"{rel}/{safe or 'member'}"
                size, mtime = entry.size or 0, float(entry.mtime or 0)
                if not entry.isreg or entry.islnk:  # links, devices, FIFOs: nothing to read
                    link = entry.issym or entry.islnk
                    self.docs.append(self._doc(root, mrel, 0, mtime, kind=LINK if link else NOT_A_DOCUMENT,
                                               what=f"a link in the archive to {entry.linkpath}" if link
                                               else "a device or FIFO in the archive"))
                    continue
                blocks = entry.get_blocks(1 << 16)
                head = b""
                try:
                    for b in blocks:
                        head += b
                        if len(head) >= SNIFF:
                            break
                except libarchive.ArchiveError as e:  # an encrypted or damaged member
                    self.docs.append(self._doc(root, mrel, size, mtime, out_rel=_output_name(out_base, self.ext),
                                               failure=f"cannot read the member: {archive_reason(e)}"))
                    continue
                document = _looks_like_document(head)
                ckind = container_kind(head) if safe is not None else None
                if ckind is not None and self._inner(ckind, head, blocks, root, mrel, size, mtime, depth, document):
                    continue
                kind = self.match.kind(os.path.basename(name), size, lambda: head)
                d = self._doc(root, mrel, size, mtime, archive=archive, member=shown, index=index, kind=kind,
                              out_rel=None if kind else _output_name(out_base, self.ext, self.keep))
                if kind == NOT_A_DOCUMENT or kind == LEFT_OUT and size:
                    d.what = describe(data=head)
                elif kind is None and safe is None:
                    d.failure = "the member has no usable name"
                elif kind is None and self.limits.max_input and size > self.limits.max_input:
                    d.failure, d.status = self._too_large(size), "too-large"
                if kind is None and n > 1:
                    d.note = f"the archive holds {n} members named {name}; this is member {index + 1}"
                self.docs.append(d)
        except libarchive.ArchiveError as e:
            if not names:
                raise ArchiveFailure(archive_reason(e)) from None
            self.docs.append(self._doc(root, rel, 0, 0.0, path=path, kind=UNREADABLE,
                                       failure=f"the archive is damaged after {sum(names.values())} members: "
                                               f"{archive_reason(e)}"))

    def _inner(self, ckind: str, head: bytes, blocks, root: str, mrel: str, size: int, mtime: float, depth: int,
               document: bool) -> bool:
        """An archive or image within an archive, spooled whole (within the input limit) and read in
        turn; False when it cannot be read and seems a document (then taken as one)."""
        inner = self.spool.new_file()
        total = len(head)
        try:
            with open(inner, "wb") as f:
                f.write(head)
                for b in blocks:
                    total += len(b)
                    if self.limits.max_input and total > self.limits.max_input:
                        raise TooLarge()
                    f.write(b)
        except TooLarge:
            os.unlink(inner)
            self.docs.append(self._doc(root, mrel, size, mtime, kind=UNREADABLE, failure=self._too_large(total),
                                       status="too-large"))
            return True
        os.utime(inner, (mtime, mtime))
        return self.container(ckind, inner, root, mrel, os.stat(inner), depth + 1, quiet=document)

    def _unpacked(self, folder: str, root: str, rel: str, depth: int) -> None:
        """The files 7-Zip unpacked from an image, as its members, in name order."""
        def walk(here: str, sub: str) -> None:
            for e in sorted(os.scandir(here), key=lambda e: e.name):
                name = f"{sub}/{e.name}" if sub else e.name
                if e.is_symlink():
                    st = e.stat(follow_symlinks=False)
                    self.docs.append(self._doc(root, f"{rel}/{name}", 0, st.st_mtime, kind=LINK))
                elif e.is_dir():
                    walk(e.path, name)
                elif e.is_file():
                    self.file(e.path, root, f"{rel}/{name}", e.stat(), False, follow=False, depth=depth + 1)

        walk(folder, "")

    # -- the whole plan
    def finish(self) -> List[Doc]:
        _name_outputs(self.docs, self.ext)
        for d in self.docs:
            if d.out_rel is not None and not d.failure and not under(self.out, d.out_rel):
                d.failure = f"its output {d.out_rel} would lie outside {self.out}"
        return self.docs


def plan(inputs: List[str], out: str, ext: str, match: Selector, keep_extension: bool = False,
         limits: Optional[Limits] = None, spool: Optional[Spool] = None) -> List[Doc]:
    """Every file of the inputs, each document with its output, in a stable order. Files named as
    inputs are all taken as documents; files found in folders and archives as match decides, the
    others listed with their kind. Inputs are str or bytes paths."""
    p = _Planner(out, ext, match, keep_extension, limits or Limits(), spool or Spool(out))
    for given in inputs:
        given = os.fsdecode(given)
        if os.path.isdir(given):
            p.folder(os.path.abspath(given))
        elif os.path.isfile(given):
            path = os.path.abspath(given)
            p.file(path, os.path.dirname(path), os.path.basename(path), os.stat(path), True)
        elif os.path.exists(given):
            raise UsageError(f"{given}: not a file or folder")
        else:
            raise UsageError(f"{given}: no such file or folder")
    return p.finish()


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
    return os.path.join(stem_dir, os.path.basename(safe_member(d.member) or "member") + ext)


def archives_of(docs: List[Doc]) -> List[Archive]:
    """The archives the documents' members are read from, each once."""
    seen: Dict[int, Archive] = {}
    for d in docs:
        if d.archive is not None:
            seen.setdefault(id(d.archive), d.archive)
    return list(seen.values())



