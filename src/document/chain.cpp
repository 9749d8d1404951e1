// The block chain: reading a block header and finding a block by type and
// sequence number along the next links.
//
// Text and token blocks are all searched from the content index block's
// header. Such a search for a number s passes exactly the headers that an
// earlier successful search for a lower number t passed, up to the header
// where that one stopped (every header before it has a number below t, so
// below s too), and then goes on from there. Each stream therefore remembers
// where its last search stopped, with the cycle guard's state at that point,
// and a search for a higher number resumes there: reading a document from
// start to end reads each header a bounded number of times instead of once
// per later block. What such a search passes depends only on the file, so the
// marks hold across a restore too; a ladder of them spread over the numbers
// lets the first search after a jump back start near its block.
#include <algorithm>

#include "document/document.h"
#include "io/io.h"
#include "reason.h"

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

// A search standing on a header: its offset (the header itself is in blockHdr)
// and the cycle guard's state.
struct Walk {
    int32_t at;        // file offset of the current header
    LinkGuard guard;   // the guard over the links followed so far
};

// Notes how a failed search ended, for fail_walk; false.
bool walk_ended(WalkEnd end, int32_t at, Proc *proc) {
    proc->walkEnd = end;
    proc->walkAt = at;
    return false;
}

// The next link of the header at offset at; -1 when no header can be read there.
int32_t link_at(int32_t at, Proc *proc) {
    xbseek(at, ORIGIN_START, proc);
    if (get_block_hdr(proc) != 1) return -1;
    return proc->blockHdr.next;
}

// Moves the search along the current header's next link (known to be positive):
// reads the header there and notes its offset. False when that header lacks the
// magic or the walk has come round a cycle.
bool follow_next(Walk *walk, Proc *proc) {
    int32_t next = proc->blockHdr.next;
    if (link_guard_cycled(&walk->guard, next)) return walk_ended(WALK_LOOP, link_cycle_entry(&walk->guard, proc), proc);
    walk->at = next;
    xbseek(next, ORIGIN_START, proc);
    if (get_block_hdr(proc) != 1) return walk_ended(WALK_NO_LINKED_HEADER, next, proc);
    return true;
}

// Sequence scan along the chain from the current header; sequence numbers rise
// along the links. True when the current header is then block seq.
bool scan_sequence(Walk *walk, uint32_t blockType, uint16_t seq, Proc *proc) {
    const BlockHeader &h = proc->blockHdr;
    while (h.blockSeq != seq) {
        // Another type breaks the chain; a higher number or a last link means the block is missing.
        if (h.blockType != blockType || h.blockSeq > seq || h.next <= 0)
            return walk_ended(WALK_MISSING, walk->at, proc);
        if (!follow_next(walk, proc)) return false;
    }
    return true;
}

// From the header at the reader's position: the type scan, then the sequence scan.
bool search(Walk *walk, uint32_t blockType, uint16_t seq, Proc *proc) {
    walk->at = xbtell(proc);
    // No header lies before the start of the file.
    if (walk->at < 0 || get_block_hdr(proc) != 1) return walk_ended(WALK_NO_FIRST_HEADER, walk->at, proc);
    link_guard_start(&walk->guard, walk->at);
    const BlockHeader &h = proc->blockHdr;
    // Type scan: on to the first block of the wanted type.
    while (h.blockType != blockType) {
        if (h.next <= 0) return walk_ended(WALK_MISSING, walk->at, proc);
        if (!follow_next(walk, proc)) return false;
    }
    return scan_sequence(walk, blockType, seq, proc);
}

// Opens stream on the block whose header is in blockHdr, at offset at; its data
// starts right after the header.
void open_found(int32_t at, RleStream *stream, Proc *proc) {
    const BlockHeader &h = proc->blockHdr;
    if (h.flags & BLOCK_HAS_DATA) {
        uint32_t dataPos = static_cast<uint32_t>(at) + static_cast<uint32_t>(BLOCK_HEADER_SIZE);
        rle_open(stream, dataPos, h.dataLength, proc);
    } else {
        rle_open(stream, 0, 0, proc);
    }
}

// The remembered search that stopped nearest below seq, or null.
const ChainMark *nearest_mark(uint16_t seq, const Proc *proc) {
    const ChainMark *best = nullptr;
    for (const ChainMark &m : proc->contentMarks)
        if (m.valid && m.seq < seq && (!best || m.seq > best->seq)) best = &m;
    uint32_t stride = proc->ladderStride ? proc->ladderStride : 1u;
    // Only the slots at and below seq's can hold a lower number.
    for (uint32_t k = std::min<uint32_t>(seq / stride, CONTENT_LADDER_SLOTS - 1) + 1; k-- > 0;) {
        const ChainMark &m = proc->contentLadder[k];
        if (m.valid && m.seq < seq) {
            if (!best || m.seq > best->seq) best = &m;
            break;
        }
    }
    return best;
}

// Keeps mark in the ladder when it is the lowest number of its slot. Past the last
// slot the stride doubles and each pair of slots becomes one, keeping the lower mark.
void ladder_keep(const ChainMark &mark, Proc *proc) {
    uint32_t stride = proc->ladderStride ? proc->ladderStride : 1u;
    while (mark.seq / stride >= CONTENT_LADDER_SLOTS) {
        ChainMark *slots = proc->contentLadder;
        for (int k = 0; k < CONTENT_LADDER_SLOTS / 2; ++k) {
            const ChainMark &lo = slots[2 * k], &hi = slots[2 * k + 1];
            slots[k] = lo.valid ? lo : hi;
        }
        for (int k = CONTENT_LADDER_SLOTS / 2; k < CONTENT_LADDER_SLOTS; ++k) slots[k].valid = 0;
        stride *= 2;
    }
    proc->ladderStride = static_cast<uint16_t>(stride);
    ChainMark &slot = proc->contentLadder[mark.seq / stride];
    if (!slot.valid || mark.seq < slot.seq) slot = mark;
}

