// Paragraph formats: finding a style's format block and loading its record, and
// the formats loaded before, kept by style.
#include "document/document.h"
#include "io/io.h"
#include "reason.h"

void load_default_format(Proc *proc) {
    proc->paraAlign = FORMAT_DEFAULT_ALIGN;
    proc->leftIndent = 0;
    proc->firstIndent = 0;
    proc->rightIndent = 0;
    proc->spaceBefore = 0;
    proc->spaceAfter = 0;
    proc->lineSpacing = FORMAT_DEFAULT_LINE_SPACING;
    proc->tabCount = 0;
    proc->loadedStyle = 0;
}

int32_t find_far_style(uint16_t style, Proc *proc) {
    // The open's table walk; the last block of the number stands.
    int32_t found = -1;
    StyleWalk walk;
    for (StyleStep step = style_walk_start(&walk, proc); step == STYLE_BLOCK; step = style_walk_next(&walk, proc))
        if (proc->blockHdr.blockSeq == style) found = walk.at;
    return found;
}

namespace {

// Positions the reader where the search for style's block starts; false when
// nothing can lead to it.
bool seek_style(uint16_t style, Proc *proc) {
    if (style < FORMAT_STYLE_TABLE && proc->formatOffsets[style] != FORMAT_NOT_RECORDED) {
        uint32_t at = proc->formatBase + proc->formatOffsets[style];
        xbseek(static_cast<int32_t>(at), ORIGIN_START, proc);
        return true;
    }
    if (format_is_far(style, proc)) {
        int32_t at = find_far_style(style, proc);
        if (at < 0) {
            proc->walkEnd = WALK_MISSING;  // the walk that met it no longer does
            return false;
        }
        xbseek(at, ORIGIN_START, proc);
        return true;
    }
    xbseek(static_cast<int32_t>(proc->formatScanStart), ORIGIN_START, proc);
    return true;
}

// The loaded format into its style's slot, and back.
void keep_format(CachedFormat *slot, const Proc *proc) {
    slot->style = proc->loadedStyle;
    slot->paraAlign = proc->paraAlign;
    slot->tabCount = proc->tabCount;
    slot->leftIndent = proc->leftIndent;
    slot->firstIndent = proc->firstIndent;
    slot->rightIndent = proc->rightIndent;
    slot->lineSpacing = proc->lineSpacing;
    slot->spaceBefore = proc->spaceBefore;
    slot->spaceAfter = proc->spaceAfter;
    for (int32_t i = 0; i < slot->tabCount; ++i) slot->tabs[i] = proc->tabs[i];
}

void load_kept_format(const CachedFormat *slot, Proc *proc) {
    proc->loadedStyle = slot->style;
    proc->paraAlign = slot->paraAlign;
    proc->tabCount = slot->tabCount;
    proc->leftIndent = slot->leftIndent;
    proc->firstIndent = slot->firstIndent;
    proc->rightIndent = slot->rightIndent;
    proc->lineSpacing = slot->lineSpacing;
    proc->spaceBefore = slot->spaceBefore;
    proc->spaceAfter = slot->spaceAfter;
    for (int32_t i = 0; i < slot->tabCount; ++i) proc->tabs[i] = slot->tabs[i];
}

// Reads style's record (formatStream stands at its first byte) into the loaded format.
void read_format(uint16_t style, RleStream *s, Proc *proc) {
    proc->loadedStyle = style;
    if (proc->version >= FORMAT_LEAD_WORD_VERSION) skip_d_bytes(FORMAT_LEAD_WORD_SIZE, s, proc);
    proc->paraAlign = FORMAT_ALIGN_OF_CODE[get_d_int(s, proc) & FORMAT_ALIGN_MASK];
    proc->leftIndent = static_cast<int16_t>(get_d_int(s, proc));
    int32_t firstOffset = get_d_int(s, proc);
    proc->firstIndent = static_cast<int16_t>(proc->leftIndent + firstOffset);
    proc->rightIndent = static_cast<int16_t>(get_d_int(s, proc));
    // Each 0 to 255, or 0xFFFF (-1) once the data has ended.
    proc->spaceBefore = static_cast<int16_t>(xbdgetc(s, proc));
    proc->spaceAfter = static_cast<int16_t>(xbdgetc(s, proc));
    proc->lineSpacing = static_cast<int16_t>(xbdgetc(s, proc));
    uint8_t count = static_cast<uint8_t>(xbdgetc(s, proc) & 0xFF);
    proc->tabCount = count > FORMAT_MAX_TABS ? 0 : count;
    for (int32_t i = 0; i < proc->tabCount; ++i) proc->tabs[i] = static_cast<uint16_t>(get_d_int(s, proc));
}

}  // namespace

void format_cache_clear(Proc *proc) {
    for (CachedFormat &slot : proc->formatCache) slot.style = 0;
}

void get_para(Proc *proc) {
    uint16_t style = proc->paraStyle;
    RleStream *s = &proc->formatStream;
    // Style 0 is the default format, which loadedStyle 0 stands for: a block numbered 0
    // (chains number theirs from 1) is never loaded, or style 0 would name two formats
    // and a restored position could come back with the other one.
    if (style == 0) {
        load_default_format(proc);
        return;
    }
    // A document names few styles, each at many paragraphs: a style loaded before comes
    // from its slot, without moving the reader off the text it is reading.
    CachedFormat *slot = &proc->formatCache[style % FORMAT_CACHE_SLOTS];
    if (proc->readShortcuts && slot->style == style) {
        load_kept_format(slot, proc);
        return;
    }
    uint32_t misses = proc->readMisses;
    // With salvage the block comes from the table of headers found, wherever it lies.
    if ((!proc->salvageOn && !seek_style(style, proc)) || goto_block_hdr(proc->formatType, style, s, proc) == -1) {
        // The reading goes on with the default format: read in part, for a reason.
        fail_walk(VW_REASON_NO_STYLE, VW_REASON_FORMAT_CHAIN_LOOPS, proc);
        load_default_format(proc);
        proc->paraStyle = 0;
        return;
    }
    read_format(style, s, proc);
    // A failed seek or read gives other bytes than the file holds: such a load is not kept.
    if (proc->readShortcuts && proc->readMisses == misses) keep_format(slot, proc);
}
