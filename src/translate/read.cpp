// The reading loop: walks the text stream and the token stream side by side,
// turns tokens into formatting changes and characters into character calls,
// and ends every paragraph with a break whose answer may end the call.
#include <cstdint>
#include <cstring>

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

// Salvage: the tokens are lost or out of step with the text from here; the text
// goes on as plain paragraphs, and the formatting in force ends at the next character.
void tokens_off(Proc *proc) {
    proc->runLeft = -1;
    proc->salvagePlain = 1;
    proc->salvaged = 1;
}

// The first character after tokens_off: the attributes go off, and the paragraphs
// from the next one on have the default format.
void plain_reset(Pass *pass, Proc *proc) {
    proc->salvagePlain = 0;
    for (const AttrBit &a : kAttrBits)
        if (proc->attrFlags & a.bit) so_char_attr(a.attr, SO_OFF, proc);
    proc->attrFlags = 0;
    if (proc->paraStyle != 0 || proc->loadedStyle != 0) {
        proc->paraStyle = 0;
        load_default_format(proc);
        pass->emitParaProps = 1;
    }
}

// Counts n suspect bytes of the text from decoded position pos of the current block.
void note_suspect(int32_t pos, uint32_t n, Proc *proc) {
    bool joins = proc->suspectPlaces > 0 && proc->suspectBlock == proc->textBlockIndex && pos == proc->suspectPos + 1;
    if (!joins) {
        if (proc->suspectPlaces < VW_SUSPECT_AT_COUNT) proc->suspectAt[proc->suspectPlaces] = rle_file_offset(&proc->textStream, pos, proc);
        if (proc->suspectPlaces < UINT32_MAX) ++proc->suspectPlaces;
    }
    if (proc->suspectBytes <= UINT32_MAX - n) proc->suspectBytes += n;
    proc->suspectBlock = proc->textBlockIndex;
    proc->suspectPos = pos + static_cast<int32_t>(n) - 1;
}

// Runs of 0xFF this long are what a lost sector reads as, not text.
constexpr uint16_t SUSPECT_FF_RUN = 4;

// A byte 0xFF just read: the fourth of a run counts the run, each later one itself.
void note_ff(Proc *proc) {
    int32_t pos = xbdtell(&proc->textStream, proc) - 1;
    if (proc->ffBlock == proc->textBlockIndex && pos == proc->ffPos + 1) {
        if (proc->ffRun < UINT16_MAX) ++proc->ffRun;
    } else {
        proc->ffRun = 1;
    }
    proc->ffBlock = proc->textBlockIndex;
    proc->ffPos = pos;
    if (proc->ffRun == SUSPECT_FF_RUN) note_suspect(pos - (SUSPECT_FF_RUN - 1), SUSPECT_FF_RUN, proc);
    else if (proc->ffRun > SUSPECT_FF_RUN) note_suspect(pos, 1, proc);
}

