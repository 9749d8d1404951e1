"""The batch's inputs: documents, folders, archives and disk images, each found
document a Doc with its name in the manifest and its output under OUT.

- Files named on the command line are all taken; files found in folders as the
  Selector decides (documents by their first bytes, or --include patterns).
  Links in folders are not followed unless --follow-links.
- Archives and disk images are told by their content, never by their name:
  zip, tar (plain or compressed), 7z, cab, lha/lzh, rar, cpio and ISO 9660 are
  read through libarchive, member by member in the archive's order; FAT12/16
  floppy and hard-disk images (a partition table included) and ARJ archives
  through 7-Zip, unpacked into a private folder under OUT. An archive or image
  inside another is read in turn, to --max-depth.
- A member is named in the manifest as ARCHIVE/MEMBER (box.zip/DISK1/LETTER.JW,
  disk.img/0.fat/LETTER.JW) and its output goes to OUT/ARCHIVE/MEMBER with the
  format's extension, the member's folders kept. Members are taken by their
  position, so two members of one name are two documents: the later ones are
  named NAME;2, NAME;3 ... in the manifest and their outputs, and reported.
- No output lies outside OUT: member names lose their empty, "." and ".."
  steps and their leading "/" or drive, and every output path is checked to lie
  under OUT once it is joined.
- Limits: --max-input (bytes of one document or member), --max-members (members
  of one archive or image), --max-depth (archives within archives); a member
  past a limit is a failure of its own, never read.
"""
from __future__ import annotations

import fnmatch
import os
import shutil
import stat
import subprocess
import tempfile
import uuid
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Tuple

from ._manifest import MANIFEST

from ._worker import TEMP_MARK  # the mark of every temporary file and folder the batch makes in OUT
#: Members up to this size travel to the workers as bytes; larger ones through a file under OUT.
SMALL_MEMBER = 1 << 20
#: Bytes of a file's beginning that tell what it is (an ISO 9660 image's mark lies at 32769).
SNIFF = 32774


class UsageError(Exception):
    pass


@dataclass
class Limits:
    max_input: int = 256 << 20     # bytes of one document or member
    max_members: int = 1_000_000   # members of one archive or image
    max_depth: int = 4             # archives within archives
    max_unpacked: int = 4 << 30    # bytes unpacked from one disk image or ARJ archive
    follow_links: bool = False     # follow links in walked folders


@dataclass
class Doc:
    key: str                     # the input as the manifest names it: a path, or ARCHIVE/MEMBER
    out_rel: str                 # the output, relative to OUT
    size: int                    # input size in bytes (as an archive's header says, for a member)
    mtime: float                 # input modification time (seconds)
    path: Optional[str] = None   # a file read by the workers
    member: Optional["Member"] = None  # or a member of an archive, read here
    failure: Optional[str] = None  # set when the document cannot be converted at all
    status: str = "failed"       # the status of that failure
    note: Optional[str] = None   # said of a document converted all the same (a duplicate name)
    nofollow: bool = False       # the workers refuse path if it has become a link
    spooled: Optional[str] = None  # the file under OUT that holds a member while it converts


@dataclass
class Member:
    archive: "Archive"
    index: int                   # position in the archive, from 0


# ------------------------------------------------------------------- names

def safe_member(name: str) -> Optional[str]:
    """The member's path with no way out of its folder, or None when nothing is left: empty,
    "." and ".." steps dropped, a leading "/" or drive letter too, "\\" taken as "/"."""
    parts = []
    for p in name.replace("\\", "/").split("/"):
        if p in ("", ".", ".."):
            continue
        if not parts and len(p) == 2 and p[1] == ":":  # C:
            continue
        parts.append(p)
    return "/".join(parts) or None


def output_name(rel: str, ext: str) -> str:
    root, old = os.path.splitext(rel)
    if not old or not os.path.basename(root):  # no extension, or a name like ".profile"
        return rel + ext
    return root + ext


def under(out: str, rel: str) -> bool:
    """Whether OUT/rel, once joined and normalized, still lies inside OUT."""
    base = os.path.normpath(os.path.abspath(out))
    full = os.path.normpath(os.path.join(base, rel))
    return full.startswith(base + os.sep) and not os.path.isabs(rel)


def _versioned(rel: str, n: int) -> str:
    """rel as the n-th member of its name: NAME;n before its extension (LETTER;2.JW)."""
    root, ext = os.path.splitext(rel)
    return f"{root};{n}{ext}"


