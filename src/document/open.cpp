// Opening a document: the file header, the start of the block area, the
// document-information block and the style offset table.
#include <cstring>

#include "document/document.h"
#include "io/io.h"
#include "reason.h"

namespace {

// What salvage met in the document before, and the suspect text of its reading.
void reset_salvage(Proc *proc) {
    proc->salvaged = 0;
    proc->salvageSynth = 0;
    proc->salvagePlain = 0;
    proc->salvageHole = 0;
    proc->salvageSkip = 0;
    proc->salvageTextLost = 0;
    proc->salvageOrphan = 0;
    proc->salvageMarked = 0;
    proc->salvageTextBlocks = 0;
    proc->salvageTextFound = 0;
    proc->salvageMarks = 0;
    proc->salvageCount = 0;
    proc->fileEnd = 0;
    suspect_reset(proc);
}

// Puts the record in its starting state: reader, stream bindings, style table,
// the default format and the character state.
void reset_state(CharFile *file, Proc *proc) {
    io_bind(file, proc);
    // Every stream starts on no block, so that none reads unset state.
    rle_open(&proc->formatStream, 0, 0, proc);
    rle_open(&proc->infoStream, 0, 0, proc);
    rle_open(&proc->textStream, 0, 0, proc);
    rle_open(&proc->tokenStream, 0, 0, proc);
    proc->readMisses = 0;
    set_read_shortcuts(true, proc);

    for (uint16_t &entry : proc->formatOffsets) entry = FORMAT_NOT_RECORDED;
    std::memset(proc->formatFar, 0, sizeof proc->formatFar);
    load_default_format(proc);
    proc->paraStyle = 0;
    proc->attrFlags = 0;
    proc->fontSize = SIZE_DEFAULT;
    // Version 0 has no font table: these stay 0 for it.
    proc->fontType = 0;
    proc->fontCount = 0;
    proc->fontId = 0;
    proc->reason = VwReason{VW_REASON_NONE, VW_STAGE_NONE, -1};
    proc->headerRead = 0;
    proc->docValuesRead = 0;
    facts_reset(proc);
    reset_salvage(proc);
}

// Reads bytes up to the first 5A FE F0 0D and moves the reader back onto its 5A;
// -1 when the file ends first.
int32_t find_block_magic(Proc *proc) {
    int32_t matched = 0;
    while (matched < 4) {
        int32_t c = xbgetc(proc);
        if (c < 0) return -1;
        if (c == BLOCK_MAGIC_BYTES[matched]) {
            ++matched;
            continue;
        }
        // A 5A that breaks a partial match may start a new one.
        if (matched > 0 && c == BLOCK_MAGIC_BYTES[0]) xbungetc(proc);
        matched = 0;
    }
    xbseek(-static_cast<int32_t>(sizeof BLOCK_MAGIC_BYTES), ORIGIN_CURRENT, proc);
    return 0;
}

// Reads the version-dependent part of the header and leaves the reader on the
// first block header; -1 (with the reason) when that cannot be found.
int32_t find_block_area(Proc *proc) {
    uint8_t v = proc->version;
    if (v == 0) {
        xbseek(HDR_V0_BLOCK_AREA, ORIGIN_START, proc);
        return 0;
    }
    xbseek(v == HDR_MAX_VERSION ? HDR_FONT_FIELDS_V8 : HDR_FONT_FIELDS_V1, ORIGIN_START, proc);
    proc->fontType = static_cast<uint32_t>(get_long(proc));
    proc->fontCount = static_cast<uint16_t>(get_int(proc));
    skip_bytes(HDR_DEFAULT_FONT_REL - HDR_FONT_COUNT_REL - 2, proc);
    proc->fontId = static_cast<uint16_t>(xbgetc(proc));  // the defaultFont byte; 0xFFFF when missing
    if (get_int(proc) == 0) return 0;  // extFlag: no extension area

    if (v == 1) {
        xbseek(HDR_EXT_V1_SIZE, ORIGIN_CURRENT, proc);
        return 0;
    }
    xbseek(v >= HDR_VERSION_EXT_FIXED_V7 ? HDR_EXT_V7_FIXED : HDR_EXT_V2_FIXED, ORIGIN_CURRENT, proc);
    int32_t extLength = get_int(proc);
    // A negative extLength may step back, but never to before the file's start.
    int64_t target = static_cast<int64_t>(xbtell(proc)) + extLength + HDR_EXT_TRAILER;
    if (target < 0) return fail_unless_missed(VW_REASON_BAD_EXTENSION, xbtell(proc), proc);
    bool cut = proc->missKind != MISS_NONE;
    xbseek(static_cast<int32_t>(target), ORIGIN_START, proc);
    if (find_block_magic(proc) == 0) return 0;
    // A header cut before the search is why no block follows; else the search reads to
    // the end of the file, and only a failed read there is a reason of its own.
    if (cut || proc->missKind == MISS_READ) return fail_miss(proc);
    return fail(VW_REASON_NO_BLOCK_AREA, static_cast<int32_t>(target), proc);
}

}  // namespace

