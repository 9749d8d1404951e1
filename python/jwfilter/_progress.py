"""What the batch shows on its standard error: the progress bar, the failures as
they come and the closing summary. Every name and reason is escaped first
(shown()): a member named with an escape sequence or a newline cannot set the
terminal's title or split a line of the log.
"""
from __future__ import annotations

import sys
import time
import unicodedata


def shown(text: str) -> str:
    """text with every control character, format character (bidirectional overrides) and byte
    that was not UTF-8 (a surrogate escape of a name) written as an escape: \\n, \\t, \\x1B,
    \\u009B."""
    out = []
    for ch in text:
        o = ord(ch)
        if 0x20 <= o < 0x7F or (o > 0xA0 and unicodedata.category(ch) not in ("Cc", "Cf", "Cs", "Zl", "Zp")):
            out.append(ch)
        elif ch in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
        elif 0xDC80 <= o <= 0xDCFF:  # a byte of a name that is not UTF-8
            out.append(f"\\x{o - 0xDC00:02X}")
        elif o < 0x100:
            out.append(f"\\x{o:02X}")
        else:
            out.append(f"\\u{o:04X}" if o <= 0xFFFF else f"\\U{o:08X}")
    return "".join(out)


class Progress:
    """Counts, a progress bar with the rate on a terminal, and the failures as they come."""

    def __init__(self, total: int, skipped: int, bar: bool, left_out: int = 0, links: int = 0):
        self.total, self.skipped, self.bar, self.left_out, self.links = total, skipped, bar, left_out, links
        self.converted = self.in_part = self.failed = 0
        self.start = time.monotonic()
        self.drawn = False
        self.last_draw = 0.0

    @property
    def done(self) -> int:
        return self.converted + self.in_part + self.failed

    def failure(self, key: str, reason: str) -> None:
        self._clear()
        print(f"jwfilter.batch: {shown(key)}: {shown(reason)}", file=sys.stderr, flush=True)
        self.draw(force=True)

    def note(self, key: str, text: str) -> None:
        """A line about a document that is converted all the same."""
        self.failure(key, text)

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
        if self.links:
            parts.append(f"{self.links} links not followed (--follow-links)")
        rate = f", {self.done / t:.1f} documents/s" if self.done and t > 0 else ""
        print(f"jwfilter.batch: {self.total + self.skipped} documents: {', '.join(parts)} in {t:.1f} s{rate}; "
              f"manifest {shown(manifest)}", file=sys.stderr, flush=True)
