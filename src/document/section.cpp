// The section start: the font table, the content index, the first text and
// token blocks, the opening tokens and the first paragraph's format.
#include "document/document.h"
#include "output.h"
#include "io/io.h"
#include "reason.h"

int32_t find_font_table(Proc *proc) {
    xbseek(static_cast<int32_t>(proc->blockAreaStart), ORIGIN_START, proc);
    return goto_block_hdr(proc->fontType, CHAIN_FIRST_SEQ, &proc->infoStream, proc);
}

uint16_t read_font_entry(char name[FONT_NAME_MAX + 1], Proc *proc) {
    RleStream *s = &proc->infoStream;
    skip_d_bytes(FONT_FAMILY_AT, s, proc);
    uint16_t family = static_cast<uint16_t>(get_d_int(s, proc) & FONT_FAMILY_MASK);
    skip_d_bytes(FONT_NAME_AT - (FONT_FAMILY_AT + 2), s, proc);
    // The first 30 bytes of the stored name, then a terminator; a shorter name
    // ends at its own 0 byte for the host.
    for (int32_t k = 0; k < FONT_NAME_MAX; ++k) name[k] = static_cast<char>(xbdgetc(s, proc) & 0xFF);
    skip_d_bytes(FONT_NAME_FIELD - FONT_NAME_MAX, s, proc);
    name[FONT_NAME_MAX] = '\0';
    return family;
}

int32_t find_content_index(Proc *proc) {
    xbseek(static_cast<int32_t>(proc->blockAreaStart), ORIGIN_START, proc);
    int32_t index = goto_block_hdr(proc->contentType, CHAIN_FIRST_SEQ, &proc->infoStream, proc);
    proc->contentScanStart = static_cast<uint32_t>(index);
    content_marks_clear(proc);  // they stopped on searches from another start
    if (index == -1) return -1;
    RleStream *s = &proc->infoStream;
    skip_d_bytes(INDEX_TEXT_POS_AT, s, proc);
    proc->textIndexPos = static_cast<int16_t>(get_d_int(s, proc));
    proc->textBlockCount = static_cast<int16_t>(get_d_int(s, proc));
    proc->tokenIndexPos = static_cast<int16_t>(get_d_int(s, proc));
    proc->tokenBlockCount = static_cast<int16_t>(get_d_int(s, proc));
    return index;
}