int32_t load_doc_info(Proc *proc) {
    if (goto_block_hdr(proc->docInfoType, CHAIN_FIRST_SEQ, &proc->infoStream, proc) == -1) return -1;
    RleStream *s = &proc->infoStream;
    // Each of the four values is followed by a word that is not examined.
    proc->pageWidth = static_cast<int16_t>(get_d_int(s, proc));
    skip_d_bytes(DOCINFO_DEFAULT_TAB_AT - DOCINFO_PAGE_WIDTH_AT - 2, s, proc);
    proc->defaultTab = static_cast<uint16_t>(get_d_int(s, proc));
    skip_d_bytes(DOCINFO_LEFT_MARGIN_AT - DOCINFO_DEFAULT_TAB_AT - 2, s, proc);
    proc->leftMargin = static_cast<int16_t>(get_d_int(s, proc));
    skip_d_bytes(DOCINFO_RIGHT_MARGIN_AT - DOCINFO_LEFT_MARGIN_AT - 2, s, proc);
    int32_t rightMargin = get_d_int(s, proc);
    proc->rightEdge = static_cast<int16_t>(proc->pageWidth - rightMargin);
    // A seek that the data's length refuses leaves the stream where it stands.
    xbdseek(DOCINFO_WORD_AT, ORIGIN_START, s, proc);
    skip_d_bytes(DOCINFO_FORMAT_TYPE_AT - DOCINFO_WORD_AT, s, proc);
    proc->formatType = static_cast<uint32_t>(get_d_long(s, proc));
    proc->contentType = static_cast<uint32_t>(get_d_long(s, proc));
    return 0;
}

