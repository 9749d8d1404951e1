// Salvage: reading what a damaged document still holds. The open reads the
// whole file once for block headers (their magic) into a table in Proc, and
// every block search then takes its block from there, wherever the links
// would lead. What the header or the document-information block no longer
// says is worked out from the blocks found; without a content index, the
// text blocks are the content blocks whose data looks like text, in number
// order. The reading loop (translate/read.cpp) marks each lost stretch.
#include <algorithm>
#include <cstring>

#include "document/document.h"
#include "io/io.h"
#include "output.h"
#include "reason.h"

namespace {

// Values of a page when the document-information block is lost: US Letter with
// one-inch margins and half-inch tab stops, in twips.
constexpr int16_t SALVAGE_PAGE_WIDTH = 12240;
constexpr int16_t SALVAGE_MARGIN = 1440;
constexpr uint16_t SALVAGE_DEFAULT_TAB = 720;

// Lost text blocks in a row that one stretch of data between two headers may stand for.
constexpr uint32_t SALVAGE_MAX_MERGED = 64;

// Decoded bytes looked at to tell text from tokens.
constexpr int32_t SALVAGE_PROBE = 256;

bool block_less(const SalvageBlock &a, const SalvageBlock &b) {
    if (a.blockType != b.blockType) return a.blockType < b.blockType;
    if (a.blockSeq != b.blockSeq) return a.blockSeq < b.blockSeq;
    return a.at < b.at;
}

// Reads the 16 bytes after a magic at offset at into a table entry; false when the
// file ends inside them.
bool read_header_rest(int32_t at, SalvageBlock *b, Proc *proc) {
    uint8_t h[BLOCK_HEADER_SIZE - 4];
    for (uint8_t &byte : h) {
        int32_t c = xbgetc(proc);
        if (c < 0) return false;
        byte = static_cast<uint8_t>(c);
    }
    auto u32 = [&](int i) {
        return uint32_t{h[i]} | uint32_t{h[i + 1]} << 8 | uint32_t{h[i + 2]} << 16 | uint32_t{h[i + 3]} << 24;
    };
    auto u16 = [&](int i) { return static_cast<uint16_t>(h[i] | h[i + 1] << 8); };
    b->at = at;
    b->next = static_cast<int32_t>(u32(BLOCK_NEXT_AT - 4));
    b->blockType = u32(BLOCK_TYPE_AT - 4);
    b->flags = u16(BLOCK_FLAGS_AT - 4);
    b->blockSeq = u16(BLOCK_SEQ_AT - 4);
    b->dataLength = u32(BLOCK_LENGTH_AT - 4);
    b->kind = SALVAGE_UNKNOWN;
    b->orphan = 0;
    b->codedEnd = UINT32_MAX;
    return true;
}

// Opens stream on a found block, as goto_block_hdr opens it on the one it finds.
int32_t open_block(const SalvageBlock *b, RleStream *stream, Proc *proc) {
    BlockHeader &h = proc->blockHdr;
    h.magic = BLOCK_MAGIC;
    h.next = b->next;
    h.blockType = b->blockType;
    h.flags = b->flags;
    h.blockSeq = b->blockSeq;
    h.dataLength = b->dataLength;
    if (b->flags & BLOCK_HAS_DATA)
        rle_open(stream, static_cast<uint32_t>(b->at) + static_cast<uint32_t>(BLOCK_HEADER_SIZE), b->dataLength, proc);
    else
        rle_open(stream, 0, 0, proc);
    stream->codedEnd = b->codedEnd;
    stream->orphan = b->orphan != 0;
    if (stream == &proc->textStream) proc->salvageOrphan = b->orphan;
    return b->at;
}

// Looks at the first decoded bytes of a content block, four at a time (a token's
// size): token data has a zero in most high bytes of its 16-bit values (every
// fourth byte) and codes that are mostly not zero; text has no zero bytes. Four
// zero bytes are a lost stretch, no token and no text, and do not count.
SalvageKind classify(const SalvageBlock *b, Proc *proc) {
    if (!(b->flags & BLOCK_HAS_DATA) || b->dataLength == 0) return SALVAGE_UNKNOWN;
    RleStream *s = &proc->textStream;  // free until the section opens it
    open_block(b, s, proc);
    int32_t quads = 0, highZeros = 0, codeZeros = 0;
    for (int32_t n = 0; n < SALVAGE_PROBE; n += TOKEN_SIZE) {
        int32_t q[TOKEN_SIZE];
        for (int32_t &c : q) c = xbdgetc(s, proc);
        if (q[0] < 0) break;
        if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0) continue;
        ++quads;
        highZeros += q[TOKEN_SIZE - 1] == 0;
        codeZeros += q[0] == 0;
    }
    rle_open(s, 0, 0, proc);
    if (quads == 0) return SALVAGE_UNKNOWN;  // all lost: nothing to read either way
    if (highZeros * 5 >= quads * 3 && codeZeros * 2 <= quads) return SALVAGE_TOKENS;
    return SALVAGE_TEXT;
}

