"""An open document (Document): what it holds, what `jwconvert --info` shows of it,
and its conversion into any format of the table, to memory or to a file; and the
bytes of a document from a path, bytes or a file object."""
from __future__ import annotations

import builtins
import html as _html
import os
import stat
import tempfile
from typing import IO, Iterator, List, Optional, Tuple, Union

from . import _jwfilter
from ._errors import _READABLE, _WRITTEN, FileError, UsageError, _raise, _setup
from ._formats import _format_for, _format_from_extension
from ._model import Font, Margins, Paragraph, _paragraph


#: The most output a conversion may produce, as jwconvert's --max-output default (1 GiB).
DEFAULT_MAX_OUTPUT = 1024 << 20

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]


_KINDS = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISSOCK, "a socket"), (stat.S_ISDIR, "a folder"))


def _read_file(path: str) -> bytes:
    """The bytes of the regular file at path. Anything else is refused at once, before a byte is
    read: a FIFO would wait for a writer and a device such as /dev/zero never ends."""
    try:
        # Without blocking, so that opening a FIFO returns at once (a regular file ignores it).
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise FileError(path, f"cannot open: {e.strerror or e}") from None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        kind = next((k for test, k in _KINDS if test(st.st_mode)), "not a regular file")
        raise FileError(path, f"cannot open: it is {kind}, not a document's file")
    with builtins.open(fd, "rb") as f:
        try:
            return f.read()
        except OSError as e:
            raise FileError(path, f"cannot read: {e.strerror or e}") from None


def _max_output(max_output, file) -> int:
    """The output limit in bytes (0: none) from a max_output argument."""
    if max_output is None:
        return 0
    if isinstance(max_output, bool) or not isinstance(max_output, int):
        raise UsageError(file, f"max_output is a number of bytes or None, not {type(max_output).__name__}")
    if max_output < 0:
        raise UsageError(file, f"max_output is a number of bytes or None, not {max_output}")
    return max_output


def _load(src, name: Optional[str]) -> Tuple[bytes, str]:
    """The bytes of src and the name errors give it."""
    if isinstance(src, (bytes, bytearray, memoryview)):
        return bytes(src), name or "<bytes>"
    if isinstance(src, (str, os.PathLike)):
        # A name need not be UTF-8: a PathLike may give bytes (os.scandir(b"...")), and a str may hold
        # such bytes as os.fsdecode does.
        path = os.fsdecode(os.fspath(src))
        return _read_file(path), name or path
    read = getattr(src, "read", None)
    if read is None:
        raise TypeError(f"jwfilter.open takes a path, bytes or a binary file object, not {type(src).__name__}")
    label = name or str(getattr(src, "name", "<file>"))
    try:
        data = read()
    except OSError as e:
        raise FileError(label, f"cannot read: {e.strerror or e}") from None
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(f"{label}: the file object gives {type(data).__name__}, not bytes (open it in binary mode)")
    return bytes(data), label