# --------------------------------------------------------------- selection

class Selector:
    """Which files found in folders and archives are documents: those whose name matches one of
    the --include patterns, or without patterns those whose first bytes can begin a document."""

    HEAD = 64  # bytes read to tell

    def __init__(self, patterns: List[str]):
        self.patterns = [g.lower() for g in patterns]
        self.left_out = 0
        self.links = 0  # links not followed

    def take(self, name: str, head: bytes) -> bool:
        if self.patterns:
            ok = any(fnmatch.fnmatchcase(name.lower(), g) for g in self.patterns)
        else:
            from . import _jwfilter
            ok = _jwfilter.looks_like_document(head[: self.HEAD])
        return ok


def container_kind(head: bytes) -> Optional[str]:
    """"libarchive" or "7zip" when head begins an archive or disk image one of them reads, else None."""
    if head[32769:32774] == b"CD001":  # ISO 9660 (a hybrid image has a boot sector too)
        return "libarchive"
    for mark in (b"PK\x03\x04", b"PK\x05\x06", b"\x1f\x8b", b"BZh", b"\xfd7zXZ\x00", b"(\xb5/\xfd",
                 b"7z\xbc\xaf\x27\x1c", b"MSCF", b"Rar!\x1a\x07", b"070707", b"070701", b"070702", b"\x1f\x9d"):
        if head.startswith(mark):
            return "libarchive"
    if head[257:262] == b"ustar" or (head[2:4] == b"-l" and head[6:7] == b"-"):  # tar, lha/lzh
        return "libarchive"
    if head[:2] == b"\x60\xea":  # ARJ
        return "7zip"
    if len(head) >= 512 and head[510:512] == b"\x55\xaa":  # a FAT boot sector or a partition table
        return "7zip"
    return None


def read_head(path: str, n: int = SNIFF, follow: bool = True) -> bytes:
    flags = os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0) | (0 if follow else os.O_NOFOLLOW)
    fd = os.open(path, flags)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("not a regular file")
        return os.pread(fd, n, 0)
    finally:
        os.close(fd)


# ----------------------------------------------------------------- archives

class TooLarge(Exception):
    pass


class Archive:
    """An archive read through libarchive, member by member in order. Reading goes forward: a
    member before the last one read opens the archive again."""

    def __init__(self, path: str, key: str):
        self.path, self.key = path, key
        self._cm = self._it = None
        self._pos = -1

    def members(self) -> Iterator[Tuple[int, object]]:
        """(position, entry) of every entry, in order; the entry's data may be read before the next."""
        import libarchive
        with libarchive.file_reader(self.path) as a:
            for i, entry in enumerate(a):
                yield i, entry

    def _seek(self, index: int):
        import libarchive
        if self._it is None or index <= self._pos:
            self.close()
            self._cm = libarchive.file_reader(self.path)
            self._it = iter(self._cm.__enter__())
            self._pos = -1
        entry = None
        while self._pos < index:
            entry = next(self._it)
            self._pos += 1
        return entry

    def read(self, index: int, limit: int, spool: "Spool", small: int = SMALL_MEMBER):
        """The member's bytes, or the path of a file under OUT holding them when it is larger than
        small; TooLarge past limit bytes (read no further)."""
        import libarchive
        try:
            entry = self._seek(index)
            return spool.take(entry.get_blocks(1 << 16), limit, small)
        except StopIteration:
            self.close()
            raise ArchiveFailure("the archive has changed since it was read: the member is gone") from None
        except libarchive.ArchiveError as e:
            self.close()
            raise ArchiveFailure(_archive_reason(e)) from None

    def close(self) -> None:
        cm, self._cm, self._it = self._cm, None, None
        if cm is not None:
            cm.__exit__(None, None, None)