// True when block b's data reads as a content index: its tables lie inside it.
bool looks_like_index(const SalvageBlock *b, Proc *proc) {
    if (!(b->flags & BLOCK_HAS_DATA)) return false;
    RleStream *s = &proc->infoStream;
    open_block(b, s, proc);
    skip_d_bytes(INDEX_TEXT_POS_AT, s, proc);
    int32_t textPos = get_d_int(s, proc), textCount = get_d_int(s, proc);
    int32_t tokenPos = get_d_int(s, proc), tokenCount = get_d_int(s, proc);
    int64_t length = b->dataLength;
    return textPos >= INDEX_HEAD_SIZE && textCount > 0 && textPos + int64_t{INDEX_ENTRY_SIZE} * textCount <= length &&
           tokenPos >= INDEX_HEAD_SIZE && tokenCount >= 0 && tokenPos + int64_t{INDEX_ENTRY_SIZE} * tokenCount <= length;
}

// The content chain's type when the document-information block no longer names it:
// the type whose first block reads as a content index, else the type with the most
// decoded data (text outweighs every other chain).
uint32_t infer_content_type(Proc *proc) {
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        const SalvageBlock *b = &proc->salvageTable[i];
        if (b->blockSeq == CHAIN_FIRST_SEQ && looks_like_index(b, proc)) return b->blockType;
    }
    uint32_t best = 0;
    uint64_t bestSize = 0;
    for (uint16_t i = 0; i < proc->salvageCount;) {
        uint32_t type = proc->salvageTable[i].blockType;
        uint64_t size = 0;
        for (; i < proc->salvageCount && proc->salvageTable[i].blockType == type; ++i)
            size += proc->salvageTable[i].dataLength;
        if (size > bestSize) {
            best = type;
            bestSize = size;
        }
    }
    return best;
}

bool has_type(uint32_t type, const Proc *proc) {
    for (uint16_t i = 0; i < proc->salvageCount; ++i)
        if (proc->salvageTable[i].blockType == type) return true;
    return false;
}

}  // namespace

