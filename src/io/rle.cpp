// Run-length-coded block streams. Each stream decodes one block's data into
// a buffer of its own, reading the coded bytes through the shared byte reader,
// and keeps in its RleSave the decoder state at the start of its buffer, from
// which the buffer can be decoded again.
// The coding is described with RLE_ESCAPE in jwformat.h.
#include <algorithm>
#include <cstring>

#include "io/io.h"

namespace {

constexpr uint32_t RLE_COUNT_MAX = INT32_MAX;  // a larger count saturates here
constexpr uint32_t SALVAGE_MAX_RUN = 1u << 16;  // salvage: a longer run in text is damage

// Adds group << shift to a count, saturating at RLE_COUNT_MAX.
uint32_t add_group(uint32_t count, uint32_t group, uint32_t shift) {
    if (group == 0) return count;
    if (shift >= 31 || group > ((RLE_COUNT_MAX - count) >> shift)) return RLE_COUNT_MAX;
    return count + (group << shift);
}

// Reads the rest of a run after its escape: the count whose first byte is k,
// then the run byte. A file that ends inside the count ends the count with the
// groups read so far, and its missing run byte reads 0xFF like every missing
// byte, so from the cut on the block decodes as 0xFF bytes.
void read_run(int32_t k, RleStream *stream, Proc *proc) {
    uint32_t count = 0;
    uint32_t shift = 0;
    while (k >= 0 && (k & RLE_MORE) != 0) {
        count = add_group(count, static_cast<uint32_t>(k & RLE_GROUP), shift);
        if (shift < 31) shift += RLE_GROUP_BITS;
        k = xbgetc(proc);
    }
    if (k >= 0) count = add_group(count, static_cast<uint32_t>(k), shift);
    stream->runCount = static_cast<int32_t>(count);
    stream->runByte = static_cast<uint8_t>(xbgetc(proc) & 0xFF);
}

// Decodes the next item: a literal byte (returned) or a run (the stream's
// runCount and runByte set; -1 returned).
int32_t next_item(RleStream *stream, Proc *proc) {
    int32_t c = xbgetc(proc) & 0xFF;  // a missing byte reads as a literal 0xFF
    if (c != RLE_ESCAPE) return c;
    int32_t k = xbgetc(proc);
    if (k == 0) return RLE_ESCAPE;
    read_run(k, stream, proc);
    return -1;
}

// Produces pending run bytes into buf[n...]; the new n.
int32_t put_run(RleStream *stream, int32_t n) {
    int32_t take = std::min({stream->dataLeft, stream->runCount, stream->bufSize - n});
    if (take <= 0) return n;
    std::memset(stream->buf + n, stream->runByte, static_cast<size_t>(take));
    stream->dataLeft -= take;
    stream->runCount -= take;
    return n + take;
}

// Records the decoder state as the one at the start of the current buffer.
void save_fill_state(RleStream *stream) {
    RleSave *save = stream->save;
    save->fillFilePos = stream->filePos;
    save->fillDataLeft = stream->dataLeft;
    save->fillRunCount = stream->runCount;
    save->fillRunByte = stream->runByte;
}

// Decoding starts again from a sound state (the block's start or a checkpoint).
void marks_restart(RleStream *stream, Proc *proc) {
    RleMarks *m = stream->marks;
    m->sound = 1;
    m->misses = proc->readMisses;
}

// Keeps the state at the start of the current buffer as a checkpoint: in a free
// slot, else in place of the nearest one below it (the same reader moving on),
// else of the farthest one above. A state reached through a failed seek or read or
// an empty read is not kept, nor the block's start, which the RleSave holds.
void marks_record(RleStream *stream, Proc *proc) {
    RleMarks *m = stream->marks;
    if (m->misses != proc->readMisses) m->sound = 0;
    int32_t pos = stream->bufPos;
    if (!m->sound || pos <= 0) return;
    int below = -1, above = -1;
    for (int i = 0; i < m->count; ++i) {
        int32_t p = m->mark[i].pos;
        if (p == pos) return;
        if (p < pos && (below < 0 || p > m->mark[below].pos)) below = i;
        if (p > pos && (above < 0 || p > m->mark[above].pos)) above = i;
    }
    int slot = m->count < RLE_MARK_COUNT ? m->count++ : below >= 0 ? below : above;
    RleMark &k = m->mark[slot];
    k.pos = pos;
    k.filePos = stream->filePos;
    k.dataLeft = stream->dataLeft;
    k.runCount = stream->runCount;
    k.runByte = stream->runByte;
}

// The checkpoint nearest below or at target that lies above from, or null.
const RleMark *marks_find(const RleStream *stream, int64_t from, int64_t target) {
    const RleMarks *m = stream->marks;
    const RleMark *best = nullptr;
    for (int i = 0; i < m->count; ++i) {
        const RleMark &k = m->mark[i];
        if (k.pos > from && k.pos <= target && (!best || k.pos > best->pos)) best = &k;
    }
    return best;
}

// Copies the literals that lie in the byte reader's buffer, up to the first escape,
// into out (at most room of them) and consumes them from the reader, as
// reading them one by one would; the number copied. The escape is searched for
// with memchr, which the C library does many bytes at a time.
int32_t copy_literals(uint8_t *out, int32_t room, Proc *proc) {
    int32_t avail = proc->bufLeft;
    if (avail <= 0) return 0;
    int32_t limit = avail < room ? avail : room;
    const uint8_t *from = proc->bufPtr;
    const void *escape = std::memchr(from, RLE_ESCAPE, static_cast<size_t>(limit));
    int32_t take = escape ? static_cast<int32_t>(static_cast<const uint8_t *>(escape) - from) : limit;
    std::memcpy(out, from, static_cast<size_t>(take));
    proc->bufPtr += take;
    proc->bufLeft = static_cast<int16_t>(avail - take);
    return take;
}

// Skips up to want decoded bytes of the items that lie whole in the byte reader's
// buffer, as next_item and read_run would read them; stops at an item that runs
// past the buffer's end, leaving it for them. A run only partly needed stays
// pending in the stream. The number of decoded bytes skipped.
int32_t skip_buffered(int32_t want, RleStream *stream, Proc *proc) {
    uint8_t *p = proc->bufPtr;
    const uint8_t *end = p + (proc->bufLeft > 0 ? proc->bufLeft : 0);
    int32_t got = 0;
    while (got < want && p < end) {
        if (*p != RLE_ESCAPE) {
            ++p;
            ++got;
            continue;
        }
        if (end - p < 2) break;
        if (p[1] == 0) {  // an escaped escape
            p += 2;
            ++got;
            continue;
        }
        const uint8_t *q = p + 1;
        uint32_t count = 0, shift = 0;
        for (; q < end && (*q & RLE_MORE) != 0; ++q) {
            count = add_group(count, static_cast<uint32_t>(*q & RLE_GROUP), shift);
            if (shift < 31) shift += RLE_GROUP_BITS;
        }
        if (end - q < 2) break;  // the last group or the run byte lies past the buffer
        count = add_group(count, *q, shift);
        stream->runByte = q[1];
        p += (q - p) + 2;
        int32_t run = static_cast<int32_t>(count);
        int32_t take = std::min(run, want - got);
        got += take;
        if (take < run) {
            stream->runCount = run - take;
            break;
        }
    }
    proc->bufLeft = static_cast<int16_t>(end - p);
    proc->bufPtr = p;
    return got;
}

// Salvage: the block's data ends here, before its decoded length. The length in the
// RleSave (and the state at the buffer's start) are shortened by what is not there, so
// that the stream's invariants hold and a restore decodes up to the same place.
void end_early(RleStream *stream) {
    RleSave *save = stream->save;
    save->dataLength -= static_cast<uint32_t>(stream->dataLeft);
    save->fillDataLeft -= stream->dataLeft;
    stream->dataLeft = 0;
    stream->runCount = 0;
}

// Salvage: the file ended inside the block's coded data; the block ends there.
void cut_short(RleStream *stream) {
    stream->cut = 1;
    end_early(stream);
}

// fill_rle for salvage: item by item, stopping at the end of the file instead of
// reading each missing byte as 0xFF. In text, an escaped escape right before a
// zero byte is taken as the first byte of a lost stretch and decodes as 0: a
// sector of zeros that begins just after an escape makes that pair, and a
// document's text holds no zero bytes (token data does, so it is left alone).
int16_t fill_rle_salvage(RleStream *stream, Proc *proc) {
    const bool text = stream->buf == proc->textBuf;
    int32_t n = 0;
    if (stream->runCount > 0) n = put_run(stream, n);
    while (stream->dataLeft > 0 && n < stream->bufSize) {
        // A block's coded data ends where the next header begins: short of its length,
        // the block was damaged (unless its header was lost and its length is unknown).
        if (static_cast<uint32_t>(xbtell(proc)) >= stream->codedEnd) {
            if (!stream->orphan) stream->cut = 1;
            end_early(stream);
            break;
        }
        int32_t c = xbgetc(proc);
        if (c == RLE_ESCAPE) {
            int32_t k = xbgetc(proc);
            if (k == 0) {
                int32_t after = text ? xbgetc(proc) : -1;
                if (after >= 0) xbungetc(proc);
                c = after == 0 ? 0 : RLE_ESCAPE;
            } else if (k > 0) {
                uint32_t count = 0, shift = 0;
                while (k > 0 && (k & RLE_MORE) != 0) {
                    count = add_group(count, static_cast<uint32_t>(k & RLE_GROUP), shift);
                    if (shift < 31) shift += RLE_GROUP_BITS;
                    k = xbgetc(proc);
                }
                int32_t runByte = k >= 0 ? xbgetc(proc) : -1;
                count = add_group(count, static_cast<uint32_t>(k), shift);
                // A run longer than any a document's text holds is damage (a count read from
                // a lost stretch's bytes): the block ends there.
                if (runByte < 0 || (text && count > SALVAGE_MAX_RUN)) {
                    cut_short(stream);
                    break;
                }
                stream->runCount = static_cast<int32_t>(count);
                stream->runByte = static_cast<uint8_t>(runByte);
                n = put_run(stream, n);
                continue;
            } else {
                c = -1;
            }
        }
        if (c < 0) {
            cut_short(stream);
            break;
        }
        stream->buf[n++] = static_cast<uint8_t>(c);
        --stream->dataLeft;
    }
    stream->filePos = static_cast<uint32_t>(xbtell(proc));
    return static_cast<int16_t>(n);
}

// a + b on decoded offsets, wrapping instead of overflowing.
int32_t add_pos(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void rle_bind(RleStream *stream, RleSave *save, uint8_t *buf, int16_t size, Proc *) {
    stream->save = save;
    stream->buf = buf;
    stream->bufSize = size;
    stream->marks = nullptr;
}

void io_bind(CharFile *file, Proc *proc) {
    proc->hFile = file;
    proc->bufLeft = 0;
    proc->bufCount = 0;
    proc->bufPos = 0;
    rle_bind(&proc->formatStream, &proc->formatSave, proc->formatBuf, FORMAT_BUF_SIZE, proc);
    rle_bind(&proc->infoStream, &proc->infoSave, proc->infoBuf, INFO_BUF_SIZE, proc);
    rle_bind(&proc->textStream, &proc->textSave, proc->textBuf, TEXT_BUF_SIZE, proc);
    rle_bind(&proc->tokenStream, &proc->tokenSave, proc->tokenBuf, TOKEN_BUF_SIZE, proc);
}

void rle_bind_marks(RleStream *stream, RleMarks *marks, Proc *proc) {
    stream->marks = marks;
    if (!marks) return;
    marks->count = 0;
    marks_restart(stream, proc);
}

void rle_open(RleStream *stream, uint32_t filePos, uint32_t length, Proc *proc) {
    // A length beyond what the stream counts (INT32_MAX) reads as a block without data,
    // in the RleSave too, so that a snapshot taken on it restores like any other.
    if (length > static_cast<uint32_t>(INT32_MAX)) length = 0;
    stream->filePos = filePos;
    stream->dataLeft = static_cast<int32_t>(length);
    stream->runCount = 0;
    stream->runByte = 0;
    stream->bufPos = 0;
    stream->bufCount = 0;
    stream->bufLeft = 0;
    stream->cut = 0;
    stream->codedEnd = UINT32_MAX;
    stream->orphan = 0;
    RleSave *save = stream->save;
    save->dataStart = filePos;
    save->dataLength = length;
    save->fillFilePos = filePos;
    save->fillDataLeft = static_cast<int32_t>(length);
    save->fillRunCount = 0;
    save->fillRunByte = 0;
    if (stream->marks) {
        stream->marks->count = 0;  // they belonged to the previous block
        marks_restart(stream, proc);
    }
}

int16_t fill_rle(RleStream *stream, Proc *proc) {
    if (proc->salvageOn) return fill_rle_salvage(stream, proc);
    int32_t n = 0;
    if (stream->runCount > 0) n = put_run(stream, n);
    while (stream->dataLeft > 0 && n < stream->bufSize) {
        // Literals in bulk while the reader's buffer has them; what stops them (an
        // escape or the end of the reader's buffer) is read as one item.
        int32_t room = std::min(stream->dataLeft, stream->bufSize - n);
        int32_t copied = copy_literals(stream->buf + n, room, proc);
        n += copied;
        stream->dataLeft -= copied;
        if (copied == room) continue;
        int32_t c = next_item(stream, proc);
        if (c >= 0) {
            stream->buf[n++] = static_cast<uint8_t>(c);
            --stream->dataLeft;
        } else {
            n = put_run(stream, n);  // what the buffer cannot take stays pending
        }
    }
    stream->filePos = static_cast<uint32_t>(xbtell(proc));
    return static_cast<int16_t>(n);
}

int32_t skip_rle(int32_t count, RleStream *stream, Proc *proc) {
    if (count >= stream->dataLeft) return -1;
    int32_t done = 0;
    while (done < count) {
        // The items the reader's buffer holds whole, in one pass over it; the rest one
        // item at a time, refilling the buffer as reading does.
        if (stream->runCount <= 0) {
            int32_t got = skip_buffered(count - done, stream, proc);
            stream->dataLeft -= got;
            done += got;
            if (done >= count) break;
        }
        if (stream->runCount <= 0 && next_item(stream, proc) >= 0) {
            --stream->dataLeft;
            ++done;
            continue;
        }
        // A run, pending or just read; the rest of it that is not needed stays pending.
        int32_t take = std::min(stream->runCount, count - done);
        if (take <= 0) continue;
        stream->dataLeft -= take;
        stream->runCount -= take;
        done += take;
    }
    return 0;
}

int32_t xbdfilbuf(RleStream *stream, Proc *proc) {
    save_fill_state(stream);
    stream->bufPos = add_pos(stream->bufPos, stream->bufCount);
    if (stream->marks) marks_record(stream, proc);
    xbseek(static_cast<int32_t>(stream->filePos), ORIGIN_START, proc);  // a failed seek shows up as missing bytes
    stream->bufCount = fill_rle(stream, proc);
    if (stream->bufCount == 0) {
        // Exhausted: bufLeft rests at -1 (xbdtell one past the end) and every
        // further xbdgetc tries again, decoding nothing.
        stream->bufLeft = -1;
        return -1;
    }
    stream->bufLeft = static_cast<int16_t>(stream->bufCount - 1);
    stream->bufPtr = stream->buf + 1;
    return stream->buf[0];
}

int32_t xbdtell(const RleStream *stream, Proc *) {
    return add_pos(stream->bufPos, static_cast<int32_t>(stream->bufCount) - stream->bufLeft);
}

int32_t xbdseek(int32_t offset, int16_t origin, RleStream *stream, Proc *proc) {
    int64_t target = offset;
    if (origin == ORIGIN_CURRENT) target += xbdtell(stream, proc);
    int64_t start = stream->bufPos;
    int64_t end = start + stream->bufCount;
    // A negative target is refused like one past the end, leaving the stream as it was.
    if (target < 0 || target > INT32_MAX || target >= end + stream->dataLeft) return -1;
    if (start <= target && target < end) {
        stream->bufLeft = static_cast<int16_t>(end - target);
        stream->bufPtr = stream->buf + (stream->bufCount - stream->bufLeft);
        return 0;
    }
    int32_t skip = 0;
    // A checkpoint nearer the target than where decoding would start gives the same
    // bytes sooner; without one, decoding starts at the block's start or the buffer's end.
    const RleMark *mark = stream->marks ? marks_find(stream, target < start ? 0 : end, target) : nullptr;
    if (mark) {
        stream->filePos = mark->filePos;
        stream->dataLeft = mark->dataLeft;
        stream->runCount = mark->runCount;
        stream->runByte = mark->runByte;
        stream->bufPos = mark->pos;
        skip = static_cast<int32_t>(target - mark->pos);
        marks_restart(stream, proc);
    } else if (target < start) {
        // Backward: decode the block again from its first coded byte.
        stream->filePos = stream->save->dataStart;
        stream->dataLeft = static_cast<int32_t>(stream->save->dataLength);
        stream->runCount = 0;
        stream->runByte = 0;
        stream->bufPos = 0;
        skip = static_cast<int32_t>(target);
        if (stream->marks) marks_restart(stream, proc);
    } else {
        // Forward: decode without storing from the end of the buffer.
        stream->bufPos = static_cast<int32_t>(end);
        skip = static_cast<int32_t>(target - end);
    }
    stream->bufCount = 0;
    stream->bufLeft = 0;
    xbseek(static_cast<int32_t>(stream->filePos), ORIGIN_START, proc);
    skip_rle(skip, stream, proc);  // the end test above excludes every count it refuses
    stream->bufPos = static_cast<int32_t>(target);
    stream->filePos = static_cast<uint32_t>(xbtell(proc));
    save_fill_state(stream);
    if (stream->marks) marks_record(stream, proc);
    return 0;
}

int32_t rle_file_offset(const RleStream *stream, int32_t pos, Proc *proc) {
    const RleSave *save = stream->save;
    int64_t want = int64_t{pos} - stream->bufPos;
    if (want < 0 || want >= stream->bufCount) return -1;
    // A run pending at the buffer's start began before the coded bytes decoded from here.
    int64_t done = save->fillRunCount > 0 ? save->fillRunCount : 0;
    if (want < done) return static_cast<int32_t>(save->fillFilePos);
    xbseek(static_cast<int32_t>(save->fillFilePos), ORIGIN_START, proc);
    for (;;) {
        int32_t at = xbtell(proc);
        int32_t c = xbgetc(proc);
        if (c < 0) return -1;
        int64_t n = 1;
        if (c == RLE_ESCAPE) {
            int32_t k = xbgetc(proc);
            if (k < 0) return -1;
            if (k != 0) {
                uint32_t count = 0, shift = 0;
                while (k > 0 && (k & RLE_MORE) != 0) {
                    count = add_group(count, static_cast<uint32_t>(k & RLE_GROUP), shift);
                    if (shift < 31) shift += RLE_GROUP_BITS;
                    k = xbgetc(proc);
                }
                if (k < 0 || xbgetc(proc) < 0) return -1;
                n = add_group(count, static_cast<uint32_t>(k), shift);
            }
        }
        if (want < done + n) return at;
        done += n;
    }
}

int32_t get_d_int(RleStream *stream, Proc *proc) {
    // A missing byte is -1: all its bits, and those above it, come out set.
    uint32_t low = static_cast<uint32_t>(xbdgetc(stream, proc)) & 0xFFu;
    uint32_t high = static_cast<uint32_t>(xbdgetc(stream, proc));
    return static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
}

int32_t get_d_long(RleStream *stream, Proc *proc) {
    uint32_t b0 = static_cast<uint32_t>(xbdgetc(stream, proc));
    uint32_t b1 = static_cast<uint32_t>(xbdgetc(stream, proc));
    uint32_t b2 = static_cast<uint32_t>(xbdgetc(stream, proc));
    uint32_t b3 = static_cast<uint32_t>(xbdgetc(stream, proc));
    return static_cast<int32_t>((b3 << 24) | (b2 << 16) | (b1 << 8) | b0);
}