namespace {

// Records the style whose header lies at offset at in the style offset table, or
// marks it far when its distance from formatBase does not fit an entry.
void record_style(uint16_t style, int32_t at, Proc *proc) {
    int64_t distance = static_cast<int64_t>(at) - static_cast<int64_t>(proc->formatBase);
    uint8_t bit = static_cast<uint8_t>(1u << (style % 8));
    if (distance >= 0 && distance < FORMAT_NOT_RECORDED) {
        proc->formatOffsets[style] = static_cast<uint16_t>(distance);
        proc->formatFar[style / 8] = static_cast<uint8_t>(proc->formatFar[style / 8] & ~bit);
    } else {
        proc->formatOffsets[style] = FORMAT_NOT_RECORDED;
        proc->formatFar[style / 8] = static_cast<uint8_t>(proc->formatFar[style / 8] | bit);
    }
}

// Walks the format chain from formatBase, recording each style block below 128 in
// link order, and sets formatScanStart; -1 (with the reason) when a header lacks the
// magic or the links cycle.
int32_t walk_format_chain(Proc *proc) {
    StyleWalk walk;
    StyleStep step = style_walk_start(&walk, proc);
    for (; step == STYLE_BLOCK; step = style_walk_next(&walk, proc))
        record_style(proc->blockHdr.blockSeq, walk.at, proc);
    if (step != STYLE_END) {
        proc->walkEnd = step == STYLE_LOOP ? WALK_LOOP : WALK_NO_LINKED_HEADER;
        proc->walkAt = step == STYLE_LOOP ? link_cycle_entry(&walk.guard, proc) : walk.at;
        return fail_walk(VW_REASON_NO_FORMAT_CHAIN, VW_REASON_FORMAT_CHAIN_LOOPS, proc);
    }
    proc->formatScanStart = static_cast<uint32_t>(walk.prev);
    return 0;
}

// True when a refill of the running entry delivered no byte.
bool bytes_lost(const Proc *proc) { return proc->missKind == MISS_READ || proc->missKind == MISS_END; }

// The open's reading of the file; 0, or -1 with the reason.
int32_t open_document(Proc *proc) {
    // A read that delivered nothing before a checked byte has shifted what the reader
    // hands out (it tries the same offset again), so the check would judge the wrong
    // byte: the failure is the reason, at its own offset. (A failed seek alone leaves
    // the bytes as the file delivers them from where it stands.)
    skip_bytes(HDR_VERSION, proc);
    int32_t v = xbgetc(proc);
    proc->version = static_cast<uint8_t>(v);  // kept even when refused, as every value read before a failure
    if (v < 0 || bytes_lost(proc)) return fail_miss(proc);
    if (v > HDR_MAX_VERSION) return fail(VW_REASON_BAD_VERSION, HDR_VERSION, proc);
    for (int32_t i = 0; i < HDR_ZERO_BYTES; ++i) {
        int32_t c = xbgetc(proc);
        if (c < 0 || bytes_lost(proc)) return fail_miss(proc);
        if (c != 0) return fail(VW_REASON_NOT_A_DOCUMENT, HDR_ZERO_BYTES_AT + i, proc);
    }
    skip_bytes(HDR_DOCINFO_TYPE - (HDR_ZERO_BYTES_AT + HDR_ZERO_BYTES), proc);
    proc->docInfoType = static_cast<uint32_t>(get_long(proc));

    if (find_block_area(proc) != 0) return -1;
    proc->blockAreaStart = static_cast<uint32_t>(xbtell(proc));
    proc->headerRead = 1;

    if (load_doc_info(proc) == -1) return fail_walk(VW_REASON_NO_DOCINFO, VW_REASON_CHAIN_LOOPS, proc);
    proc->docValuesRead = 1;

    xbseek(static_cast<int32_t>(proc->blockAreaStart), ORIGIN_START, proc);
    if (goto_block_hdr(proc->formatType, CHAIN_FIRST_SEQ, &proc->formatStream, proc) == -1)
        return fail_walk(VW_REASON_NO_FORMAT_CHAIN, VW_REASON_CHAIN_LOOPS, proc);
    proc->formatBase = static_cast<uint32_t>(proc->blockHdr.next);
    return walk_format_chain(proc);
}

}  // namespace

int32_t VwStreamOpen(CharFile *file, uint16_t, void *, FileInfo *info, Proc *proc) {
    if (!file || !proc) return -1;
    // The type name is entry 0's whatever the file id, and is written before any read.
    if (info) {
        info->infoCode = FILEINFO_CODE;
        std::memcpy(info->typeName, VwJwOverlayId[0].name, std::strlen(VwJwOverlayId[0].name) + 1);
    }
    reset_state(file, proc);
    entry_begin(VW_STAGE_OPEN, proc);
    // Salvage changes how the whole reading finds its blocks: it is chosen for a document
    // at its open, so that a change in the middle of a reading changes nothing.
    proc->salvageOn = proc->salvageWanted;
    if (proc->salvageOn) salvage_scan(proc);
    int32_t r = open_document(proc);
    // With salvage the open goes on from what the blocks found still tell; the
    // reason of the normal open stays as why the document is read in part.
    if (r != 0 && proc->salvageOn) r = salvage_open(proc);
    proc->entryState = r == 0 ? ENTRY_OPENED : ENTRY_FAILED;
    if (r == 0) entry_end(proc);
    return r;
}
