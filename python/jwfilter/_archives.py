"""Archives and disk images as the batch reads them, told by their content and
never by their name:

- zip, tar (plain or compressed), 7z, cab, lha/lzh, rar, cpio and ISO 9660
  through libarchive, member by member in the archive's order (Archive): a
  member is known by its position, so two members of one name are two, and a
  tar is read once rather than once per member;
- FAT12/16 floppy and hard-disk images (a partition table included) and ARJ
  archives through 7-Zip, unpacked into a folder of their own under OUT
  (unpack_7zip), whose files are the members.

Nothing is written outside OUT: member names lose their empty, "." and ".."
steps and their leading "/" or drive (safe_member), and every output path is
checked once joined (under). Limits bound what is read (Limits): the bytes of
one member, the members of one archive, the depth of archives within archives,
the bytes one image unpacks to. Members too large to travel to the workers as
bytes, and archives within archives, go through files under OUT (Spool), all
removed at the end of the run (remove_temps removes what a stopped run left).
"""
from __future__ import annotations

import os
import shutil
import stat
import subprocess
import tempfile
import uuid
from dataclasses import dataclass
from typing import Iterator, Optional, Tuple

from ._worker import TEMP_MARK  # the mark of every temporary file and folder the batch makes in OUT

#: Members up to this size travel to the workers as bytes; larger ones through a file under OUT.
SMALL_MEMBER = 1 << 20
#: Bytes of a file's beginning that tell what it is (an ISO 9660 image's mark lies at 32769).
SNIFF = 32774


@dataclass
class Limits:
    max_input: int = 256 << 20     # bytes of one document or member (0: no limit)
    max_members: int = 1_000_000   # members of one archive or image
    max_depth: int = 4             # archives within archives
    max_unpacked: int = 4 << 30    # bytes unpacked from one disk image or ARJ archive
    follow_links: bool = False     # follow links in walked folders


class TooLarge(Exception):
    pass


class ArchiveFailure(Exception):
    pass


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


def under(out: str, rel: str) -> bool:
    """Whether OUT/rel, once joined and normalized, still lies inside OUT."""
    base = os.path.normpath(os.path.abspath(out))
    full = os.path.normpath(os.path.join(base, rel))
    return full.startswith(base + os.sep) and not os.path.isabs(rel)


def versioned(rel: str, n: int) -> str:
    """rel as the n-th member of its name: NAME;n before its extension (LETTER;2.JW)."""
    root, ext = os.path.splitext(rel)
    return f"{root};{n}{ext}"


# ------------------------------------------------------------------ telling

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


# ----------------------------------------------------------------- reading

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
            raise ArchiveFailure(archive_reason(e)) from None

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


def archive_reason(e) -> str:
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




def unpack_7zip(path: str, spool: Spool, limits: Limits) -> str:
    """A disk image or ARJ archive listed and checked against the limits, then unpacked by 7-Zip
    into a folder of its own under OUT; the folder. 7-Zip itself keeps every name inside it."""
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
            total += int(fields.get(b"Size") or 0)
            if files > limits.max_members:
                raise ArchiveFailure(f"it holds more than --max-members ({limits.max_members}) members")
    if limits.max_unpacked and total > limits.max_unpacked:
        raise TooLarge(f"its members come to {total} bytes, more than {limits.max_unpacked >> 20} MiB")
    dest = spool.new_folder()
    r = subprocess.run([seven, "x", "-y", "-bd", "-bso0", "-bsp0", "-sccUTF-8", "-o" + dest, "--", path],
                       capture_output=True, env=env)
    if r.returncode not in (0, 1):  # 1: warnings (a member it could not read whole)
        raise ArchiveFailure(_seven_error(r) or "7-Zip could not unpack it")
    return dest
