"""Read JustWrite 1.0, JustWrite 2.0 and Q&A Write 3.0 documents, and convert them.

    >>> import jwfilter
    >>> with jwfilter.open("letter.jw") as doc:
    ...     for para in doc:
    ...         print(para.style, para.align, "".join(r.text for r in para.runs if isinstance(r, jwfilter.Run)))
    ...     markdown = doc.convert("markdown")
    >>> jwfilter.convert("letter.jw", "letter.html")      # the format from the extension

open() takes a path, the document's bytes, or a binary file object, and the DOS
code page of its characters (encoding="auto" by default: chosen from the
document's text, CP437 when the text does not tell). A Document gives
.info (what `jwconvert --info` shows), .fonts, .margins and its paragraphs;
each Paragraph has its style number, alignment, indents, spacing, tab stops and
runs: Run (text with its character properties), Special (tab, line break, page
break, non-breaking space and hyphen) and Field (date, time, page number).
Document.convert(format) gives every format of `jwconvert -t` (formats() lists
them): str for the text formats, bytes for the others.

Every error is a jwfilter.Error naming the file and the reason: FileError (the
file cannot be read), NotReadableError (the filter refuses it), ConversionError
(the output cannot be made) and UsageError (an unknown format or encoding).

The filter reads with the interpreter lock released: documents on separate
threads are read at once. `python3 -m jwfilter.batch` converts large
collections on a Dask cluster (see jwfilter.batch).
"""
from __future__ import annotations

import os
from typing import Optional, Union

# What this module offers is defined by concern: _errors.py (the errors), _formats.py (the table
# of output formats), _model.py (paragraphs and their items), _document.py (Document, reading and
# converting); batch.py and the modules it uses convert collections on a Dask cluster.
from . import _jwfilter
from ._document import DEFAULT_MAX_OUTPUT, Document, Source, _load
from ._errors import ConversionError, Error, FileError, NotReadableError, UsageError, _setup
from ._formats import Format, _format_for, _format_from_extension, formats
from ._model import Field, Font, Indents, Margins, Paragraph, Run, Spacing, Special, TabStop


__all__ = [
    "open", "convert", "formats", "Format", "Document", "Paragraph", "Run", "Special", "Field", "TabStop",
    "Font", "Indents", "Spacing", "Margins", "Error", "FileError", "NotReadableError", "ConversionError",
    "UsageError", "DEFAULT_MAX_OUTPUT", "__version__", "inventory",
]

__version__ = _jwfilter.version

# The public classes are known by the package's name (in repr, help and pickles), wherever they are
# defined.
for _public in (Format, Document, Paragraph, Run, Special, Field, TabStop, Font, Indents, Spacing, Margins,
                Error, FileError, NotReadableError, ConversionError, UsageError):
    _public.__module__ = __name__
del _public


def open(src: Source, encoding: str = "auto", *, name: Optional[str] = None, salvage: bool = False) -> Document:
    """Opens a document: a path, its bytes, or a binary file object (read to its end).
    encoding is the DOS code page of its characters (any name iconv knows: cp437, cp850, latin1 ...),
    or "auto" to choose it from the document's text (Document.encoding_choice says how sure);
    name is what errors and the converted output call it. salvage=True reads what a damaged
    document (cut short, sectors lost) still holds, with "[… missing …]" where text is lost
    (Document.salvaged says what was found). Raises FileError, NotReadableError, UsageError."""
    data, label = _load(src, name)
    doc = Document(data, label, encoding.upper(), salvage)
    if isinstance(src, (str, os.PathLike)):
        try:
            doc._mtime = os.stat(os.fspath(src)).st_mtime
        except OSError:
            pass
    return doc


def convert(src: Source, dst: Union[str, "os.PathLike[str]"], format: Optional[str] = None, *,
            encoding: str = "auto", force: bool = False, max_output: Optional[int] = DEFAULT_MAX_OUTPUT,
            fields: Optional[str] = None) -> None:
    """Converts the document src into the file dst, in format (default: from dst's extension).
    An existing dst is replaced only with force=True."""
    dst = os.fsdecode(os.fspath(dst))
    if format:
        _format_for(format, dst)
    else:
        _format_from_extension(dst)
    with open(src, encoding) as doc:
        doc.save(dst, format, force=force, max_output=max_output, fields=fields)


def inventory(*paths: Union[str, bytes, "os.PathLike"], encoding: str = "auto", salvage: bool = False) -> dict:
    """The inventory of every file under paths (folders walked), as `jwconvert --inventory -t json`
    gives it: {"files": [...], "duplicates": [[path, ...], ...]}. Each file has its path under its
    root (names that are not UTF-8 with their exact bytes in path_bytes), size, sha256, whether it
    is a document, and for a document its version, readable ("yes", "in part", "no") and reason,
    code_page, fonts, paragraphs, characters, page_width and margins; for any other file what it
    is. "file" is the whole path as open() takes it (for a member of an archive or disk image,
    listed after it as ARCHIVE/MEMBER, the archive's path and the member's). encoding, "auto" by default, chooses each
    document's (code_page_confidence says how sure). salvage=True reads damaged documents for what
    they still hold (readable "salvaged", with text_blocks and text_blocks_found)."""
    import json
    import urllib.parse
    raw = [os.fsencode(os.fspath(p)) for p in paths]
    text = _setup(lambda: _jwfilter.inventory(raw, encoding.upper() if encoding.lower() != "auto" else "auto",
                                              "json", salvage))
    inv = json.loads(text)
    for f in inv["files"]:
        parts = [urllib.parse.unquote_to_bytes(f[k + "_bytes"]) if k + "_bytes" in f else f[k].encode()
                 for k in ("root", "path")]
        f["file"] = os.fsdecode(os.path.join(*parts))
    return inv
