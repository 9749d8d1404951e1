// Filter interface: entry points reached through the routine table, and the
// calls on the host's output routines.
#ifndef JW_INTERFACE_INTERFACE_H
#define JW_INTERFACE_INTERFACE_H

#include <cstdint>

#include "interface/proc.h"
#include "jwfilter.h"

// Writes information item id into buf; 1 for ids 1 to 12, else 0 and nothing written.
int32_t VwGetInfo(void *buf, uint16_t id, Proc *proc);
// Copies the 80-byte save area into buf.
void VwGetData(void *buf, Proc *proc);
// Copies 80 bytes from buf into the save area.
void VwSetData(const void *buf, Proc *proc);
// Wraps the host's file in a CharFile and resets every output slot to SODummy.
void VwLocalUp(BlockFile file, CharFile **out, Proc *proc);
// Frees the CharFile and gives its BlockFile back through out.
void VwLocalDown(CharFile *file, BlockFile *out, Proc *proc);
// A new state record (cleared), or null when memory is exhausted.
Proc *VwAllocProc(void);
// Releases a state record; null is ignored.
void VwFreeProc(Proc *proc);
// Stores the two user words passed on every output call.
void VwSetUser(uint32_t user1, uint32_t user2, Proc *proc);
// Stores an output routine in the slot of id 1 to 65; null stores SODummy.
void VwSetSoRtn(int16_t id, SoRtn routine, Proc *proc);
// Does nothing.
void VwStreamClose(CharFile *file, Proc *proc);
// Does nothing.
void VwStreamReadRecord(CharFile *file, uint32_t unused, Proc *proc);
// Does nothing.
void VwDoSpecial(CharFile *file, uint32_t a, uint32_t b, uint32_t c, uint32_t d, Proc *proc);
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
