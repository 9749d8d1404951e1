// The block chain: reading a block header and finding a block by type and
// sequence number along the next links.
#include "document/document.h"
#include "io/io.h"

int32_t get_block_hdr(Proc *proc) {
    BlockHeader &h = proc->blockHdr;
    h.magic = static_cast<uint32_t>(get_long(proc));
    h.next = get_long(proc);
    h.blockType = static_cast<uint32_t>(get_long(proc));
    h.flags = static_cast<uint16_t>(get_int(proc));
    h.blockSeq = static_cast<uint16_t>(get_int(proc));
    h.dataLength = static_cast<uint32_t>(get_long(proc));
    return h.magic == BLOCK_MAGIC ? 1 : -1;
}

namespace {

// Moves the search along the current header's next link (known to be positive):
// reads the header there and notes its offset in *at. False when that header lacks
// the magic or the walk has come round a cycle.
bool follow_next(LinkGuard *guard, int32_t *at, Proc *proc) {
    int32_t next = proc->blockHdr.next;
    if (link_guard_cycled(guard, next)) return false;
    *at = next;
    xbseek(next, 0, proc);
    return get_block_hdr(proc) == 1;
}

}  // namespace

int32_t goto_block_hdr(uint32_t blockType, uint16_t seq, RleStream *stream, Proc *proc) {
    int32_t at = xbtell(proc);
    if (at < 0) return -1;  // no header lies before the start of the file
    if (get_block_hdr(proc) != 1) return -1;
    const BlockHeader &h = proc->blockHdr;
    LinkGuard guard;
    link_guard_start(&guard, at);

    // Type scan: on to the first block of the wanted type.
    while (h.blockType != blockType) {
        if (h.next <= 0) return -1;
        if (!follow_next(&guard, &at, proc)) return -1;
    }
    // Sequence scan along the chain; sequence numbers rise along the links.
    while (h.blockSeq != seq) {
        if (h.blockType != blockType) return -1;  // the chain is broken by another type
        if (h.blockSeq > seq) return -1;          // the wanted block is missing
        if (h.next <= 0) return -1;
        if (!follow_next(&guard, &at, proc)) return -1;
    }

    // The block's data starts right after its header.
    if (h.flags & BLOCK_HAS_DATA) {
        uint32_t dataPos = static_cast<uint32_t>(at) + static_cast<uint32_t>(BLOCK_HEADER_SIZE);
        rle_open(stream, dataPos, h.dataLength, proc);
    } else {
        rle_open(stream, 0, 0, proc);
    }
    return at;
}