namespace {

// Emits the font table when the document has one; a document without one (version 0,
// or no font table block) is read on without it, and when the header announces fonts
// that is a reason of the reading.
void emit_font_table(Proc *proc) {
    if (proc->version == 0) return;
    if (find_font_table(proc) == -1) {
        if (proc->fontCount > 0) fail_walk(VW_REASON_NO_FONT_TABLE, VW_REASON_CHAIN_LOOPS, proc);
        return;
    }
    so_font_table_begin(proc);
    for (uint16_t i = 0; i < proc->fontCount; ++i) {
        char name[FONT_NAME_MAX + 1];
        uint16_t family = read_font_entry(name, proc);
        so_font_entry(i, static_cast<uint16_t>(SO_FONT_FAMILY_FLAG | family), name, proc);
    }
    so_font_table_end(proc);
}

// The opening tokens are not a document's: the token data at their block, unless
// the reader could not deliver it.
int32_t bad_opening(Proc *proc) {
    return fail_unless_missed(VW_REASON_BAD_OPENING, static_cast<int32_t>(proc->tokenSave.dataStart), proc);
}


// The section start with salvage on: what the normal one refuses is read around. The
// content index lost (or unlike any a document has) gives the text blocks found, in
// number order; a first text block lost is a lost stretch at the start; tokens lost
// or not opening as a document's give plain paragraphs. 0, or -1 with the reason when
// no text block is found at all.
int32_t start_salvaged(Proc *proc) {
    if (find_content_index(proc) == -1) {
        fail_walk(VW_REASON_NO_CONTENT_INDEX, VW_REASON_CHAIN_LOOPS, proc);
        return salvage_synthesize(proc);
    }
    if (!salvage_index_sound(proc)) return salvage_synthesize(proc);
    proc->textBlockIndex = 0;
    proc->tokenBlockIndex = 0;
    salvage_add_orphans(proc);
    salvage_count_text(proc);
    if (next_text_block(proc) == -1) {
        rle_open(&proc->textStream, 0, 0, proc);
        proc->salvageTextLost = 1;
    }
    if (proc->tokenBlockCount <= 0 || next_token_block(proc) == -1) return salvage_start_plain(proc);
    const Token &t = proc->token;
    get_token(proc);
    if (t.tokCode != TOKEN_CODE_RUN || t.tokByte != TOKEN_LONG_RUN || t.tokValue != 0) return salvage_start_plain(proc);
    get_token(proc);
    if (t.tokCode != TOKEN_CODE_OPENING || t.tokByte != 0) return salvage_start_plain(proc);
    get_token(proc);
    if ((t.tokCode & TOKEN_PARA_STYLE_BIT) == 0 || t.tokCode > 0xFF) return salvage_start_plain(proc);
    proc->runLeft = t.tokByte;
    proc->paraStyle = t.tokValue;
    get_para(proc);
    return 0;
}

// The section start; 0, or -1 with the reason.
int32_t start_section(Proc *proc) {
    so_section_begin(proc);
    emit_font_table(proc);
    if (proc->salvageOn) return start_salvaged(proc);

    if (find_content_index(proc) == -1) return fail_walk(VW_REASON_NO_CONTENT_INDEX, VW_REASON_CHAIN_LOOPS, proc);
    proc->textBlockIndex = 0;
    proc->tokenBlockIndex = 0;

    if (proc->textBlockCount <= 0) return fail_unless_missed(VW_REASON_NO_TEXT_BLOCKS, -1, proc);
    if (next_text_block(proc) == -1) return -1;
    if (proc->tokenBlockCount <= 0) return fail_unless_missed(VW_REASON_NO_TOKEN_BLOCKS, -1, proc);
    if (next_token_block(proc) == -1) return -1;

    // The token stream opens with a code-0 token announcing no characters, a code-21
    // token, and a paragraph-style token (the end markers pass as one).
    const Token &t = proc->token;
    get_token(proc);
    if (t.tokCode != TOKEN_CODE_RUN || t.tokByte != TOKEN_LONG_RUN || t.tokValue != 0) return bad_opening(proc);
    get_token(proc);
    if (t.tokCode != TOKEN_CODE_OPENING || t.tokByte != 0) return bad_opening(proc);
    get_token(proc);
    if ((t.tokCode & TOKEN_PARA_STYLE_BIT) == 0) return bad_opening(proc);

    proc->runLeft = t.tokByte;
    proc->paraStyle = t.tokValue;
    get_para(proc);
    return 0;
}

}  // namespace

// The file argument is not used: every read goes through the handle the open stored.
int32_t VwStreamSection(CharFile *, Proc *proc) {
    if (!proc || (proc->entryState != ENTRY_OPENED && proc->entryState != ENTRY_READY)) return -1;
    // The section starts the reading anew: what an earlier section, read or restore
    // recorded no longer holds; what the open recorded does.
    if (proc->reason.stage != VW_STAGE_OPEN) proc->reason = VwReason{VW_REASON_NONE, VW_STAGE_NONE, -1};
    entry_begin(VW_STAGE_SECTION, proc);
    suspect_reset(proc);
    proc->salvagePlain = 0;
    proc->salvageHole = 0;
    proc->salvageSkip = 0;
    proc->salvageTextLost = 0;
    proc->salvageOrphan = 0;
    proc->salvageMarked = 0;
    proc->salvageMarks = 0;
    proc->salvageSynth = 0;
    int32_t r = start_section(proc);
    // A failed section leaves the record open, for another section; nothing else may run.
    proc->entryState = r == 0 ? ENTRY_READY : ENTRY_OPENED;
    if (r == 0) entry_end(proc);
    return r;
}