void salvage_scan(Proc *proc) {
    proc->salvageCount = 0;
    xbseek(0, ORIGIN_START, proc);
    int32_t matched = 0;
    for (;;) {
        int32_t c = xbgetc(proc);
        if (c < 0) break;
        if (c != BLOCK_MAGIC_BYTES[matched]) {
            matched = c == BLOCK_MAGIC_BYTES[0] ? 1 : 0;
            continue;
        }
        if (++matched < 4) continue;
        matched = 0;
        int32_t at = xbtell(proc) - 4;
        SalvageBlock b;
        if (!read_header_rest(at, &b, proc)) break;
        if (proc->salvageCount < SALVAGE_MAX_BLOCKS) proc->salvageTable[proc->salvageCount++] = b;
        // A header's bytes may hide the start of another; the search goes on after the magic.
        xbseek(at + 4, ORIGIN_START, proc);
    }
    // The refill that found nothing stands at the file's end.
    proc->fileEnd = proc->bufPos;
    // The headers are in file order: a block's coded data ends where the next header
    // begins. Damage that makes its data decode shorter than its length (a lost sector
    // of runs, now zeros) then ends the block there instead of reading on into the next.
    // Its link, when it leads past it, says where the next block begins even when that
    // block's header was lost.
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        SalvageBlock &b = proc->salvageTable[i];
        int64_t end = i + 1 < proc->salvageCount ? proc->salvageTable[i + 1].at : proc->fileEnd;
        if (b.next > b.at && b.next - int64_t{b.at} >= BLOCK_HEADER_SIZE && b.next < end) end = b.next;
        b.codedEnd = static_cast<uint32_t>(end);
    }
    std::sort(proc->salvageTable, proc->salvageTable + proc->salvageCount, block_less);
    // Reading to the end is what the scan is for: no reason of the open.
    proc->missKind = MISS_NONE;
    proc->missAt = -1;
    proc->readMisses = 0;
    // The open reads on from the file's start, as from a new reader.
    proc->bufLeft = 0;
    proc->bufCount = 0;
    proc->bufPos = 0;
}

const SalvageBlock *salvage_find(uint32_t blockType, uint16_t seq, const Proc *proc) {
    SalvageBlock key{};
    key.blockType = blockType;
    key.blockSeq = seq;
    key.at = INT32_MIN;
    const SalvageBlock *end = proc->salvageTable + proc->salvageCount;
    const SalvageBlock *b = std::lower_bound(proc->salvageTable, end, key, block_less);
    if (b == end || b->blockType != blockType || b->blockSeq != seq) return nullptr;
    return b;
}

int32_t salvage_goto(uint32_t blockType, uint16_t seq, RleStream *stream, Proc *proc) {
    const SalvageBlock *b = salvage_find(blockType, seq, proc);
    if (!b) {
        proc->walkEnd = WALK_MISSING;
        proc->walkAt = -1;
        return -1;
    }
    return open_block(b, stream, proc);
}

int32_t salvage_open(Proc *proc) {
    if (proc->salvageCount == 0) return -1;
    proc->salvaged = 1;
    // The header as far as it reads; a version out of range reads as one without fonts.
    xbseek(HDR_VERSION, ORIGIN_START, proc);
    int32_t v = xbgetc(proc);
    proc->version = v >= 0 && v <= HDR_MAX_VERSION ? static_cast<uint8_t>(v) : 0;
    xbseek(HDR_DOCINFO_TYPE, ORIGIN_START, proc);
    proc->docInfoType = static_cast<uint32_t>(get_long(proc));
    proc->fontType = 0;
    proc->fontCount = 0;
    proc->fontId = 0;
    if (proc->version > 0) {
        xbseek(proc->version == HDR_MAX_VERSION ? HDR_FONT_FIELDS_V8 : HDR_FONT_FIELDS_V1, ORIGIN_START, proc);
        proc->fontType = static_cast<uint32_t>(get_long(proc));
        proc->fontCount = static_cast<uint16_t>(get_int(proc));
        skip_bytes(HDR_DEFAULT_FONT_REL - HDR_FONT_COUNT_REL - 2, proc);
        int32_t font = xbgetc(proc);
        proc->fontId = font < 0 ? 0 : static_cast<uint16_t>(font);
        if (!has_type(proc->fontType, proc)) proc->fontCount = 0;
    }
    proc->blockAreaStart = static_cast<uint32_t>(proc->salvageTable[0].at);
    for (uint16_t i = 1; i < proc->salvageCount; ++i)
        proc->blockAreaStart = std::min(proc->blockAreaStart, static_cast<uint32_t>(proc->salvageTable[i].at));

    proc->headerRead = 1;
    if (load_doc_info(proc) == 0) {
        proc->docValuesRead = 1;
    } else {
        proc->pageWidth = SALVAGE_PAGE_WIDTH;
        proc->leftMargin = SALVAGE_MARGIN;
        proc->rightEdge = SALVAGE_PAGE_WIDTH - SALVAGE_MARGIN;
        proc->defaultTab = SALVAGE_DEFAULT_TAB;
        proc->formatType = 0;
        proc->contentType = 0;
    }
    if (!has_type(proc->formatType, proc)) proc->formatType = 0;
    if (!has_type(proc->contentType, proc) || proc->contentType == proc->formatType)
        proc->contentType = infer_content_type(proc);
    // Styles are taken from the table; no offsets are recorded.
    proc->formatBase = 0;
    proc->formatScanStart = 0;
    return 0;
}

