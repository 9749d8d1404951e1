// The benchmarks' output routines, in a translation unit of their own so
// that the compiler cannot inline or drop the calls made through them.
#include <cstdint>

#include "benchlib.h"

namespace jwbench {
namespace {

// Supplies the callbacks a reading sends its output to: empty ones, a counting pair and two for
// the reference reader. register_nop and register_counter each set the user values, SO_CHAR and
// SO_BREAK, then leave the other slots to register_rest. The user values come back as the last two
// arguments of each callback, which is how the counting pair finds its Counter without globals.
void nop_char(uint16_t, uint32_t, uint32_t) {}
void nop_special(uint16_t, uint16_t, uint32_t, uint32_t) {}
void nop_attr(uint16_t, uint16_t, uint32_t, uint32_t) {}
void nop_height(int16_t, uint32_t, uint32_t) {}
void nop_align(uint16_t, uint32_t, uint32_t) {}
void nop_indents(int16_t, int16_t, int16_t, uint32_t, uint32_t) {}
void nop_none(uint32_t, uint32_t) {}
void nop_tab(const SoTabStop *, uint32_t, uint32_t) {}
void nop_margins(int16_t, int16_t, uint32_t, uint32_t) {}
void nop_section(uint16_t, uint32_t, uint32_t) {}
void nop_font_entry(uint16_t, uint16_t, const char *, uint32_t, uint32_t) {}
void nop_font(uint16_t, uint32_t, uint32_t) {}
void nop_spacing(uint16_t, int32_t, int32_t, int32_t, uint32_t, uint32_t) {}
int32_t nop_break_to_end(uint16_t type, uint16_t, uint32_t, uint32_t) { return type == SO_BREAK_END ? SO_STOP : SO_CONTINUE; }
// Ends the read call at each break, so a document takes many calls.
int32_t nop_break_every(uint16_t, uint16_t, uint32_t, uint32_t) { return SO_STOP; }

template <typename F>
SoRtn so(F f) {
    // The cast drops the signature, so the compiler cannot check that a routine fits its slot; the
    // arguments must be matched by hand.
    return reinterpret_cast<SoRtn>(f);
}

void register_rest(const Module &m, Proc *proc) {
    m.setSoRtn(SO_SPECIALCHAR, so(nop_special), proc);
    m.setSoRtn(SO_CHARATTR, so(nop_attr), proc);
    m.setSoRtn(SO_CHARHEIGHT, so(nop_height), proc);
    m.setSoRtn(SO_PARAALIGN, so(nop_align), proc);
    m.setSoRtn(SO_PARAINDENTS, so(nop_indents), proc);
    m.setSoRtn(SO_TABSBEGIN, so(nop_none), proc);
    m.setSoRtn(SO_TABSEND, so(nop_none), proc);
    m.setSoRtn(SO_TAB, so(nop_tab), proc);
    m.setSoRtn(SO_MARGINS, so(nop_margins), proc);
    m.setSoRtn(SO_SECTIONBEGIN, so(nop_section), proc);
    m.setSoRtn(SO_FONTTABLEBEGIN, so(nop_none), proc);
    m.setSoRtn(SO_FONTENTRY, so(nop_font_entry), proc);
    m.setSoRtn(SO_FONTTABLEEND, so(nop_none), proc);
    m.setSoRtn(SO_CHARFONT, so(nop_font), proc);
    m.setSoRtn(SO_PARASPACING, so(nop_spacing), proc);
}

Counter *counter_of(uint32_t u1, uint32_t u2) {
    // Undoes the split in register_counter: 0x7F0012345678 travels as u1 0x12345678 and u2 0x7F00.
    // Shifting by 16 twice stays defined where uintptr_t has 32 bits; a single shift by 32 would
    // not.
    return reinterpret_cast<Counter *>(static_cast<uintptr_t>(u1) | static_cast<uintptr_t>(u2) << 16 << 16);
}

void count_char(uint16_t ch, uint32_t u1, uint32_t u2) {
    Counter *c = counter_of(u1, u2);
    ++c->chars;
    // Order matters: from zero, 65 then 66 gives 2081, but 66 then 65 gives 2111. Overflow wraps.
    c->checksum = c->checksum * 31 + ch;
}

int32_t count_break(uint16_t type, uint16_t, uint32_t u1, uint32_t u2) {
    Counter *c = counter_of(u1, u2);
    ++c->breaks;
    if (type == SO_BREAK_END) {
        c->ended = true;
        return SO_STOP;
    }
    // Tested only at breaks, so chars can overshoot stopAt; a stopAt of 0 stops at the first
    // break.
    return c->chars >= c->stopAt ? SO_STOP : SO_CONTINUE;
}

void ref_nop(uint16_t, uint32_t, uint32_t) {}
void ref_sum(uint16_t ch, uint32_t u1, uint32_t u2) {
    // Only what the filter sends as characters, so that the two sums compare.
    uint64_t *sum = reinterpret_cast<uint64_t *>(static_cast<uintptr_t>(u1) | static_cast<uintptr_t>(u2) << 16 << 16);
    // Must use the same multiplier as count_char, or equal texts would give different sums.
    if (ch >= 32 && ch <= 255) *sum = *sum * 31 + ch;
}

}  // namespace

// The extern declarations in benchlib.h give these constants external linkage; const alone would
// keep them local to this unit.
const CharRtn ref_char_nop = ref_nop;
const CharRtn ref_char_sum = ref_sum;

void register_nop(const Module &m, BreakAnswer answer, Proc *proc) {
    m.setUser(0, 0, proc);
    m.setSoRtn(SO_CHAR, so(nop_char), proc);
    m.setSoRtn(SO_BREAK, answer == BreakAnswer::ToEnd ? so(nop_break_to_end) : so(nop_break_every), proc);
    register_rest(m, proc);
}

void register_counter(const Module &m, Counter *counter, Proc *proc) {
    uintptr_t p = reinterpret_cast<uintptr_t>(counter);
    // Only the address is handed over, so the Counter must outlive the reading.
    m.setUser(static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 16 >> 16), proc);
    m.setSoRtn(SO_CHAR, so(count_char), proc);
    m.setSoRtn(SO_BREAK, so(count_break), proc);
    register_rest(m, proc);
}

}  // namespace jwbench