class Spool:
    """Temporary files and folders under OUT (members too large to travel as bytes, archives and
    images within archives, images unpacked by 7-Zip), removed at the end of the run."""

    def __init__(self, out: str):
        self.out = out
        self.dir: Optional[str] = None

    def _folder(self) -> str:
        if self.dir is None:
            os.makedirs(self.out, exist_ok=True)
            self.dir = tempfile.mkdtemp(prefix=TEMP_MARK + "spool-", dir=self.out)
        return self.dir

    def new_file(self) -> str:
        return os.path.join(self._folder(), uuid.uuid4().hex + ".tmp")

    def new_folder(self) -> str:
        return tempfile.mkdtemp(dir=self._folder())

    def take(self, blocks, limit: int, small: int):
        """The blocks' bytes (up to small), else a file holding them; TooLarge past limit."""
        held, total, f, path = [], 0, None, None
        try:
            for b in blocks:
                total += len(b)
                if limit and total > limit:
                    raise TooLarge()
                if f is None and total > small:
                    path = self.new_file()
                    f = open(path, "wb")
                    f.writelines(held)
                    held = []
                if f is None:
                    held.append(b)
                else:
                    f.write(b)
        except BaseException:
            if f is not None:
                f.close()
                os.unlink(path)
            raise
        if f is None:
            return b"".join(held)
        f.close()
        return path

    def remove(self) -> None:
        d, self.dir = self.dir, None
        if d:
            shutil.rmtree(d, ignore_errors=True)


def remove_temps(out: str) -> None:
    """Removes temporary outputs and folders a lost worker or a stopped batch left in OUT."""
    for root, dirs, files in os.walk(out):
        for name in list(dirs):
            if name.startswith(TEMP_MARK + "spool-"):
                shutil.rmtree(os.path.join(root, name), ignore_errors=True)
                dirs.remove(name)
        for name in files:
            if name.startswith(".") and TEMP_MARK in name and name.endswith(".tmp"):
                try:
                    os.unlink(os.path.join(root, name))
                except OSError:
                    pass


# ------------------------------------------------------------------ planning