bool salvage_index_sound(Proc *proc) {
    int64_t length = proc->infoSave.dataLength;
    int32_t textPos = proc->textIndexPos, textCount = proc->textBlockCount;
    int32_t tokenPos = proc->tokenIndexPos, tokenCount = proc->tokenBlockCount;
    if (!(textPos >= INDEX_HEAD_SIZE && textCount > 0 && textPos + int64_t{INDEX_ENTRY_SIZE} * textCount <= length &&
          tokenPos >= INDEX_HEAD_SIZE && tokenCount >= 0 && tokenPos + int64_t{INDEX_ENTRY_SIZE} * tokenCount <= length))
        return false;
    // Entries lost to zeros name block 0, which no chain has: the index is damaged.
    RleStream *s = &proc->infoStream;
    const int32_t pos[2] = {textPos, tokenPos}, count[2] = {textCount, tokenCount};
    for (int t = 0; t < 2; ++t)
        for (int32_t i = 0; i < count[t]; ++i)
            if (xbdseek(pos[t] + INDEX_ENTRY_SIZE * i, ORIGIN_START, s, proc) != 0 || get_d_int(s, proc) == 0) return false;
    return true;
}

void salvage_count_text(Proc *proc) {
    uint32_t found = 0;
    RleStream *s = &proc->infoStream;
    for (int32_t i = 0; i < proc->textBlockCount; ++i) {
        int32_t pos = proc->textIndexPos + INDEX_ENTRY_SIZE * i;
        if (xbdseek(pos, ORIGIN_START, s, proc) != 0) continue;
        uint16_t seq = static_cast<uint16_t>(get_d_int(s, proc));
        if (salvage_find(proc->contentType, seq, proc)) ++found;
    }
    proc->salvageTextBlocks = static_cast<uint16_t>(proc->textBlockCount);
    proc->salvageTextFound = static_cast<uint16_t>(found);
    if (found < static_cast<uint32_t>(proc->textBlockCount)) proc->salvaged = 1;
}

namespace {

// Looks seq up in the index table of count entries at tablePos; true when an entry names it.
// Marks in proc->salvageTextSeqs every number the text index table names, one bit each.
void mark_text_seqs(Proc *proc) {
    std::memset(proc->salvageTextSeqs, 0, sizeof proc->salvageTextSeqs);
    RleStream *s = &proc->infoStream;
    for (int32_t i = 0; i < proc->textBlockCount; ++i) {
        if (xbdseek(proc->textIndexPos + INDEX_ENTRY_SIZE * i, ORIGIN_START, s, proc) != 0) return;
        uint16_t seq = static_cast<uint16_t>(get_d_int(s, proc));
        proc->salvageTextSeqs[seq / 8] = static_cast<uint8_t>(proc->salvageTextSeqs[seq / 8] | 1u << (seq % 8));
    }
}

bool names_text(uint16_t seq, const Proc *proc) { return (proc->salvageTextSeqs[seq / 8] >> (seq % 8) & 1u) != 0; }

// The longest data of the content blocks found after the index: what a text block whose
// header (and length) was lost may hold at most.
uint32_t longest_content(const Proc *proc) {
    uint32_t longest = 0;
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        const SalvageBlock &b = proc->salvageTable[i];
        if (b.blockType == proc->contentType && b.blockSeq > CHAIN_FIRST_SEQ && !b.orphan && (b.flags & BLOCK_HAS_DATA))
            longest = std::max(longest, b.dataLength);
    }
    return longest;
}

