"""The errors of the jwfilter package, and the binding's statuses and set-up failures
turned into them: every one names the file and the reason."""
from __future__ import annotations

from typing import Optional

from . import _jwfilter, _names


class Error(Exception):
    """An error of jwfilter: .file names the document (None when there is none), .reason says why."""

    def __init__(self, file: Optional[str], reason: str):
        self.file = file
        self.reason = reason
        # The message shows the name on one line, a byte that is not UTF-8 as \xNN (.file is exact).
        super().__init__(_names.display(f"{file}: {reason}" if file else reason))

    def __reduce__(self):
        return (type(self), (self.file, self.reason))


class FileError(Error):
    """The document's file cannot be opened or read."""


class NotReadableError(Error):
    """The filter refuses the document: it is not a JustWrite or Q&A Write document, or too damaged to read."""


class ConversionError(Error):
    """The document was read but its output cannot be made (too large, or it cannot be written)."""


class UsageError(Error, ValueError):
    """A request that cannot be met whatever the document: an unknown format or encoding, a closed document."""


# The statuses of a document that was read (whole, in part, salvaged, with suspect text), and how
# info's "readable" says each.
_WRITTEN = ("converted", "read-in-part", "salvaged", "suspect-text")
_READABLE = {"converted": True, "read-in-part": "in part", "salvaged": "salvaged", "suspect-text": "suspect text"}


def _raise(status: str, file: Optional[str], reason: str):
    if status == "not-readable":
        raise NotReadableError(file, reason or _jwfilter.NOT_READABLE)
    if status in ("too-large", "write-failed") or (reason or "").startswith("out of memory"):
        raise ConversionError(file, reason)
    raise NotReadableError(file, reason)


def _setup(call, file=None):
    """Runs call, turning the binding's set-up errors into a jwfilter error."""
    try:
        return call()
    except _jwfilter.EncodingError as e:
        raise UsageError(file, str(e)) from None
    except _jwfilter.SetupError as e:
        text = str(e)
        if text.startswith("unknown format"):
            raise UsageError(file, text) from None
        raise Error(file, text) from None
