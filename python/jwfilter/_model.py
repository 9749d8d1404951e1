"""The document model: paragraphs with their style, alignment, indents, spacing, tab
stops and items (Run, Special, Field), the fonts and the margins, made from the
binding's plain tuples."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple, Union


@dataclass(frozen=True)
class Font:
    """An entry of the font table: runs name fonts by number; family is 0x1000 | the stored family code."""
    number: int
    family: int
    name: str


@dataclass(frozen=True)
class Margins:
    """The page margins in twips, both from the page's left edge: right_edge is the width less the right margin."""
    left: int
    right_edge: int


@dataclass(frozen=True)
class Indents:
    """A paragraph's indents in twips; first is the first line's indent, measured like left."""
    left: int
    right: int
    first: int


@dataclass(frozen=True)
class Spacing:
    """A paragraph's spacing in twips: kind 2 is exact, line the line height, before/after the space around it."""
    kind: int
    line: int
    before: int
    after: int


@dataclass(frozen=True)
class TabStop:
    """A tab stop: position in twips from the left margin; align "left", "right", "center" or "decimal";
    leader ".", "_" or None; decimal the decimal character."""
    position: int
    align: Union[str, int]
    leader: Optional[str]
    decimal: Optional[str]


@dataclass(frozen=True)
class _Chars:
    font: int
    size: int
    bold: bool
    italic: bool
    underline: bool
    strike: bool
    script: str


@dataclass(frozen=True)
class Run(_Chars):
    """Characters that share one set of properties: font (a Font number), size (half-points),
    bold, italic, underline, strike, script ("normal", "super" or "sub") and the text."""
    text: str = ""


_SPECIALS = {1: "tab", 3: "linebreak", 4: "pagebreak", 6: "nbspace", 7: "nbhyphen"}
_FIELDS = {8: "date", 9: "time", 10: "pagenumber"}


@dataclass(frozen=True)
class Special(_Chars):
    """A special character under the character properties in force: kind is "tab", "linebreak",
    "pagebreak", "nbspace" (non-breaking space) or "nbhyphen" (non-breaking hyphen)."""
    kind: Union[str, int] = "tab"


@dataclass(frozen=True)
class Field(_Chars):
    """A field whose value the reader fills in: kind is "date", "time" or "pagenumber"."""
    kind: str = "date"


@dataclass(frozen=True)
class Paragraph:
    """A paragraph: the style number its style token names (0 the default format; None when the
    document names none), alignment ("left", "right", "center", "justify"), indents, spacing,
    every tab stop in force and its runs, specials and fields in order."""
    style: Optional[int]
    align: Union[str, int]
    indents: Indents
    spacing: Spacing
    tabs: Tuple[TabStop, ...]
    runs: Tuple[Union[Run, Special, Field], ...]

    @property
    def text(self) -> str:
        """The paragraph's text: runs as they are, a tab as \\t, a line break as \\n, fields left out."""
        chars = {"tab": "\t", "linebreak": "\n", "nbspace": "\u00a0", "nbhyphen": "\u2011"}
        out = []
        for r in self.runs:
            if isinstance(r, Run):
                out.append(r.text)
            elif isinstance(r, Special):
                out.append(chars.get(r.kind, ""))
        return "".join(out)


def _item(t) -> Union[Run, Special, Field]:
    special, content, font, size, bold, italic, underline, strike, script = t
    chars = (font, size, bold, italic, underline, strike, script)
    if not special:
        return Run(*chars, text=content)
    if content in _FIELDS:
        return Field(*chars, kind=_FIELDS[content])
    return Special(*chars, kind=_SPECIALS.get(content, content))


def _paragraph(t, style) -> Paragraph:
    align, indents, spacing, tabs, items = t
    return Paragraph(style, align, Indents(*indents), Spacing(*spacing), tuple(TabStop(*x) for x in tabs),
                     tuple(_item(i) for i in items))