// The highest number either index table names.
uint16_t index_highest(Proc *proc) {
    uint16_t hi = 0;
    RleStream *s = &proc->infoStream;
    const int16_t pos[2] = {proc->textIndexPos, proc->tokenIndexPos};
    const int16_t count[2] = {proc->textBlockCount, proc->tokenBlockCount};
    for (int t = 0; t < 2; ++t)
        for (int32_t i = 0; i < count[t]; ++i)
            if (xbdseek(pos[t] + INDEX_ENTRY_SIZE * i, ORIGIN_START, s, proc) == 0)
                hi = std::max(hi, static_cast<uint16_t>(get_d_int(s, proc)));
    return hi;
}

// The header found at offset at of the given type and number, or null.
const SalvageBlock *header_at(int32_t at, uint32_t type, uint16_t seq, const Proc *proc) {
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        const SalvageBlock &b = proc->salvageTable[i];
        if (b.at == at && b.blockType == type && b.blockSeq == seq) return &b;
    }
    return nullptr;
}

// The first header found after offset at (of any kind), or null.
const SalvageBlock *header_after(int32_t at, const Proc *proc) {
    const SalvageBlock *best = nullptr;
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        const SalvageBlock &b = proc->salvageTable[i];
        if (b.at > at && (!best || b.at < best->at)) best = &b;
    }
    return best;
}

}  // namespace

void salvage_add_orphans(Proc *proc) {
    const uint16_t found = proc->salvageCount;
    uint16_t highest = 0;
    bool haveHighest = false, marked = false;
    const uint32_t longest = longest_content(proc);
    for (uint16_t i = 0; i < found; ++i) {
        const SalvageBlock p = proc->salvageTable[i];
        if (p.blockType != proc->contentType || p.next <= p.at || p.blockSeq == UINT16_MAX) continue;
        int64_t dataAt = int64_t{p.next} + BLOCK_HEADER_SIZE;
        if (dataAt >= proc->fileEnd) continue;
        const uint16_t seq = static_cast<uint16_t>(p.blockSeq + 1);
        if (header_at(p.next, p.blockType, seq, proc) || salvage_find(p.blockType, seq, proc)) continue;
        // Its data reaches up to the next header found, or the end of the file after the
        // chain's last block; every block lost in between must be a text block.
        const SalvageBlock *f = header_after(p.next, proc);
        uint32_t last = 0;
        if (f) {
            if (f->blockType != p.blockType || f->blockSeq <= seq) continue;
            last = f->blockSeq - 1u;
        } else {
            if (!haveHighest) highest = index_highest(proc);
            haveHighest = true;
            last = highest;
        }
        if (last < seq || last - seq >= SALVAGE_MAX_MERGED) continue;
        if (!marked) mark_text_seqs(proc);
        marked = true;
        bool allText = true;
        for (uint32_t s = seq; s <= last && allText; ++s)
            allText = !salvage_find(p.blockType, static_cast<uint16_t>(s), proc) && names_text(static_cast<uint16_t>(s), proc);
        if (!allText) continue;
        if (proc->salvageCount >= SALVAGE_MAX_BLOCKS) break;
        SalvageBlock &o = proc->salvageTable[proc->salvageCount++];
        o.at = p.next;
        o.next = f ? f->at : 0;
        o.blockType = p.blockType;
        o.blockSeq = seq;
        o.flags = BLOCK_HAS_DATA;
        // At most as long as the longest block found for each block it stands for (its
        // coded data ends at codedEnd before that, as a rule).
        uint64_t length = uint64_t{longest ? longest : static_cast<uint32_t>(proc->fileEnd)} * (last - seq + 1);
        o.dataLength = static_cast<uint32_t>(std::min<uint64_t>(length, INT32_MAX));
        o.kind = SALVAGE_TEXT;
        o.orphan = static_cast<uint8_t>(last - seq + 1);
        o.codedEnd = static_cast<uint32_t>(f ? f->at : proc->fileEnd);
        proc->salvaged = 1;
    }
    if (proc->salvageCount != found)
        std::sort(proc->salvageTable, proc->salvageTable + proc->salvageCount, block_less);
}