class Planner:
    """Finds the documents of the inputs, in a stable order."""

    def __init__(self, out: str, ext: str, match: Selector, limits: Limits, spool: Spool):
        self.out, self.ext, self.match, self.limits, self.spool = out, ext, match, limits, spool
        self.out_abs = os.path.abspath(out)
        self.docs: List[Doc] = []
        self.archives: List[Archive] = []

    # -- files and folders
    def file(self, path: str, key: str, rel: str, st, named: bool, follow: bool = True, depth: int = 1) -> None:
        """A file: a document, an archive or image (depth: within how many others), or left out."""
        try:
            head = read_head(path, follow=follow)
        except OSError as e:
            self.docs.append(Doc(key, output_name(rel, self.ext), st.st_size, st.st_mtime, path=path,
                                 failure=f"cannot read it: {e.strerror or e}"))
            return
        kind = container_kind(head)
        document = self._is_document(os.path.basename(path), head, named)
        # An archive or image first: a partition table's first bytes can pass for a document's
        # header. One that cannot be read as either is reported as the archive it seemed.
        if kind is not None and self.container(kind, path, key, rel, depth, quiet=document):
            return
        if not document:
            if not named:
                self.match.left_out += 1
            else:
                self._add(Doc(key, output_name(rel, self.ext), st.st_size, st.st_mtime, path=path))
            return
        d = Doc(key, output_name(rel, self.ext), st.st_size, st.st_mtime, path=path, nofollow=not follow)
        if self.limits.max_input and st.st_size > self.limits.max_input:
            d.failure, d.status = self._too_large(st.st_size), "too-large"
        self._add(d)

    def _is_document(self, name: str, head: bytes, named: bool) -> bool:
        from . import _jwfilter
        if _jwfilter.looks_like_document(head[: Selector.HEAD]):
            return named or self.match.take(name, head)
        return self.match.patterns and container_kind(head) is None and self.match.take(name, head)

    def _too_large(self, size: int) -> str:
        return f"{size} bytes, more than --max-input ({self.limits.max_input >> 20} MiB)"

    def folder(self, base: str) -> None:
        seen = set()

        def walk(folder: str, rel: str) -> None:
            # The folder's files in name order, then its folders (links followed only when asked,
            # each folder once; OUT is not walked), each entry's status read once.
            try:
                entries = sorted(os.scandir(folder), key=lambda e: e.name)
                st = os.stat(folder)
            except OSError:
                return
            if (st.st_dev, st.st_ino) in seen:
                return
            seen.add((st.st_dev, st.st_ino))
            folders = []
            for e in entries:
                try:
                    if e.is_symlink() and not self.limits.follow_links:
                        self.match.links += 1
                        continue
                    if e.is_dir():
                        if os.path.abspath(e.path) != self.out_abs:
                            folders.append(e)
                        continue
                    st = e.stat()
                except OSError:
                    continue
                if stat.S_ISREG(st.st_mode):
                    r = os.path.join(rel, e.name) if rel else e.name
                    self.file(e.path, e.path, r, st, False, follow=self.limits.follow_links)
            for e in folders:
                walk(e.path, os.path.join(rel, e.name) if rel else e.name)

        walk(base, "")

    # -- archives and images
    def container(self, kind: str, path: str, key: str, rel: str, depth: int, quiet: bool = False) -> bool:
        """Reads an archive or image; False when it cannot be read and quiet (nothing added)."""
        st = os.stat(path)
        if depth > self.limits.max_depth:
            self._add(Doc(key, output_name(rel, self.ext), st.st_size, st.st_mtime, path=path,
                          failure=f"an archive within {depth - 1} others, more than --max-depth "
                                  f"({self.limits.max_depth})"))
            return True
        try:
            if kind == "libarchive":
                self._libarchive(path, key, rel, depth)
            else:
                self._sevenzip(path, key, rel, depth)
        except TooLarge as e:
            self._add(Doc(key, rel, st.st_size, st.st_mtime, path=path, failure=str(e), status="too-large"))
        except (OSError, ArchiveFailure) as e:
            if quiet:
                return False
            self._add(Doc(key, rel, st.st_size, st.st_mtime, path=path,
                          failure=f"cannot read the archive: {getattr(e, 'strerror', None) or e}"))
        return True

    def _member_name(self, names: Dict[str, int], name: str) -> Tuple[str, int]:
        """The member's name as this run calls it: the name, or NAME;n for the n-th of that name."""
        n = names.get(name, 0) + 1
        names[name] = n
        return (name if n == 1 else _versioned(name, n)), n

    def _libarchive(self, path: str, key: str, rel: str, depth: int) -> None:
        import libarchive
        archive = Archive(path, key)
        found: List[Doc] = []
        names: Dict[str, int] = {}
        try:
            for index, entry in archive.members():
                if index >= self.limits.max_members:
                    raise ArchiveFailure(f"it holds more than --max-members ({self.limits.max_members}) members")
                name = entry.pathname
                if isinstance(name, bytes):
                    name = os.fsdecode(name)
                if entry.isdir:
                    continue
                if not entry.isreg or entry.islnk:  # links, devices, FIFOs: nothing to read
                    self.match.left_out += 1
                    continue
                shown, n = self._member_name(names, name)
                safe = safe_member(shown)
                mkey, mrel = f"{key}/{shown}", f"{rel}/{safe or 'member'}"
                size = entry.size or 0
                mtime = float(entry.mtime or 0)
                blocks = entry.get_blocks(1 << 16)
                head = b""
                try:
                    for b in blocks:
                        head += b
                        if len(head) >= SNIFF:
                            break
                except libarchive.ArchiveError as e:  # an encrypted or damaged member
                    found.append(Doc(mkey, output_name(mrel, self.ext), size, mtime,
                                     failure=f"cannot read the member: {_archive_reason(e)}"))
                    continue
                document = self._is_document(os.path.basename(name), head, False)
                kind = container_kind(head) if safe is not None else None
                if kind is not None:
                    # An archive or image within: spooled whole (within the input limit) and read
                    # in turn; one that cannot be read is taken as the document it seems, if it does.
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
                        found.append(Doc(mkey, mrel, size, mtime, failure=self._too_large(total), status="too-large"))
                        continue
                    os.utime(inner, (mtime, mtime))
                    self.docs.extend(found)
                    found = []
                    if self.container(kind, inner, mkey, mrel, depth + 1, quiet=document):
                        continue
                if not document:
                    self.match.left_out += 1
                    continue
                d = Doc(mkey, output_name(mrel, self.ext), size, mtime, member=Member(archive, index))
                if safe is None:
                    d.failure = "the member has no usable name"
                elif self.limits.max_input and size > self.limits.max_input:
                    d.failure, d.status = self._too_large(size), "too-large"
                if n > 1:
                    d.note = f"the archive holds {n} members named {name}; this is member {index + 1}"
                found.append(d)
        except libarchive.ArchiveError as e:
            if not found and not names:
                raise ArchiveFailure(_archive_reason(e)) from None
            found.append(Doc(key, rel, 0, 0.0, path=path, failure=f"the archive is damaged after {len(names)} "
                                                                    f"members: {_archive_reason(e)}"))
        self.archives.append(archive)
        self.docs.extend(found)

    def _sevenzip(self, path: str, key: str, rel: str, depth: int) -> None:
        """A disk image or ARJ archive: listed and checked against the limits, then unpacked by
        7-Zip into a folder of its own under OUT, whose files are its members."""
        seven = shutil.which("7zz") or shutil.which("7z")
        if seven is None:
            raise ArchiveFailure("7-Zip is needed to read it (Debian's 7zip package)")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        r = subprocess.run([seven, "l", "-slt", "-sccUTF-8", "--", path], capture_output=True, env=env)
        if r.returncode != 0:
            raise ArchiveFailure(_seven_error(r) or "not a disk image or archive 7-Zip reads")
        files, total = 0, 0
        for block in r.stdout.split(b"\n\n"):
            fields = dict(line.split(b" = ", 1) for line in block.split(b"\n") if b" = " in line)
            if b"Path" in fields and fields.get(b"Folder") == b"-":
                files += 1
                size = int(fields.get(b"Size") or 0)
                total += size
                if files > self.limits.max_members:
                    raise ArchiveFailure(f"it holds more than --max-members ({self.limits.max_members}) members")
        if self.limits.max_unpacked and total > self.limits.max_unpacked:
            raise TooLarge(f"its members come to {total} bytes, more than --max-unpacked "
                           f"({self.limits.max_unpacked >> 20} MiB)")
        dest = self.spool.new_folder()
        r = subprocess.run([seven, "x", "-y", "-bd", "-bso0", "-bsp0", "-sccUTF-8", "-o" + dest, "--", path],
                           capture_output=True, env=env)
        if r.returncode not in (0, 1):  # 1: warnings (a member it could not read whole)
            raise ArchiveFailure(_seven_error(r) or "7-Zip could not unpack it")

        def walk(folder: str, mrel: str) -> None:
            for e in sorted(os.scandir(folder), key=lambda e: e.name):
                name = f"{mrel}/{e.name}" if mrel else e.name
                if e.is_symlink():
                    self.match.left_out += 1
                elif e.is_dir():
                    walk(e.path, name)
                elif e.is_file():
                    self.file(e.path, f"{key}/{name}", f"{rel}/{name}", e.stat(), False, depth=depth + 1)

        walk(dest, "")

    def _add(self, d: Doc) -> None:
        self.docs.append(d)

    # -- the whole plan
    def finish(self) -> List[Doc]:
        taken: Dict[str, str] = {}
        keys = set()
        for d in self.docs:
            if d.key in keys:
                d.failure = d.failure or "the input is named twice"
            keys.add(d.key)
            if d.failure:
                continue
            if d.out_rel == MANIFEST:
                d.failure = f"its output would be the manifest {MANIFEST}"
            elif not under(self.out, d.out_rel):
                d.failure = f"its output {d.out_rel} would lie outside {self.out}"
            elif d.out_rel in taken:
                d.failure = f"{os.path.join(self.out, d.out_rel)} is also the output of {taken[d.out_rel]}"
            else:
                taken[d.out_rel] = d.key
        return self.docs


