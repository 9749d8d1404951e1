// Text and token blocks: moving through the two index tables of the content
// index block, and reading tokens.
#include "document/document.h"
#include "io/io.h"
#include "reason.h"

namespace {

// Positions infoStream on entry index of the index table at tablePos; false when the
// entry lies outside the index block's data. Such an entry names no block: read from
// wherever the stream stood, it would depend on the reading's history, which a
// restored position does not bring back.
bool seek_index_entry(int16_t tablePos, int16_t index, Proc *proc) {
    int32_t pos = static_cast<int32_t>(tablePos) + INDEX_ENTRY_SIZE * static_cast<int32_t>(index);
    return xbdseek(pos, ORIGIN_START, &proc->infoStream, proc) == 0;
}

}  // namespace

int32_t next_text_block(Proc *proc) {
    if (proc->salvageSynth) return salvage_text_block(proc->textBlockIndex, proc);
    if (!seek_index_entry(proc->textIndexPos, proc->textBlockIndex, proc))
        return fail_unless_missed(VW_REASON_INDEX_OUTSIDE, -1, proc);
    uint16_t seq = static_cast<uint16_t>(get_d_int(&proc->infoStream, proc));
    int32_t at = goto_content_block(seq, CONTENT_TEXT, &proc->textStream, proc);
    if (at == -1) return fail_walk(VW_REASON_MISSING_TEXT_BLOCK, VW_REASON_TEXT_CHAIN_LOOPS, proc);
    return at;
}

int32_t next_token_block(Proc *proc) {
    if (!seek_index_entry(proc->tokenIndexPos, proc->tokenBlockIndex, proc)) {
        proc->tokensLeft = 0;  // an entry that cannot be read holds no tokens
        return fail_unless_missed(VW_REASON_INDEX_OUTSIDE, -1, proc);
    }
    uint16_t seq = static_cast<uint16_t>(get_d_int(&proc->infoStream, proc));
    skip_d_bytes(INDEX_TOKEN_COUNT_REL - 2, &proc->infoStream, proc);
    // Set before the search: it holds the entry's count even when the block is missing.
    proc->tokensLeft = static_cast<int16_t>(get_d_int(&proc->infoStream, proc));
    int32_t at = goto_content_block(seq, CONTENT_TOKEN, &proc->tokenStream, proc);
    if (at == -1) return fail_walk(VW_REASON_MISSING_TOKEN_BLOCK, VW_REASON_TOKEN_CHAIN_LOOPS, proc);
    return at;
}

int32_t get_token(Proc *proc) {
    Token &t = proc->token;
    RleStream *s = &proc->tokenStream;
    // Most tokens lie whole in the buffer: their four bytes at once, as below.
    if (proc->tokensLeft > 0 && s->bufLeft >= TOKEN_SIZE) {
        --proc->tokensLeft;
        const uint8_t *b = s->bufPtr;
        t.tokCode = b[0];
        t.tokByte = b[1];
        t.tokValue = static_cast<uint16_t>(b[2] | b[3] << 8);
        s->bufPtr += TOKEN_SIZE;
        s->bufLeft = static_cast<int16_t>(s->bufLeft - TOKEN_SIZE);
        return 0;
    }
    if (proc->tokensLeft > 0) {
        --proc->tokensLeft;
        // A code that cannot be read (-1) is held as TOKEN_DATA_ENDED.
        t.tokCode = static_cast<uint16_t>(xbdgetc(s, proc));
        t.tokByte = static_cast<uint8_t>(xbdgetc(s, proc) & 0xFF);
        t.tokValue = static_cast<uint16_t>(get_d_int(s, proc));
    } else {
        t.tokCode = TOKEN_BLOCK_USED_UP;
    }
    return 0;
}