// What the header just read (get_block_hdr's result r) is to a StyleWalk.
StyleStep style_header(int32_t r, const Proc *proc) {
    if (r != 1) return STYLE_NO_HEADER;
    const BlockHeader &h = proc->blockHdr;
    if (h.blockType != proc->formatType || h.blockSeq >= FORMAT_STYLE_TABLE) return STYLE_END;
    return STYLE_BLOCK;
}

}  // namespace

int32_t link_cycle_entry(const LinkGuard *guard, Proc *proc, uint32_t *distinct) {
    // The guard came back to its mark: the cycle is the steps since the mark, plus one.
    // A pointer that many links ahead of the walk's start meets one from the start at
    // the cycle's first header. The walk took at most twice its power in steps.
    const uint32_t cycle = guard->steps + 1;
    const uint64_t limit = uint64_t{guard->power} * 2 + cycle;
    int32_t behind = guard->start, ahead = guard->start;
    for (uint32_t i = 0; i < cycle; ++i)
        if ((ahead = link_at(ahead, proc)) <= 0) return guard->mark;
    uint64_t before = 0;  // headers before the cycle's first
    for (; behind != ahead; ++before) {
        if (before == limit) return guard->mark;
        behind = link_at(behind, proc);
        ahead = link_at(ahead, proc);
        if (behind <= 0 || ahead <= 0) return guard->mark;
    }
    if (distinct) *distinct = static_cast<uint32_t>(before + cycle);
    return behind;
}

StyleStep style_walk_start(StyleWalk *walk, Proc *proc) {
    walk->at = static_cast<int32_t>(proc->formatBase);
    walk->prev = walk->at;
    // The first link is taken as it is; a negative one leads to no header.
    if (walk->at < 0) return STYLE_NO_HEADER;
    link_guard_start(&walk->guard, walk->at);
    xbseek(walk->at, ORIGIN_START, proc);
    return style_header(get_block_hdr(proc), proc);
}

StyleStep style_walk_next(StyleWalk *walk, Proc *proc) {
    int32_t next = proc->blockHdr.next;
    if (next <= 0) return STYLE_END;
    walk->prev = walk->at;
    walk->at = next;
    if (link_guard_cycled(&walk->guard, next)) return STYLE_LOOP;
    xbseek(next, ORIGIN_START, proc);
    return style_header(get_block_hdr(proc), proc);
}

int32_t goto_block_hdr(uint32_t blockType, uint16_t seq, RleStream *stream, Proc *proc) {
    if (proc->salvageOn) return salvage_goto(blockType, seq, stream, proc);
    Walk walk;
    if (!search(&walk, blockType, seq, proc)) return -1;
    open_found(walk.at, stream, proc);
    return walk.at;
}

int32_t goto_content_block(uint16_t seq, ContentStream which, RleStream *stream, Proc *proc) {
    if (proc->salvageOn) return salvage_goto(proc->contentType, seq, stream, proc);
    uint32_t misses = proc->readMisses;
    const ChainMark *mark = proc->readShortcuts ? nearest_mark(seq, proc) : nullptr;
    Walk walk;
    bool found;
    if (mark) {
        // Stand where that search stopped, as if this search had just read that header.
        walk.at = mark->at;
        walk.guard = mark->guard;
        proc->blockHdr = mark->hdr;
        found = scan_sequence(&walk, proc->contentType, seq, proc);
    } else {
        xbseek(static_cast<int32_t>(proc->contentScanStart), ORIGIN_START, proc);
        found = search(&walk, proc->contentType, seq, proc);
    }
    if (!found) return -1;
    open_found(walk.at, stream, proc);
    // A search that met a failed seek or read may have read a header wrongly; it
    // is not remembered, so that later searches read those headers afresh.
    if (proc->readShortcuts && proc->readMisses == misses) {
        ChainMark &m = proc->contentMarks[which];
        m.valid = 1;
        m.seq = seq;
        m.at = walk.at;
        m.hdr = proc->blockHdr;
        m.guard = walk.guard;
        ladder_keep(m, proc);
    }
    return walk.at;
}

int32_t fail_walk(uint16_t missing, uint16_t loops, Proc *proc) {
    int32_t at = proc->walkAt;
    switch (proc->walkEnd) {
    case WALK_LOOP: return fail(loops, at, proc);
    case WALK_NO_FIRST_HEADER:
    case WALK_NO_LINKED_HEADER: {
        // A link that leads to where the file has no byte points past its end.
        if (proc->missKind == MISS_END && proc->missAt == at && proc->walkEnd == WALK_NO_LINKED_HEADER)
            return fail(VW_REASON_LINK_PAST_END, at, proc);
        return fail_unless_missed(VW_REASON_NO_BLOCK_HEADER, at, proc);
    }
    default: return fail_unless_missed(missing, -1, proc);
    }
}

void content_marks_clear(Proc *proc) {
    for (ChainMark &m : proc->contentMarks) m.valid = 0;
    for (ChainMark &m : proc->contentLadder) m.valid = 0;
    proc->ladderStride = 1;
}

void set_read_shortcuts(bool on, Proc *proc) {
    proc->readShortcuts = on ? 1 : 0;
    content_marks_clear(proc);
    format_cache_clear(proc);
    rle_bind_marks(&proc->infoStream, on ? &proc->infoMarks : nullptr, proc);
}