class ArchiveFailure(Exception):
    pass


def _archive_reason(e) -> str:
    """libarchive's message without the call and return code the Python binding adds."""
    msg = getattr(e, "msg", None) or str(e)
    if isinstance(msg, bytes):
        msg = msg.decode("utf-8", "replace")
    return msg.split(" (errno=")[0].strip() or "not an archive libarchive reads"


def _seven_error(r) -> str:
    for line in (r.stderr + r.stdout).decode("utf-8", "replace").splitlines():
        if line.startswith("ERROR:") or line.startswith("Can not open"):
            return line.removeprefix("ERROR:").strip()
    return ""


def plan(inputs: List[str], out: str, ext: str, match: Selector, limits: Optional[Limits] = None,
         spool: Optional[Spool] = None) -> List[Doc]:
    """Every document of the inputs with its output, in a stable order."""
    p = Planner(out, ext, match, limits or Limits(), spool or Spool(out))
    for given in inputs:
        if os.path.isdir(given):
            p.folder(os.path.abspath(given))
        elif os.path.isfile(given):
            path = os.path.abspath(given)
            p.file(path, path, os.path.basename(path), os.stat(path), True)
        elif os.path.exists(given):
            raise UsageError(f"{given}: not a file or folder")
        else:
            raise UsageError(f"{given}: no such file or folder")
    return p.finish()
