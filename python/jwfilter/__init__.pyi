"""Type stubs of jwfilter: reading JustWrite and Q&A Write documents, and converting them."""
import os
from typing import IO, Iterator, List, Optional, Tuple, Union, overload

__version__: str
DEFAULT_MAX_OUTPUT: int

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes]]
PathLike = Union[str, os.PathLike[str]]

class Error(Exception):
    file: Optional[str]
    reason: str
    def __init__(self, file: Optional[str], reason: str) -> None: ...

class FileError(Error): ...
class NotReadableError(Error): ...
class ConversionError(Error): ...
class UsageError(Error, ValueError): ...

class Format:
    name: str
    aliases: Tuple[str, ...]
    extension: str
    media_type: str
    description: str
    @property
    def is_text(self) -> bool: ...

def formats() -> List[Format]: ...

class Font:
    number: int
    family: int
    name: str

class Margins:
    left: int
    right_edge: int

class Indents:
    left: int
    right: int
    first: int

class Spacing:
    kind: int
    line: int
    before: int
    after: int

class TabStop:
    position: int
    align: Union[str, int]
    leader: Optional[str]
    decimal: Optional[str]

class _Chars:
    font: int
    size: int
    bold: bool
    italic: bool
    underline: bool
    strike: bool
    script: str

class Run(_Chars):
    text: str

class Special(_Chars):
    kind: Union[str, int]

class Field(_Chars):
    kind: str

class Paragraph:
    style: Optional[int]
    align: Union[str, int]
    indents: Indents
    spacing: Spacing
    tabs: Tuple[TabStop, ...]
    runs: Tuple[Union[Run, Special, Field], ...]
    @property
    def text(self) -> str: ...

class Document:
    @property
    def name(self) -> str: ...
    @property
    def encoding(self) -> str: ...
    @property
    def encoding_choice(self) -> dict: ...
    @property
    def read_in_part(self) -> Optional[str]: ...
    @property
    def salvaged(self) -> Optional[dict]: ...
    @property
    def suspect_text(self) -> Optional[dict]: ...
    @property
    def closed(self) -> bool: ...
    @property
    def paragraphs(self) -> List[Paragraph]: ...
    @property
    def fonts(self) -> Tuple[Font, ...]: ...
    @property
    def margins(self) -> Optional[Margins]: ...
    @property
    def info(self) -> dict: ...
    @property
    def text(self) -> str: ...
    def __iter__(self) -> Iterator[Paragraph]: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, i: int) -> Paragraph: ...
    @overload
    def __getitem__(self, i: slice) -> List[Paragraph]: ...
    def convert(self, format: str = "text", *, max_output: Optional[int] = ...,
                fields: Optional[str] = None) -> Union[str, bytes]: ...
    def save(self, path: PathLike, format: Optional[str] = None, *, force: bool = False,
             max_output: Optional[int] = ..., fields: Optional[str] = None) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> Document: ...
    def __exit__(self, *exc: object) -> None: ...
    def _repr_html_(self) -> str: ...

def open(src: Source, encoding: str = "auto", *, name: Optional[str] = None, salvage: bool = False) -> Document: ...
def convert(src: Source, dst: PathLike, format: Optional[str] = None, *, encoding: str = "auto",
            force: bool = False, max_output: Optional[int] = ..., fields: Optional[str] = None) -> None: ...
def inventory(*paths: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], encoding: str = "auto") -> dict: ...
