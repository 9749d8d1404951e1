// Calls on the host's output routines, through the slots of Proc::soRtns.
#ifndef JW_OUTPUT_H
#define JW_OUTPUT_H

#include <cstdint>

#include "jwfilter.h"
#include "proc.h"

// The soRtns slot that output routine id (1 to 65) occupies. Inline: every
// output call looks its slot up.
constexpr int so_slot(int id) {
    if (id == 14) return 15;
    if (id == 15 || id == 16) return id - 2;
    return id - 1;
}

// --- calls on the host's output routines; a slot holding SODummy is skipped ---

// The routine in id's slot, or null when the slot holds SODummy.
inline SoRtn so_routine(int id, const Proc *proc) {
    SoRtn r = proc->soRtns[so_slot(id)];
    return r == &SODummy ? nullptr : r;
}

template <typename Rtn, typename... Args>
inline void so_call(int id, Proc *proc, Args... args) {
    if (SoRtn r = so_routine(id, proc)) reinterpret_cast<Rtn>(r)(args..., proc->user1, proc->user2);
}

inline void so_char(uint16_t c, Proc *p) { so_call<SOCharRtn>(SO_CHAR, p, c); }
inline void so_special_char(uint16_t code, Proc *p) { so_call<SOSpecialCharRtn>(SO_SPECIALCHAR, p, code, uint16_t{1}); }
inline void so_char_attr(uint16_t attr, uint16_t on, Proc *p) { so_call<SOCharAttrRtn>(SO_CHARATTR, p, attr, on); }
inline void so_char_height(int16_t h, Proc *p) { so_call<SOCharHeightRtn>(SO_CHARHEIGHT, p, h); }
inline void so_para_align(uint16_t a, Proc *p) { so_call<SOParaAlignRtn>(SO_PARAALIGN, p, a); }
inline void so_para_indents(int16_t l, int16_t r, int16_t f, Proc *p) { so_call<SOParaIndentsRtn>(SO_PARAINDENTS, p, l, r, f); }
inline void so_tabs_begin(Proc *p) { so_call<SOTabsBeginRtn>(SO_TABSBEGIN, p); }
inline void so_tabs_end(Proc *p) { so_call<SOTabsEndRtn>(SO_TABSEND, p); }
inline void so_tab(const SoTabStop *t, Proc *p) { so_call<SOTabRtn>(SO_TAB, p, t); }
inline void so_margins(int16_t l, int16_t r, Proc *p) { so_call<SOMarginsRtn>(SO_MARGINS, p, l, r); }
inline void so_section_begin(Proc *p) { so_call<SOSectionBeginRtn>(SO_SECTIONBEGIN, p, uint16_t{0}); }
inline void so_font_table_begin(Proc *p) { so_call<SOFontTableBeginRtn>(SO_FONTTABLEBEGIN, p); }
inline void so_font_entry(uint16_t n, uint16_t fam, const char *name, Proc *p) { so_call<SOFontEntryRtn>(SO_FONTENTRY, p, n, fam, name); }
inline void so_font_table_end(Proc *p) { so_call<SOFontTableEndRtn>(SO_FONTTABLEEND, p); }
inline void so_char_font(uint16_t f, Proc *p) { so_call<SOCharFontRtn>(SO_CHARFONT, p, f); }
inline void so_para_spacing(int32_t line, int32_t before, int32_t after, Proc *p) {
    so_call<SOParaSpacingRtn>(SO_PARASPACING, p, uint16_t{SO_SPACING_EXACT}, line, before, after);
}
// The host's answer to a break; an unserved slot answers SO_STOP, so reading always returns.
inline int32_t so_break(uint16_t type, Proc *p) {
    SoRtn r = so_routine(SO_BREAK, p);
    return r ? reinterpret_cast<SOBreakRtn>(r)(type, uint16_t{0}, p->user1, p->user2) : SO_STOP;
}

#endif
