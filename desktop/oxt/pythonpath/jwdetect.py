"""Whether the bytes at the start of a file are a JustWrite / Q&A Write document:
the filter's header checks (the version byte, the bytes after it that are 0, and
the first block header where the reader looks for it), on the facts in jwformat,
which the build writes from the filter's format header."""
import jwformat as F

# Bytes from the start of the file that decide every layout: the furthest search
# start (the largest extension area) plus the search range.
HEAD_SIZE = max(l[4] for l in F.LAYOUTS.values() if l[4] is not None) + 0x7FFF + F.SEARCH_RANGE + len(F.BLOCK_MAGIC)


def _u16(data, at):
    """The little-endian 16-bit word at `at`, or None past the end."""
    return int.from_bytes(data[at:at + 2], "little") if at + 2 <= len(data) else None


def _magic_at(data, at):
    return at >= 0 and data[at:at + len(F.BLOCK_MAGIC)] == F.BLOCK_MAGIC


def version(data):
    """The format version of a document starting with `data` (the file's first
    HEAD_SIZE bytes, or all of a shorter file), or None when it is not one."""
    if len(data) < F.ZERO_AT + F.ZERO_COUNT:
        return None
    v = data[F.VERSION_AT]
    if v not in F.LAYOUTS or any(data[F.ZERO_AT:F.ZERO_AT + F.ZERO_COUNT]):
        return None
    block_at, flag_at, ext_block_at, length_at, search_from = F.LAYOUTS[v]
    # A flag cut off by the end of the file reads as set, as the filter reads it.
    if flag_at is None or _u16(data, flag_at) == 0:
        return v if _magic_at(data, block_at) else None
    if ext_block_at is not None:
        return v if _magic_at(data, ext_block_at) else None
    length = _u16(data, length_at)
    if length is None:
        return None
    start = (length - 0x10000 if length >= 0x8000 else length) + search_from
    if start < 0:
        return None
    return v if data.find(F.BLOCK_MAGIC, start, start + F.SEARCH_RANGE + len(F.BLOCK_MAGIC) - 1) >= 0 else None