class Document:
    """An open document: its paragraphs (iterate over it, or .paragraphs), .fonts, .margins, .info,
    and convert(). Use it in a with statement, or call close(), to let go of its contents."""

    def __init__(self, data: bytes, name: str, encoding: str, salvage: bool = False):
        self._name = name
        self._mtime: Optional[float] = None  # the file's modification time, for the office formats' metadata
        self._salvage = bool(salvage)
        if encoding.upper() == "AUTO":
            encoding, confidence, basis, language = _setup(lambda: _jwfilter.guess(data), name)
        else:
            confidence, basis, language = 1.0, "given", None
        self._encoding = encoding
        self._choice = (confidence, basis, language)
        status, reason, margins, fonts, paras, styles, counts, salvaged, suspect = _setup(
            lambda: _jwfilter.read(data, os.fsencode(os.path.basename(name)), encoding, self._salvage), name)
        if status not in _WRITTEN:
            _raise(status, name, reason)
        self._data: Optional[bytes] = data
        self._status = status
        self._read_in_part = reason if status in ("read-in-part", "salvaged") else None
        self._salvaged = None if not salvaged else {
            "text_blocks": salvaged[0], "text_blocks_found": salvaged[1], "missing_marks": salvaged[2]}
        self._suspect = None if not suspect else {"bytes": suspect[0], "places": suspect[1], "offsets": list(suspect[2])}
        self._margins = Margins(*margins) if margins else None
        self._fonts = tuple(Font(*f) for f in fonts)
        self._paragraphs = [_paragraph(p, styles[i] if i < len(styles) else None) for i, p in enumerate(paras)]
        self._counts = counts
        self._info: Optional[dict] = None

    # -- properties
    @property
    def name(self) -> str:
        """The name the document was opened under (its path, the file object's name, or "<bytes>")."""
        return self._name

    @property
    def encoding(self) -> str:
        """The DOS code page its characters are read in ("CP865"), given or chosen."""
        return self._encoding

    @property
    def encoding_choice(self) -> dict:
        """How encoding was chosen: basis "given" (named when opened), "ascii" (no byte past 0x7F:
        CP437, as every code page reads the text alike) or "inferred" (from the text); confidence,
        0 to 1; language, the language whose letters fit best ("da"), None unless inferred."""
        confidence, basis, language = self._choice
        return {"basis": basis, "confidence": confidence, "language": language}

    @property
    def read_in_part(self) -> Optional[str]:
        """Why the filter read the document only in part ("read in part: ..."), for a damaged one
        whose readable part is all it gives; None when it was read whole."""
        return self._read_in_part

    @property
    def salvaged(self) -> Optional[dict]:
        """For a document opened with salvage=True that was damaged: what salvage found, as
        {"text_blocks": ..., "text_blocks_found": ..., "missing_marks": ...} (the text shows
        "[… missing …]" where text is lost); None when nothing needed salvage."""
        return dict(self._salvaged) if self._salvaged else None

    @property
    def suspect_text(self) -> Optional[dict]:
        """Text that reads but holds bytes no character explains (control bytes, runs of 0xFF where
        a sector was lost): {"bytes": ..., "places": ..., "offsets": [file offsets of the first
        places]}; None when there is none."""
        return dict(self._suspect) if self._suspect else None

    @property
    def closed(self) -> bool:
        return self._data is None

    def _open_data(self) -> bytes:
        if self._data is None:
            raise UsageError(self._name, "the document is closed")
        return self._data

    @property
    def paragraphs(self) -> List[Paragraph]:
        """The paragraphs in reading order."""
        self._open_data()
        return list(self._paragraphs)

    @property
    def fonts(self) -> Tuple[Font, ...]:
        """The font table in stored order."""
        self._open_data()
        return self._fonts

    @property
    def margins(self) -> Optional[Margins]:
        """The page margins, or None when the document sends none."""
        self._open_data()
        return self._margins

    @property
    def info(self) -> dict:
        """What `jwconvert --info` shows: header version, block chain, page, fonts, content blocks,
        styles defined and used, the filter module and the content counts."""
        data = self._open_data()
        if self._info is None:
            d, _ = _setup(lambda: _jwfilter.info(data, self._encoding), self._name)
            d = dict(d or {})
            path, built = _setup(_jwfilter.module, self._name)
            paragraphs, characters, runs = self._counts
            d = {"file": self._name, **d, "encoding": self._encoding, "encoding_choice": self.encoding_choice,
                 "readable": _READABLE.get(self._status, True),
                 "reason": self._read_in_part or (self._reason_suspect() if self._suspect else None),
                 "salvaged": self.salvaged, "suspect_text": self.suspect_text,
                 "module": path, "module_built": built,
                 "paragraphs": paragraphs, "characters": characters, "runs": runs}
            self._info = d
        return dict(self._info)

    def _reason_suspect(self) -> str:
        s = self._suspect
        at = ", ".join(f"0x{a:x}" for a in s["offsets"])
        return f"read with suspect text: {s['bytes']} bytes in {s['places']} places, at offsets {at}"

    def __iter__(self) -> Iterator[Paragraph]:
        self._open_data()
        return iter(self._paragraphs)

    def __len__(self) -> int:
        self._open_data()
        return len(self._paragraphs)

    def __getitem__(self, i):
        self._open_data()
        return self._paragraphs[i]

    @property
    def text(self) -> str:
        """The whole text, a line per paragraph (as `jwconvert -t text` writes it)."""
        return self.convert("text")

    # -- conversion
    def convert(self, format: str = "text", *, max_output: Optional[int] = DEFAULT_MAX_OUTPUT,
                fields: Optional[str] = None) -> Union[str, bytes]:
        """The document in format (a name or alias of formats()): str for the text formats
        (text, markdown, html, json, trace), bytes for the others. max_output bytes at most
        (None: no limit); more raises ConversionError. fields, for docx, odt, pdf and pdfa, is
        what their date and time fields show, as jwconvert --fields takes it: "live", "name",
        "date:YYYY-MM-DD" or "mtime" (the file's own day and time); by default live in docx and
        odt, the field's name in pdf and pdfa. The office formats' metadata name the document's
        file and its modification time."""
        data = self._open_data()
        f = _format_for(format, self._name)
        limit = _max_output(max_output, self._name)
        source_time = -1 if self._mtime is None else int(self._mtime)
        status, reason, out, _ = _setup(lambda: _jwfilter.convert(
            data, os.fsencode(os.path.basename(self._name)), self._encoding, f.name, limit, f.is_text, self._choice,
            self._salvage, fields or "", source_time), self._name)
        if status not in _WRITTEN:
            if status == "too-large":
                reason = f"the output grows past {limit} bytes (max_output)"
            _raise(status, self._name, reason)
        return out

    def save(self, path: Union[str, "os.PathLike[str]"], format: Optional[str] = None, *, force: bool = False,
             max_output: Optional[int] = DEFAULT_MAX_OUTPUT, fields: Optional[str] = None) -> None:
        """Writes the document to path in format (default: from path's extension). An existing file
        is replaced only with force=True; a failed conversion leaves nothing behind. fields as
        convert() takes it."""
        path = os.fsdecode(os.fspath(path))
        f = _format_for(format, self._name) if format else _format_from_extension(path)
        out = self.convert(f.name, max_output=max_output, fields=fields)
        _write_file(path, out.encode("utf-8") if isinstance(out, str) else out, force)

    # -- life
    def close(self) -> None:
        """Lets go of the document's contents; later use raises UsageError."""
        self._data = None
        self._paragraphs = []
        self._info = None

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return f"<jwfilter.Document {self._name!r} (closed)>"
        return f"<jwfilter.Document {self._name!r}: {len(self._paragraphs)} paragraphs, {len(self._fonts)} fonts>"

    def _repr_html_(self) -> str:
        """The document as its HTML page, framed so that its styles stay within it (notebooks)."""
        if self.closed:
            return f"<p>{_html.escape(repr(self))}</p>"
        page = self.convert("html")
        return (f'<iframe title="{_html.escape(self._name)}" srcdoc="{_html.escape(page, quote=True)}" '
                'style="width: 100%; height: 32em; border: 1px solid #ccc; background: white"></iframe>')


def _write_file(path: str, data: bytes, force: bool) -> None:
    """Writes data to path through a temporary file in its folder, which is then renamed."""
    if os.path.lexists(path) and not force:
        raise FileError(path, "already exists (force=True replaces it)")
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix=os.path.basename(path) + ".", suffix=".jwtmp", dir=folder)
    except OSError as e:
        raise FileError(path, f"cannot write in its folder: {e.strerror or e}") from None
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(tmp, 0o666 & ~mask)
        if force:
            os.replace(tmp, path)
        else:
            os.link(tmp, path)  # refuses a name that appeared meanwhile
            os.unlink(tmp)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, FileExistsError):
            raise FileError(path, "already exists (force=True replaces it)") from None
        raise FileError(path, f"cannot write: {e.strerror or e}") from None
