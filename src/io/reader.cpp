// The byte reader: one 512-byte read-ahead buffer in Proc over the host's
// file. Refills always seek first, because the streams, the host and the
// character reader all move the host's file position between refills.
#include "io/io.h"
#include "reason.h"

namespace {

BlockFile reader_file(const Proc *proc) { return proc->hFile->blockFile; }

// a + b on file offsets, wrapping instead of overflowing.
int32_t add_offset(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

int32_t xbfilbuf(Proc *proc) {
    BlockFile file = reader_file(proc);
    proc->bufPos = add_offset(proc->bufPos, proc->bufCount);
    // A failed seek shows up as a failed read, or as bytes from elsewhere: then no
    // decoder checkpoint taken from here on is trusted either.
    if (VwBlockSeek(file, proc->bufPos, ORIGIN_START) == -1) {
        ++proc->readMisses;
        note_miss(MISS_SEEK, proc->bufPos, proc);
    }
    uint16_t count = 0;
    bool readFailed = VwBlockRead(file, proc->buf, READER_BUF_SIZE, &count) == -1;
    if (readFailed) count = 0;
    proc->bufCount = static_cast<int16_t>(count);  // at most READER_BUF_SIZE
    if (count == 0) {
        // Exhausted: bufLeft rests at -1 (xbtell one past the end) and every
        // further xbgetc tries the read again at the same offset.
        proc->bufLeft = -1;
        ++proc->readMisses;  // decoder checkpoints taken from here on are not trusted
        note_miss(readFailed ? MISS_READ : MISS_END, proc->bufPos, proc);
        return -1;
    }
    proc->bufLeft = static_cast<int16_t>(count - 1);
    proc->bufPtr = proc->buf + 1;
    return proc->buf[0];
}

int32_t xbtell(Proc *proc) {
    return add_offset(proc->bufPos, static_cast<int32_t>(proc->bufCount) - proc->bufLeft);
}

int32_t xbseek(int32_t offset, int16_t origin, Proc *proc) {
    BlockFile file = reader_file(proc);
    int64_t target = offset;
    if (origin == ORIGIN_CURRENT) {
        target = static_cast<int64_t>(offset) + xbtell(proc);
    } else if (origin == ORIGIN_END) {
        if (VwBlockSeek(file, offset, ORIGIN_END) == -1) return -1;
        target = VwBlockTell(file);
        if (target == -1) return -1;
    }
    // A target before the start of the file, or beyond what a signed 32-bit
    // offset holds, is refused and the reader stays where it was.
    if (target < 0 || target > INT32_MAX) return -1;
    int64_t start = proc->bufPos;
    int64_t end = start + proc->bufCount;
    if (start <= target && target < end) {
        proc->bufLeft = static_cast<int16_t>(end - target);
        proc->bufPtr = proc->buf + (target - start);
        return 0;
    }
    proc->bufCount = 0;
    proc->bufLeft = 0;
    proc->bufPos = static_cast<int32_t>(target);
    return VwBlockSeek(file, proc->bufPos, ORIGIN_START);
}

int32_t get_int(Proc *proc) {
    // A missing byte is -1: all its bits, and those above it, come out set.
    uint32_t low = static_cast<uint32_t>(xbgetc(proc)) & 0xFFu;
    uint32_t high = static_cast<uint32_t>(xbgetc(proc));
    return static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
}

int32_t get_long(Proc *proc) {
    uint32_t b0 = static_cast<uint32_t>(xbgetc(proc));
    uint32_t b1 = static_cast<uint32_t>(xbgetc(proc));
    uint32_t b2 = static_cast<uint32_t>(xbgetc(proc));
    uint32_t b3 = static_cast<uint32_t>(xbgetc(proc));
    return static_cast<int32_t>((b3 << 24) | (b2 << 16) | (b1 << 8) | b0);
}