// The token just fetched; runLeft already holds its tokByte.
void handle_token(Pass *pass, Proc *proc) {
    const Token &t = proc->token;
    int16_t code = static_cast<int16_t>(t.tokCode);
    uint16_t value = t.tokValue;
    switch (code) {
    case code_of(TOKEN_CODE_RUN):
        // No document has a token of four zero bytes: with salvage it is a lost stretch
        // of the token data, and the tokens after it are out of step.
        if (proc->salvageOn && t.tokByte == 0 && value == 0) {
            tokens_off(proc);
            break;
        }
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
    case TOK_BLOCK_USED_UP: {
        // With salvage, tokens lost from a block (cut short, or fewer than counted) put
        // the rest out of step with the text, and so does a token block that is missing.
        bool lost = code == TOK_DATA_ENDED || proc->tokenStream.cut;
        // Never beyond the count, so the index cannot wrap and make an ended stream live again.
        if (proc->tokenBlockIndex < proc->tokenBlockCount) ++proc->tokenBlockIndex;
        if (proc->salvageOn && lost) {
            tokens_off(proc);
        } else if (proc->tokenBlockIndex < proc->tokenBlockCount && next_token_block(proc) != -1) {
            proc->runLeft = 0;
        } else if (proc->salvageOn && proc->tokenBlockIndex < proc->tokenBlockCount) {
            tokens_off(proc);
        } else {
            end_document(pass);
            proc->runLeft = -1;
        }
        break;
    }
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

// Salvage: the text block's data has ended. A block cut short or missing, and the
// blocks missing after it, are one lost stretch, after which the tokens are out of
// step with the text. An ended document stays ended however often the host reads on.
void salvage_text_ended(Pass *pass, Proc *proc) {
    if (proc->textBlockIndex >= proc->textBlockCount) {
        end_document(pass);  // ended before, and marked then
        return;
    }
    bool lost = proc->textStream.cut || proc->salvageTextLost;
    // Several blocks read as one: the characters after them are out of step with the tokens.
    if (proc->salvageOrphan > 1 && !lost) tokens_off(proc);
    bool marked = proc->salvageHole;  // a run of zeros up to the end was marked already
    proc->salvageTextLost = 0;
    proc->salvageHole = 0;
    proc->salvageSkip = 0;
    for (;;) {
        if (proc->textBlockIndex < proc->textBlockCount) ++proc->textBlockIndex;
        if (proc->textBlockIndex >= proc->textBlockCount) {
            if (lost && !marked) salvage_mark(proc);
            end_document(pass);
            return;
        }
        if (next_text_block(proc) != -1) break;
        lost = true;
    }
    if (!lost) return;
    if (!marked) salvage_mark(proc);
    tokens_off(proc);
}

// Characters after a space that must be text for it to end the dropping after a lost stretch.
constexpr int32_t SALVAGE_LOOK_AHEAD = 4;

// The first bytes of a block header that a lost stretch may leave before it.
constexpr int32_t SALVAGE_MAGIC_CUT = 3;

// Salvage: true when c, the character just read, and the bytes after it in the buffer are
// the first bytes of a block header's magic right before a run of zeros: a header whose
// rest was lost, in data read as text because its block's header was lost too.
bool before_lost_header(int16_t c, const RleStream *s) {
    for (int32_t k = 0; k < SALVAGE_MAGIC_CUT; ++k) {
        if (c != BLOCK_MAGIC_BYTES[k]) continue;
        for (int32_t i = 0, m = k + 1; i < s->bufLeft; ++i, ++m) {
            uint8_t b = s->bufPtr[i];
            if (b == 0) return true;
            if (m > SALVAGE_MAGIC_CUT - 1 || b != BLOCK_MAGIC_BYTES[m]) return false;
        }
        return false;
    }
    return false;
}

// Salvage: true when character c belongs to a lost stretch and is dropped. A run of
// zero bytes is one, marked where it begins; after it, what is left of the word it
// cut (and of a run's count or byte, or of a lost header's last bytes, which decode
// as characters) is dropped up to a space followed by text: a header's bytes hold
// zeros or control bytes within a few of each other, text does not.
bool salvage_drops(int16_t c, Proc *proc) {
    if (c == 0) {
        if (!proc->salvageHole) salvage_mark(proc);
        proc->salvageHole = 1;
        proc->salvageSkip = 0;
        return true;
    }
    if (proc->salvageHole) {
        proc->salvageHole = 0;
        proc->salvageSkip = 1;
    }
    if (!proc->salvageSkip) return before_lost_header(c, &proc->textStream);
    if (c != ' ') return true;
    const RleStream *s = &proc->textStream;
    int32_t ahead = s->bufLeft < SALVAGE_LOOK_AHEAD ? int32_t{s->bufLeft} : SALVAGE_LOOK_AHEAD;
    for (int32_t i = 0; i < ahead; ++i)
        if (s->bufPtr[i] < CHAR_PRINTABLE_MIN && s->bufPtr[i] != CHAR_PARA_END) return true;
    proc->salvageSkip = 0;
    return false;
}

// One result of xbdgetc on the text stream.
void handle_char(int16_t c, Pass *pass, Proc *proc) {
    if (proc->salvageOn && c >= 0) {
        if (salvage_drops(c, proc)) return;
        if (proc->salvagePlain) plain_reset(pass, proc);
    }
    if (c >= CHAR_PRINTABLE_MIN && c <= CH_PRINTABLE_MAX) {
        so_char(static_cast<uint16_t>(c), proc);
        proc->salvageMarked = 0;
        if (c == CH_PRINTABLE_MAX) note_ff(proc);
    } else if (c == CHAR_PARA_END) {
        pass->paraEnded = 1;
    } else if (c == CHAR_FIELD) {
        handle_field(proc);
    } else if (c == CH_TEXT_ENDED) {
        if (proc->salvageOn) return salvage_text_ended(pass, proc);
        // The text block's data has ended. The index never passes the count: an ended
        // document stays ended however often the host reads on.
        if (proc->textBlockIndex < proc->textBlockCount) ++proc->textBlockIndex;
        if (!(proc->textBlockIndex < proc->textBlockCount && next_text_block(proc) != -1)) end_document(pass);
    } else if (c >= 0) {
        // A control byte in running text: consumed without output, counted as suspect.
        note_suspect(xbdtell(&proc->textStream, proc) - 1, 1, proc);
    }
}

// The characters the fast path sends: 32 to 254 (0xFF is counted when it runs, below 32
// nothing is sent), one table lookup each.
struct PlainBytes {
    bool plain[256];
};
constexpr PlainBytes kPlain = [] {
    PlainBytes t{};
    for (int c = CHAR_PRINTABLE_MIN; c < CH_PRINTABLE_MAX; ++c) t.plain[c] = true;
    return t;
}();
inline bool plain_char(uint8_t c) { return kPlain.plain[c]; }

// Sends the characters from p on up to end while they are plain; where it stopped. A
// function of its own, so that its pointers, the routine and the user words stay in
// registers across the host's calls (in a larger function the compiler keeps some of
// them on the stack and reloads them at every character).
[[gnu::noinline]] const uint8_t *send_run(const uint8_t *p, const uint8_t *end, SOCharRtn send, uint32_t user1,
                                          uint32_t user2) {
    while (p < end && plain_char(*p)) send(*p++, user1, user2);
    return p;
}

// The characters 32 to 254 of the current run that the text buffer holds, sent in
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
    const uint8_t *p = start;
    const uint8_t *end = start + n;
    // With salvage, the last bytes before a lost stretch go one by one: they may be the
    // first bytes of a lost header (salvage_drops).
    if (proc->salvageOn) {
        if (const void *z = std::memchr(start, 0, static_cast<size_t>(n))) {
            const uint8_t *hole = static_cast<const uint8_t *>(z);
            end = hole - start > SALVAGE_MAGIC_CUT ? hole - SALVAGE_MAGIC_CUT : start;
        }
    }
    if (SoRtn r = so_routine(SO_CHAR, proc)) {
        p = send_run(p, end, reinterpret_cast<SOCharRtn>(r), proc->user1, proc->user2);
    } else {
        while (p < end && plain_char(*p)) ++p;
    }
    int32_t done = static_cast<int32_t>(p - start);
    if (done > 0) proc->salvageMarked = 0;
    s->bufPtr = start + done;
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
            // In and after a lost stretch, and at the reset after the tokens are given up,
            // characters go one by one.
            if (!(proc->salvageHole | proc->salvageSkip | proc->salvagePlain)) send_plain_chars(proc);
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
