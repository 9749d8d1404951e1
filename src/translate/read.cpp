// The reading loop: walks the text stream and the token stream side by side,
// turns tokens into formatting changes and characters into character calls,
// and ends every paragraph with a break whose answer may end the call.
#include <cstdint>

#include "document/document.h"
#include "output.h"
#include "reason.h"
#include "io/io.h"
#include "translate/translate.h"

namespace {

// Token codes as the switch on tokCode (taken as 16-bit signed) meets them.
constexpr int16_t code_of(uint16_t c) { return static_cast<int16_t>(c); }
constexpr int16_t TOK_DATA_ENDED = code_of(TOKEN_DATA_ENDED);
constexpr int16_t TOK_BLOCK_USED_UP = code_of(TOKEN_BLOCK_USED_UP);

// Characters of the text stream (taken as 16-bit signed).
constexpr int16_t CH_PRINTABLE_MAX = 255;
constexpr int16_t CH_TEXT_ENDED = -1;

// The attribute bits of attrFlags, in the order their state is re-sent.
struct AttrBit {
    uint8_t bit;     // bit of attrFlags
    uint16_t attr;   // the host's attribute code
};
constexpr uint8_t ATTR_BOLD = 0x01;
constexpr uint8_t ATTR_ITALIC = 0x02;
constexpr uint8_t ATTR_UNDERLINE = 0x04;
constexpr uint8_t ATTR_STRIKE = 0x08;
constexpr uint8_t ATTR_SUPER = 0x10;
constexpr uint8_t ATTR_SUB = 0x20;
constexpr AttrBit kAttrBits[] = {
    {ATTR_BOLD, SO_ATTR_BOLD},     {ATTR_ITALIC, SO_ATTR_ITALIC},         {ATTR_UNDERLINE, SO_ATTR_UNDERLINE},
    {ATTR_STRIKE, SO_ATTR_STRIKEOUT}, {ATTR_SUPER, SO_ATTR_SUPERSCRIPT}, {ATTR_SUB, SO_ATTR_SUBSCRIPT},
};

// What one call carries from pass to pass.
struct Pass {
    uint16_t emitParaProps;  // send the paragraph properties at the start of the next pass
    uint16_t breakType;      // SO_BREAK_PARAGRAPH, or SO_BREAK_END once the document ended
    uint16_t paraEnded;      // the current pass ends with a break
};

// Margins, size, font and the attributes that are on.
void send_state(Proc *proc) {
    so_margins(proc->leftMargin, proc->rightEdge, proc);
    so_char_height(proc->fontSize, proc);
    so_char_font(proc->fontId, proc);
    for (const AttrBit &a : kAttrBits)
        if (proc->attrFlags & a.bit) so_char_attr(a.attr, SO_ON, proc);
}

void send_para_props(Proc *proc) {
    so_para_indents(proc->leftIndent, proc->rightIndent, proc->firstIndent, proc);
    so_para_align(proc->paraAlign, proc);
    so_para_spacing(int32_t{proc->lineSpacing} * SPACING_LINE_UNIT, int32_t{proc->spaceBefore} * SPACING_PARA_UNIT,
                    int32_t{proc->spaceAfter} * SPACING_PARA_UNIT, proc);
    put_tabstops(proc);
}

// Tokens 34, 35, 36 and 39: on sets the bit, anything else clears it; both are always sent.
void set_attr(uint8_t bit, uint16_t attr, bool on, Proc *proc) {
    if (on)
        proc->attrFlags = static_cast<uint8_t>(proc->attrFlags | bit);
    else
        proc->attrFlags = static_cast<uint8_t>(proc->attrFlags & ~bit);
    so_char_attr(attr, on ? SO_ON : SO_OFF, proc);
}

// Clears a script bit, sending the off only when it was on.
void clear_script(uint8_t bit, uint16_t attr, Proc *proc) {
    if (!(proc->attrFlags & bit)) return;
    proc->attrFlags = static_cast<uint8_t>(proc->attrFlags & ~bit);
    so_char_attr(attr, SO_OFF, proc);
}

// Token 41: superscript and subscript exclude each other.
void set_script(uint16_t value, Proc *proc) {
    if (value == TOKEN_VALUE_ON) {
        clear_script(ATTR_SUB, SO_ATTR_SUBSCRIPT, proc);
        proc->attrFlags = static_cast<uint8_t>(proc->attrFlags | ATTR_SUPER);
        so_char_attr(SO_ATTR_SUPERSCRIPT, SO_ON, proc);
    } else if (value == TOKEN_VALUE_SUBSCRIPT || value == TOKEN_VALUE_SUBSCRIPT_2) {
        clear_script(ATTR_SUPER, SO_ATTR_SUPERSCRIPT, proc);
        proc->attrFlags = static_cast<uint8_t>(proc->attrFlags | ATTR_SUB);
        so_char_attr(SO_ATTR_SUBSCRIPT, SO_ON, proc);
    } else {
        clear_script(ATTR_SUPER, SO_ATTR_SUPERSCRIPT, proc);
        clear_script(ATTR_SUB, SO_ATTR_SUBSCRIPT, proc);
    }
}

// The document has ended: the pass ends with a break of type 2.
void end_document(Pass *pass) {
    pass->paraEnded = 1;
    pass->breakType = SO_BREAK_END;
}

// The token just fetched; runLeft already holds its tokByte.
void handle_token(Pass *pass, Proc *proc) {
    const Token &t = proc->token;
    int16_t code = static_cast<int16_t>(t.tokCode);
    uint16_t value = t.tokValue;
    switch (code) {
    case code_of(TOKEN_CODE_RUN):
        proc->runLeft = t.tokByte == TOKEN_LONG_RUN ? int32_t{value} : 0;
        break;
    case code_of(TOKEN_CODE_PARA_END):
    case code_of(TOKEN_CODE_PARA_END_2):
        pass->paraEnded = 1;
        break;
    case code_of(TOKEN_CODE_PAGE_BREAK): so_special_char(SO_SPECIAL_PAGEBREAK, proc); break;
    case code_of(TOKEN_CODE_NB_HYPHEN): so_special_char(SO_SPECIAL_NBHYPHEN, proc); break;
    case code_of(TOKEN_CODE_LINE_BREAK): so_special_char(SO_SPECIAL_LINEBREAK, proc); break;
    case code_of(TOKEN_CODE_NB_SPACE): so_special_char(SO_SPECIAL_NBSPACE, proc); break;
    case code_of(TOKEN_CODE_TAB): so_special_char(SO_SPECIAL_TAB, proc); break;
    case code_of(TOKEN_CODE_BOLD): set_attr(ATTR_BOLD, SO_ATTR_BOLD, value == TOKEN_VALUE_ON, proc); break;
    case code_of(TOKEN_CODE_ITALIC): set_attr(ATTR_ITALIC, SO_ATTR_ITALIC, value == TOKEN_VALUE_ON, proc); break;
    case code_of(TOKEN_CODE_UNDERLINE):
        set_attr(ATTR_UNDERLINE, SO_ATTR_UNDERLINE, value == TOKEN_VALUE_ON || value == TOKEN_VALUE_UNDERLINE_2, proc);
        break;
    case code_of(TOKEN_CODE_STRIKE): set_attr(ATTR_STRIKE, SO_ATTR_STRIKEOUT, value == TOKEN_VALUE_ON, proc); break;
    case code_of(TOKEN_CODE_SCRIPT): set_script(value, proc); break;
    case code_of(TOKEN_CODE_FONT):
        proc->fontId = value;
        so_char_font(proc->fontId, proc);
        break;
    case code_of(TOKEN_CODE_SIZE):
        proc->fontSize = static_cast<int16_t>(value / SIZE_DIVISOR);  // at most 13107
        if (proc->fontSize <= 0) proc->fontSize = SIZE_DEFAULT;
        so_char_height(proc->fontSize, proc);
        break;
    case code_of(TOKEN_CODE_40):
        proc->token40Value = value;
        break;
    case TOK_DATA_ENDED:
        // Fewer tokens than the index entry counts, unless the reader could not deliver them.
        fail_unless_missed(VW_REASON_TOKENS_SHORT, static_cast<int32_t>(proc->tokenSave.dataStart), proc);
        [[fallthrough]];
    case TOK_BLOCK_USED_UP:
        // Never beyond the count, so the index cannot wrap and make an ended stream live again.
        if (proc->tokenBlockIndex < proc->tokenBlockCount) ++proc->tokenBlockIndex;
        if (proc->tokenBlockIndex < proc->tokenBlockCount && next_token_block(proc) != -1) {
            proc->runLeft = 0;
        } else {
            end_document(pass);
            proc->runLeft = -1;
        }
        break;
    case code_of(TOKEN_CODE_NOTHING_5):
    case code_of(TOKEN_CODE_NOTHING_24):
    case code_of(TOKEN_CODE_NOTHING_25):
    case code_of(TOKEN_CODE_FIELD):  // consulted by character 5 while it is the current token
        break;
    default:
        if (code >= 0 && (code & TOKEN_PARA_STYLE_BIT)) {
            proc->paraStyle = value;
            if (proc->loadedStyle != proc->paraStyle) {
                get_para(proc);
                pass->emitParaProps = 1;
            }
        }
        break;
    }
}

// Character 5 is a field when the current token is 48 with a field value.
void handle_field(Proc *proc) {
    const Token &t = proc->token;
    if (t.tokCode != TOKEN_CODE_FIELD) return;
    switch (t.tokValue) {
    case FIELD_DATE: so_special_char(SO_SPECIAL_DATE, proc); break;
    case FIELD_PAGE_NUMBER: so_special_char(SO_SPECIAL_PAGENUMBER, proc); break;
    case FIELD_TIME: so_special_char(SO_SPECIAL_TIME, proc); break;
    default: break;
    }
}

// One result of xbdgetc on the text stream.
void handle_char(int16_t c, Pass *pass, Proc *proc) {
    if (c >= CHAR_PRINTABLE_MIN && c <= CH_PRINTABLE_MAX) {
        so_char(static_cast<uint16_t>(c), proc);
    } else if (c == CHAR_PARA_END) {
        pass->paraEnded = 1;
    } else if (c == CHAR_FIELD) {
        handle_field(proc);
    } else if (c == CH_TEXT_ENDED) {
        // The text block's data has ended. The index never passes the count: an ended
        // document stays ended however often the host reads on.
        if (proc->textBlockIndex < proc->textBlockCount) ++proc->textBlockIndex;
        if (!(proc->textBlockIndex < proc->textBlockCount && next_text_block(proc) != -1)) end_document(pass);
    }
    // Every other code is consumed without output.
}

// The characters 32 to 255 of the current run that the text buffer holds, sent in
// one go with the state in locals: the host's routine cannot call the filter back
// on this record, so nothing needs to be in the record while it runs. Stops at the
// first other byte, at the end of the run and at the end of the buffer, where the
// loop takes over; each character sent here is one the loop would have read and
// sent in the same way, with nothing else happening between them.
void send_plain_chars(Proc *proc) {
    RleStream *s = &proc->textStream;
    int32_t n = proc->runLeft < s->bufLeft ? proc->runLeft : int32_t{s->bufLeft};
    if (n <= 0) return;
    uint8_t *start = s->bufPtr;
    uint8_t *p = start;
    const uint8_t *end = start + n;
    if (SoRtn r = so_routine(SO_CHAR, proc)) {
        SOCharRtn send = reinterpret_cast<SOCharRtn>(r);
        uint32_t user1 = proc->user1, user2 = proc->user2;
        while (p < end && *p >= CHAR_PRINTABLE_MIN) send(*p++, user1, user2);
    } else {
        while (p < end && *p >= CHAR_PRINTABLE_MIN) ++p;
    }
    int32_t done = static_cast<int32_t>(p - start);
    s->bufPtr = p;
    s->bufLeft = static_cast<int16_t>(s->bufLeft - done);
    proc->runLeft -= done;
}

// runLeft less one character; below zero it counts the characters read after the
// token stream ended and stops at the lowest value instead of overflowing.
void count_char(Proc *proc) {
    if (proc->runLeft > INT32_MIN) --proc->runLeft;
}

}  // namespace

int32_t VwStreamRead(CharFile *file, Proc *proc) {
    if (!file || !proc || proc->entryState != ENTRY_READY) return -1;
    entry_begin(VW_STAGE_READ, proc);
    proc->hFile = file;
    send_state(proc);
    Pass pass{1, SO_BREAK_PARAGRAPH, 0};
    for (;;) {
        if (pass.emitParaProps) {
            pass.emitParaProps = 0;
            send_para_props(proc);
        }
        pass.paraEnded = 0;
        do {
            send_plain_chars(proc);
            while (proc->runLeft == 0) {
                get_token(proc);
                proc->runLeft = proc->token.tokByte;
                handle_token(&pass, proc);
            }
            int16_t c = static_cast<int16_t>(xbdgetc(&proc->textStream, proc));
            // The end of a text block is no character and leaves the count alone.
            if (c != CH_TEXT_ENDED) count_char(proc);
            handle_char(c, &pass, proc);
        } while (!pass.paraEnded);
        if (so_break(pass.breakType, proc) == SO_STOP) {
            entry_end(proc);
            return 0;
        }
    }
}
