// Run-length-coded block streams. Each stream decodes one block's data into
// a buffer of its own, reading the coded bytes through the shared byte reader,
// and keeps in its RleSave the decoder state at the start of its buffer, from
// which the buffer can be decoded again.
//
// Coding: a byte other than RLE_ESCAPE stands for itself; RLE_ESCAPE then 0
// stands for one RLE_ESCAPE; RLE_ESCAPE then a nonzero byte starts a run: a
// base-128 count, least significant group first (bit RLE_MORE marks a group
// that another follows), then the run byte.
#include <algorithm>
#include <cstring>

#include "io/io.h"

namespace {

constexpr int32_t RLE_ESCAPE = 0xEE;
constexpr int32_t RLE_MORE = 0x80;      // count byte: another group follows
constexpr int32_t RLE_GROUP = 0x7F;     // count byte: the group's bits
constexpr uint32_t RLE_GROUP_BITS = 7;
constexpr uint32_t RLE_COUNT_MAX = INT32_MAX;  // a larger count saturates here
constexpr int16_t ORIGIN_CURRENT = 1;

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

// a + b on decoded offsets, wrapping instead of overflowing.
int32_t add_pos(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void rle_bind(RleStream *stream, RleSave *save, uint8_t *buf, int16_t size, Proc *) {
    stream->save = save;
    stream->buf = buf;
    stream->bufSize = size;
}

void rle_open(RleStream *stream, uint32_t filePos, uint32_t length, Proc *) {
    // A length beyond INT32_MAX cannot be counted in dataLeft: such a block reads as one
    // of length 0, so that the stream, its RleSave and a snapshot of them stay consistent.
    if (length > static_cast<uint32_t>(INT32_MAX)) length = 0;
    stream->filePos = filePos;
    stream->dataLeft = static_cast<int32_t>(length);
    stream->runCount = 0;
    stream->runByte = 0;
    stream->bufPos = 0;
    stream->bufCount = 0;
    stream->bufLeft = 0;
    RleSave *save = stream->save;
    save->dataStart = filePos;
    save->dataLength = length;
    save->fillFilePos = filePos;
    save->fillDataLeft = static_cast<int32_t>(length);
    save->fillRunCount = 0;
    save->fillRunByte = 0;
}

int16_t fill_rle(RleStream *stream, Proc *proc) {
    int32_t n = 0;
    if (stream->runCount > 0) n = put_run(stream, n);
    while (stream->dataLeft > 0 && n < stream->bufSize) {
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
    xbseek(static_cast<int32_t>(stream->filePos), 0, proc);  // a failed seek shows up as missing bytes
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
    if (target < start) {
        // Backward: decode the block again from its first coded byte.
        stream->filePos = stream->save->dataStart;
        stream->dataLeft = static_cast<int32_t>(stream->save->dataLength);
        stream->runCount = 0;
        stream->runByte = 0;
        stream->bufPos = 0;
        skip = static_cast<int32_t>(target);
    } else {
        // Forward: decode without storing from the end of the buffer.
        stream->bufPos = static_cast<int32_t>(end);
        skip = static_cast<int32_t>(target - end);
    }
    stream->bufCount = 0;
    stream->bufLeft = 0;
    xbseek(static_cast<int32_t>(stream->filePos), 0, proc);
    skip_rle(skip, stream, proc);  // the end test above excludes every count it refuses
    stream->bufPos = static_cast<int32_t>(target);
    stream->filePos = static_cast<uint32_t>(xbtell(proc));
    save_fill_state(stream);
    return 0;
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