int32_t salvage_synthesize(Proc *proc) {
    proc->salvaged = 1;
    proc->salvageSynth = 1;
    uint32_t text = 0, known = 0;
    uint16_t lo = 0xFFFF, hi = 0;
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        SalvageBlock *b = &proc->salvageTable[i];
        if (b->blockType != proc->contentType || b->blockSeq <= CHAIN_FIRST_SEQ) continue;
        if (i > 0 && proc->salvageTable[i - 1].blockType == b->blockType &&
            proc->salvageTable[i - 1].blockSeq == b->blockSeq) {
            b->kind = SALVAGE_UNKNOWN;  // a second header of the number: the first stands
            continue;
        }
        b->kind = static_cast<uint8_t>(classify(b, proc));
        if (b->kind == SALVAGE_TEXT) ++text;
        ++known;
        lo = std::min(lo, b->blockSeq);
        hi = std::max(hi, b->blockSeq);
    }
    // Numbers missing between the first and the last found are text or tokens alike.
    uint32_t gaps = known > 0 ? (uint32_t{hi} - lo + 1) - known : 0;
    uint32_t blocks = std::min<uint32_t>(text + (gaps + 1) / 2, INDEX_MAX_COUNT);
    proc->salvageTextBlocks = static_cast<uint16_t>(blocks);
    proc->salvageTextFound = static_cast<uint16_t>(text);
    proc->textBlockCount = static_cast<int16_t>(std::min<uint32_t>(text, INDEX_MAX_COUNT));
    proc->tokenBlockCount = 0;
    proc->textBlockIndex = 0;
    proc->tokenBlockIndex = 0;
    if (text == 0) return fail_unless_missed(VW_REASON_NO_TEXT_BLOCKS, -1, proc);
    if (salvage_text_block(0, proc) == -1) return -1;
    return salvage_start_plain(proc);
}

int32_t salvage_text_block(int16_t index, Proc *proc) {
    int32_t k = 0;
    for (uint16_t i = 0; i < proc->salvageCount; ++i) {
        const SalvageBlock *b = &proc->salvageTable[i];
        if (b->blockType != proc->contentType || b->kind != SALVAGE_TEXT) continue;
        if (k++ == index) return open_block(b, &proc->textStream, proc);
    }
    return fail(VW_REASON_MISSING_TEXT_BLOCK, -1, proc);
}

int32_t salvage_start_plain(Proc *proc) {
    proc->salvaged = 1;
    rle_open(&proc->tokenStream, 0, 0, proc);
    proc->tokensLeft = 0;
    proc->token = Token{TOKEN_CODE_RUN, 0, 0};
    proc->runLeft = -1;
    proc->paraStyle = 0;
    load_default_format(proc);
    return 0;
}

void salvage_mark(Proc *proc) {
    proc->salvaged = 1;
    if (proc->salvageMarked) return;  // lost stretches with no character between are one
    proc->salvageMarked = 1;
    if (proc->salvageMarks < UINT16_MAX) ++proc->salvageMarks;
    so_special_char(SO_SPECIAL_MISSING, proc);
}
