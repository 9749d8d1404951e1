"""The batch's progress bar on a terminal, its failure lines and its summary."""
from __future__ import annotations

import sys
import time
from typing import Dict

from . import _names

#: How the summary names the files that are not converted, by their status.
OTHER_WORDS = {"not-a-document": "not documents", "empty": "empty", "left-out": "left out (--include)",
               "link": "links not followed"}


class Progress:
    """Counts, a progress bar on a terminal, and the failures as they come.

    The bar counts the documents sent to the workers and those finished; its rate and the time
    left come from the documents the workers finished alone (files accounted for without
    converting them take no time and say nothing of the rest), from the first one's end on."""

    def __init__(self, total: int, skipped: int, bar: bool, files: int):
        self.total, self.skipped, self.bar, self.files = total, skipped, bar, files
        self.converted = self.in_part = self.salvaged = self.suspect = self.failed = 0
        self.other: Dict[str, int] = {}   # files not converted, by status
        self.sent = 0                     # documents handed to the workers
        self.worked = 0                   # documents the workers finished
        self.first_result = None          # when the workers finished the first chunk, and how many it held
        self.start = time.monotonic()
        self.drawn = False
        self.last_draw = 0.0

    @property
    def done(self) -> int:
        return self.converted + self.in_part + self.salvaged + self.suspect + self.failed + sum(self.other.values())

    def failure(self, key: str, reason: str) -> None:
        self._clear()
        print(_names.display(f"jwfilter.batch: {key}: {reason}"), file=sys.stderr, flush=True)
        self.draw(force=True)

    def note(self, key: str, text: str) -> None:
        """A line about a document that is converted all the same."""
        self.failure(key, text)

    def results(self, n: int) -> None:
        """n more documents finished by the workers."""
        if self.first_result is None:
            self.first_result = (time.monotonic(), n)
        self.worked += n

    def _clear(self) -> None:
        if self.drawn:
            sys.stderr.write("\r\033[K")
            self.drawn = False

    def rate(self) -> float:
        """Documents per second the workers finish, from what they finished after their first chunk."""
        if self.first_result is None:
            return 0.0
        since, first = self.first_result
        t = time.monotonic() - since
        return (self.worked - first) / t if t > 0 and self.worked > first else 0.0

    def draw(self, force: bool = False) -> None:
        if not self.bar:
            return
        now = time.monotonic()
        if not force and now - self.last_draw < 0.1 and self.done < self.total:
            return
        self.last_draw = now
        width = 30
        filled = self.done * width // self.total if self.total else width
        text = f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}"
        converting = self.sent - self.worked
        if converting > 0:
            text += f", {converting} sent"
        if self.failed:
            text += f", {self.failed} failed"
        rate = self.rate()
        if rate > 0:
            text += f", {rate:.1f} documents/s" if rate < 10 else f", {rate:.0f} documents/s"
            left = self.total - self.done
            if left > 0:
                text += f", {left / rate:.0f} s left"
        sys.stderr.write(text + "\033[K")
        sys.stderr.flush()
        self.drawn = True

    def finish(self, manifest: str) -> None:
        self._clear()
        t = time.monotonic() - self.start
        parts = [f"{self.converted} converted"]
        if self.in_part:
            parts.append(f"{self.in_part} read in part")
        if self.salvaged:
            parts.append(f"{self.salvaged} salvaged")
        if self.suspect:
            parts.append(f"{self.suspect} read with suspect text")
        parts.append(f"{self.failed} failed")
        for status, words in OTHER_WORDS.items():
            if self.other.get(status):
                parts.append(f"{self.other[status]} {words}")
        if self.skipped:
            parts.append(f"{self.skipped} done before")
        rate = f", {self.worked / t:.1f} documents/s" if self.worked and t > 0 else ""
        files = f"{self.files} file" + ("" if self.files == 1 else "s")
        print(_names.display(f"jwfilter.batch: {files}: {', '.join(parts)} in {t:.1f} s{rate}; "
                             f"manifest {manifest}"), file=sys.stderr, flush=True)
