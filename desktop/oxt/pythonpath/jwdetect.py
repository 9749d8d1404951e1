"""Whether the bytes at the start of a file are a JustWrite / Q&A Write document,
as the filter judges them: the filter module the extension carries (bin/) opens
the bytes through a host written here with ctypes, and a document is what it
finds a header and a first block header in (VW_INFO_DOC_HEADER and
VW_INFO_BLOCK_FIRST of include/jwfilter.h). Nothing of the format is read here."""
import ctypes
import os

import jwformat as F

# Bytes from the start of the file that decide every layout: the furthest search
# start (the largest extension area) plus the search range.
HEAD_SIZE = max(l[4] for l in F.LAYOUTS.values() if l[4] is not None) + 0x7FFF + F.SEARCH_RANGE + len(F.BLOCK_MAGIC)

MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bin", "libjwfilter.so.0")

# include/jwfilter.h: routine table slots, information items and records.
_RTN_STREAMOPEN, _RTN_GETINFO, _RTN_LOCALUP, _RTN_LOCALDOWN, _RTN_ALLOCPROC, _RTN_FREEPROC = 0, 5, 8, 9, 10, 11
_RTN_COUNT = 19
_INFO_DOC_HEADER, _INFO_BLOCK_FIRST = 0x110, 0x111
_FILEID_JUSTWRITE1 = 0x042A

_CLOSE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)
_READ = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                         ctypes.POINTER(ctypes.c_uint32))
_SEEK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int32)
_TELL = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32))


class _BlockFile(ctypes.Structure):
    """struct BlockFileObject: the seven routine slots a host's file begins with."""
    _fields_ = [("close", _CLOSE), ("read", _READ), ("unused2", ctypes.c_void_p), ("seek", _SEEK),
                ("tell", _TELL), ("unused5", ctypes.c_void_p), ("open", ctypes.c_void_p)]


class _DocHeader(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint8), ("fontFields", ctypes.c_uint8), ("extension", ctypes.c_uint8),
                ("defaultFont", ctypes.c_uint8), ("fontCount", ctypes.c_uint16), ("reserved", ctypes.c_uint16),
                ("docInfoType", ctypes.c_uint32), ("fontType", ctypes.c_uint32), ("blockAreaStart", ctypes.c_uint32)]


class _Filter:
    """The filter module's routine table, loaded once."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        table = (ctypes.c_void_p * _RTN_COUNT)()
        lib.VwGetRtns.argtypes = [ctypes.c_void_p, ctypes.c_uint16]
        lib.VwGetRtns.restype = None
        lib.VwGetRtns(table, _RTN_COUNT)
        P = ctypes.c_void_p
        self.alloc = ctypes.CFUNCTYPE(P)(table[_RTN_ALLOCPROC])
        self.free = ctypes.CFUNCTYPE(None, P)(table[_RTN_FREEPROC])
        self.local_up = ctypes.CFUNCTYPE(None, P, ctypes.POINTER(P), P)(table[_RTN_LOCALUP])
        self.local_down = ctypes.CFUNCTYPE(None, P, ctypes.POINTER(P), P)(table[_RTN_LOCALDOWN])
        self.open = ctypes.CFUNCTYPE(ctypes.c_int32, P, ctypes.c_uint16, P, P, P)(table[_RTN_STREAMOPEN])
        self.get_info = ctypes.CFUNCTYPE(ctypes.c_int32, P, ctypes.c_uint16, P)(table[_RTN_GETINFO])
        self.lib = lib


_filter = None


def _module():
    global _filter
    if _filter is None:
        _filter = _Filter(MODULE)
    return _filter


def _file_over(data):
    """A BlockFile over bytes in memory; the object keeps its callbacks alive."""
    state = {"pos": 0}
    buf = ctypes.create_string_buffer(bytes(data), len(data)) if data else None

    def read(_, dst, wanted, delivered):
        n = max(0, min(wanted, len(data) - state["pos"]))
        if n:
            ctypes.memmove(dst, ctypes.addressof(buf) + state["pos"], n)
        state["pos"] += n
        delivered[0] = n
        return 0

    def seek(_, origin, offset):
        target = offset + (len(data) if origin == 2 else 0)
        if target < 0:
            return -1
        state["pos"] = target
        return 0

    def tell(_, pos):
        pos[0] = state["pos"]
        return 0

    f = _BlockFile(_CLOSE(lambda _: 0), _READ(read), None, _SEEK(seek), _TELL(tell), None, None)
    f.keep = (buf, read, seek, tell)
    return f


def version(data):
    """The format version of a document starting with `data` (the file's first
    HEAD_SIZE bytes, or all of a shorter file), or None when it is not one."""
    m = _module()
    proc = m.alloc()
    if not proc:
        return None
    f = _file_over(data)
    cf = ctypes.c_void_p()
    try:
        m.local_up(ctypes.addressof(f), ctypes.byref(cf), proc)
        if not cf.value:
            return None
        m.open(cf, _FILEID_JUSTWRITE1, None, None, proc)
        header = _DocHeader()
        block = (ctypes.c_uint8 * 20)()
        if m.get_info(ctypes.byref(header), _INFO_DOC_HEADER, proc) != 1:
            return None
        if m.get_info(block, _INFO_BLOCK_FIRST, proc) != 1:
            return None
        return header.version
    finally:
        if cf.value:
            back = ctypes.c_void_p()
            m.local_down(cf, ctypes.byref(back), proc)
        m.free(proc)
