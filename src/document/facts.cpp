// The document's structure as the information items report it (VW_INFO_DOC_HEADER
// to VW_INFO_STYLE_NEXT): the header, the block chain in link order, the document
// values, the font table, the content index and the styles the paragraph-style
// tokens name. Hosts describe a document with these (jwconvert --info, the Python
// package, the desktop detection) instead of reading the file themselves.
//
// The items run between the open and the section, with the open's own readers:
// the block chain is walked with the header reader and cycle guard every search
// uses, and the fonts, the index and the tokens are read through the streams the
// section and the reading use. The section positions everything afresh, so it
// starts after these items as it does after the open. What an item meets leaves
// the record's reason and the running entry's notes as they were.
#include <algorithm>
#include <cstring>

#include "document/document.h"
#include "io/io.h"
#include "reason.h"

namespace {

// Proc::factsChain: where the walk of the chain stands.
enum FactsWalk : uint8_t {
    FACTS_NOT_WALKED = 0,
    FACTS_WALKING,  // factsNext is the link of the block given last
    FACTS_ENDED,    // factsChainEnd says how
};

// The bookkeeping of the running entry and the reason, kept across an item.
struct Notes {
    VwReason reason;
    uint16_t stage;
    uint8_t entryReason, missKind, walkEnd;
    int32_t missAt, walkAt;
};

Notes keep_notes(const Proc *proc) {
    return {proc->reason, proc->stage, proc->entryReason, proc->missKind, proc->walkEnd, proc->missAt, proc->walkAt};
}

void restore_notes(const Notes &n, Proc *proc) {
    proc->reason = n.reason;
    proc->stage = n.stage;
    proc->entryReason = n.entryReason;
    proc->missKind = n.missKind;
    proc->walkEnd = n.walkEnd;
    proc->missAt = n.missAt;
    proc->walkAt = n.walkAt;
}

// Reads the block header at offset at into out; false with the walk ended when there
// is none: a header where the file has no byte is a link past its end.
bool read_block(int32_t at, VwDocBlock *out, Proc *proc) {
    proc->missKind = MISS_NONE;
    proc->missAt = -1;
    xbseek(at, ORIGIN_START, proc);
    if (get_block_hdr(proc) != 1) {
        uint16_t code = proc->missKind == MISS_END && proc->missAt == at ? VW_REASON_LINK_PAST_END
                        : proc->missKind == MISS_END                     ? VW_REASON_FILE_ENDS
                        : proc->missKind == MISS_READ                    ? VW_REASON_READ_FAILED
                        : proc->missKind == MISS_SEEK                    ? VW_REASON_SEEK_FAILED
                                                                         : VW_REASON_NO_BLOCK_HEADER;
        int32_t where = code == VW_REASON_NO_BLOCK_HEADER || code == VW_REASON_LINK_PAST_END ? at : proc->missAt;
        proc->factsChain = FACTS_ENDED;
        proc->factsChainEnd = VwReason{code, VW_STAGE_NONE, where};
        return false;
    }
    const BlockHeader &h = proc->blockHdr;
    *out = VwDocBlock{static_cast<uint32_t>(at), h.next, h.blockType, h.flags, h.blockSeq, h.dataLength};
    proc->factsChain = FACTS_WALKING;
    proc->factsNext = h.next;
    return true;
}

// Walks the chain from blockAreaStart once with the cycle guard, so that the listing
// gives each header once: a chain that loops is listed up to the header before the one
// where it comes back on itself.
void measure_chain(Proc *proc) {
    proc->factsLimit = 0;
    int32_t at = static_cast<int32_t>(proc->blockAreaStart);
    LinkGuard guard;
    link_guard_start(&guard, at);
    for (;;) {
        xbseek(at, ORIGIN_START, proc);
        if (get_block_hdr(proc) != 1) return;
        int32_t next = proc->blockHdr.next;
        if (next <= 0) return;
        if (link_guard_cycled(&guard, next)) {
            uint32_t distinct = 0;
            proc->factsLoopAt = link_cycle_entry(&guard, proc, &distinct);
            // Headers that could not be read again: the guard's count stands.
            proc->factsLimit = distinct ? distinct : guard.steps + 1;
            return;
        }
        at = next;
    }
}

int32_t first_block(VwDocBlock *out, Proc *proc) {
    measure_chain(proc);
    proc->factsCount = 0;
    if (!read_block(static_cast<int32_t>(proc->blockAreaStart), out, proc)) return 0;
    proc->factsCount = 1;
    return 1;
}

int32_t next_block(VwDocBlock *out, Proc *proc) {
    if (proc->factsChain != FACTS_WALKING) return 0;
    int32_t next = proc->factsNext;
    if (next <= 0) {
        proc->factsChain = FACTS_ENDED;
        proc->factsChainEnd = VwReason{VW_REASON_NONE, VW_STAGE_NONE, -1};
        return 0;
    }
    if (proc->factsLimit && proc->factsCount >= proc->factsLimit) {
        proc->factsChain = FACTS_ENDED;
        proc->factsChainEnd = VwReason{VW_REASON_CHAIN_LOOPS, VW_STAGE_NONE, proc->factsLoopAt};
        return 0;
    }
    if (!read_block(next, out, proc)) return 0;
    ++proc->factsCount;
    return 1;
}

void header(VwDocHeader *out, const Proc *proc) {
    std::memset(out, 0, sizeof *out);
    out->version = proc->version;
    out->fontFields = proc->version > 0;
    if (out->fontFields) {
        int32_t fields = proc->version == HDR_MAX_VERSION ? HDR_FONT_FIELDS_V8 : HDR_FONT_FIELDS_V1;
        out->extension = proc->blockAreaStart != static_cast<uint32_t>(fields + HDR_FONT_FIELDS_SIZE);
        out->defaultFont = static_cast<uint8_t>(proc->fontId & 0xFF);
        out->fontCount = proc->fontCount;
        out->fontType = proc->fontType;
    }
    out->docInfoType = proc->docInfoType;
    out->blockAreaStart = proc->blockAreaStart;
}

// The font table entries the block's data holds whole, at most those the header
// announces; -1 without a font table block (and always for version 0).
int32_t font_entries(Proc *proc) {
    if (proc->version == 0 || find_font_table(proc) == -1) return -1;
    uint32_t length = (proc->blockHdr.flags & BLOCK_HAS_DATA) ? proc->blockHdr.dataLength : 0;
    return static_cast<int32_t>(std::min<uint32_t>(length / FONT_ENTRY_SIZE, proc->fontCount));
}

int32_t font(VwDocFont *io, Proc *proc) {
    int32_t entries = font_entries(proc);
    if (entries < 0 || io->number >= entries) return 0;
    xbdseek(int32_t{io->number} * FONT_ENTRY_SIZE, ORIGIN_START, &proc->infoStream, proc);
    char name[FONT_NAME_MAX + 1];
    io->family = static_cast<uint8_t>(read_font_entry(name, proc));
    io->reserved = 0;
    std::memset(io->name, 0, sizeof io->name);
    std::memcpy(io->name, name, sizeof name);
    return 1;
}

// The style the next paragraph-style token names, block by block through the token
// index as the reading goes through it; 0 at the end of the last block.
constexpr uint32_t kMaxStyleTokens = 1u << 24;  // a bound whatever the counts say

int32_t next_style(uint16_t *style, Proc *proc) {
    while (proc->factsStyles && proc->factsTokens < kMaxStyleTokens) {
        if (proc->tokensLeft <= 0) {
            if (proc->tokenBlockIndex >= proc->tokenBlockCount) break;
            int32_t found = next_token_block(proc);
            ++proc->tokenBlockIndex;
            if (found == -1) proc->tokensLeft = 0;  // a missing block holds no tokens
            continue;
        }
        ++proc->factsTokens;
        get_token(proc);
        const Token &t = proc->token;
        if (t.tokCode == TOKEN_DATA_ENDED) {
            proc->tokensLeft = 0;  // the block's data ended before its count
            continue;
        }
        if (t.tokCode & TOKEN_PARA_STYLE_BIT) {
            *style = t.tokValue;
            return 1;
        }
    }
    proc->factsStyles = 0;
    return 0;
}

int32_t first_style(uint16_t *style, Proc *proc) {
    if (find_content_index(proc) == -1) return 0;
    proc->factsStyles = 1;
    proc->factsTokens = 0;
    proc->tokenBlockIndex = 0;
    proc->tokensLeft = 0;
    return next_style(style, proc);
}

int32_t answer(void *buf, uint16_t id, Proc *proc) {
    switch (id) {
    case VW_INFO_DOC_HEADER: header(static_cast<VwDocHeader *>(buf), proc); return 1;
    case VW_INFO_BLOCK_FIRST: return first_block(static_cast<VwDocBlock *>(buf), proc);
    case VW_INFO_BLOCK_NEXT: return next_block(static_cast<VwDocBlock *>(buf), proc);
    case VW_INFO_CHAIN_END:
        if (proc->factsChain != FACTS_ENDED) return 0;
        std::memcpy(buf, &proc->factsChainEnd, sizeof proc->factsChainEnd);
        return 1;
    case VW_INFO_DOC_VALUES: {
        if (!proc->docValuesRead) return 0;
        VwDocValues v{proc->pageWidth, proc->leftMargin, static_cast<int16_t>(proc->pageWidth - proc->rightEdge),
                      proc->defaultTab, proc->formatType, proc->contentType};
        std::memcpy(buf, &v, sizeof v);
        return 1;
    }
    case VW_INFO_FONT_COUNT: {
        int32_t entries = font_entries(proc);
        if (entries < 0) return 0;
        uint16_t n = static_cast<uint16_t>(entries);
        std::memcpy(buf, &n, sizeof n);
        return 1;
    }
    case VW_INFO_FONT: return font(static_cast<VwDocFont *>(buf), proc);
    case VW_INFO_CONTENT: {
        if (find_content_index(proc) == -1) return 0;
        VwDocContent c{proc->textBlockCount, proc->tokenBlockCount};
        std::memcpy(buf, &c, sizeof c);
        return 1;
    }
    case VW_INFO_STYLE_FIRST:
    case VW_INFO_STYLE_NEXT: {
        uint16_t style = 0;
        if ((id == VW_INFO_STYLE_FIRST ? first_style(&style, proc) : next_style(&style, proc)) == 0) return 0;
        std::memcpy(buf, &style, sizeof style);
        return 1;
    }
    default: return 0;
    }
}

}  // namespace

void facts_reset(Proc *proc) {
    proc->factsChain = FACTS_NOT_WALKED;
    proc->factsNext = 0;
    proc->factsCount = 0;
    proc->factsLimit = 0;
    proc->factsLoopAt = -1;
    proc->factsChainEnd = VwReason{VW_REASON_NONE, VW_STAGE_NONE, -1};
    proc->factsStyles = 0;
    proc->factsTokens = 0;
}

int32_t document_fact(void *buf, uint16_t id, Proc *proc) {
    // Between an open that read the header and a section that succeeded.
    if (!proc->headerRead || (proc->entryState != ENTRY_OPENED && proc->entryState != ENTRY_FAILED)) return 0;
    // Every item but the next style ends the walk of the styles: they share the streams.
    if (id != VW_INFO_STYLE_NEXT) proc->factsStyles = 0;
    Notes notes = keep_notes(proc);
    int32_t r = answer(buf, id, proc);
    restore_notes(notes, proc);
    return r;
}
