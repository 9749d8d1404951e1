// File access: the host file wrappers, the 512-byte byte reader and the
// run-length-coded block streams.
#ifndef JW_IO_IO_H
#define JW_IO_IO_H

#include <cstdint>

#include "proc.h"

// --- byte reader over the host's file (Proc::buf) ---

// Refills the byte reader's buffer; its first byte, or -1 (bufLeft then stays -1).
int32_t xbfilbuf(Proc *proc);
// The next byte of the file as 0 to 255, or -1 at the end or on a failed read.
inline int32_t xbgetc(Proc *proc) {
    if (--proc->bufLeft >= 0) return *proc->bufPtr++;
    return xbfilbuf(proc);
}
// Pushes back the byte just returned by xbgetc (only after a byte, not after -1).
inline void xbungetc(Proc *proc) {
    ++proc->bufLeft;
    --proc->bufPtr;
}
// The file offset of the byte the next xbgetc returns.
int32_t xbtell(Proc *proc);
// Positions the reader: origin ORIGIN_CURRENT relative, ORIGIN_END from the end, else absolute; 0 or -1.
int32_t xbseek(int32_t offset, int16_t origin, Proc *proc);
// A 16-bit little-endian integer, sign-extended; missing bytes read as all ones.
int32_t get_int(Proc *proc);
// A 32-bit little-endian integer; missing bytes read as all ones.
int32_t get_long(Proc *proc);
// Reads n bytes of a field that is not examined and drops them.
inline void skip_bytes(int32_t n, Proc *proc) {
    for (int32_t i = 0; i < n; ++i) xbgetc(proc);
}

// --- run-length-coded streams (Proc::formatStream ... tokenStream) ---

// Binds a stream to its RleSave and buffer; done once by VwStreamOpen.
void rle_bind(RleStream *stream, RleSave *save, uint8_t *buf, int16_t size, Proc *proc);
// Puts the byte reader over file with an empty buffer and binds the four streams to their buffers.
void io_bind(CharFile *file, Proc *proc);
// Gives a stream checkpoints for seeks outside its buffer (null: none), all empty.
void rle_bind_marks(RleStream *stream, RleMarks *marks, Proc *proc);
// Puts a stream in the opened state on a block whose data starts at filePos (length 0 = no data).
void rle_open(RleStream *stream, uint32_t filePos, uint32_t length, Proc *proc);
// Refills a stream's buffer; its first byte, or -1.
int32_t xbdfilbuf(RleStream *stream, Proc *proc);
// The next decoded byte as 0 to 255, or -1 when the block's data is exhausted.
inline int32_t xbdgetc(RleStream *stream, Proc *proc) {
    if (--stream->bufLeft >= 0) return *stream->bufPtr++;
    return xbdfilbuf(stream, proc);
}
// The decoded offset of the byte the next xbdgetc returns.
int32_t xbdtell(const RleStream *stream, Proc *proc);
// Positions a stream in decoded bytes: origin ORIGIN_CURRENT relative, else absolute; 0 or -1.
int32_t xbdseek(int32_t offset, int16_t origin, RleStream *stream, Proc *proc);
// Decodes from the reader's position into the stream's buffer; the bytes placed.
int16_t fill_rle(RleStream *stream, Proc *proc);
// Decodes and drops count bytes; -1 with nothing changed when count >= dataLeft.
int32_t skip_rle(int32_t count, RleStream *stream, Proc *proc);
// The file offset of the coded item that gives decoded position pos of the stream's
// buffer, found by decoding the buffer's coded bytes again; -1 outside the buffer.
// Moves the byte reader (every refill positions it anew).
int32_t rle_file_offset(const RleStream *stream, int32_t pos, Proc *proc);
// Two decoded bytes, low first, sign-extended; missing bytes read as all ones.
int32_t get_d_int(RleStream *stream, Proc *proc);
// Four decoded bytes, lowest first; missing bytes read as all ones.
int32_t get_d_long(RleStream *stream, Proc *proc);
// Decodes n bytes of a field that is not examined and drops them, byte by byte as
// reading them would (unlike skip_rle, also past the end of the data).
inline void skip_d_bytes(int32_t n, RleStream *stream, Proc *proc) {
    for (int32_t i = 0; i < n; ++i) xbdgetc(stream, proc);
}

#endif
