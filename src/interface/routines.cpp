// The routine table handed to the host, and the entries that do nothing.
#include "document/document.h"
#include "interface/interface.h"
#include "reason.h"
#include "translate/translate.h"

namespace {
template <typename F>
VwRtn rtn(F f) {
    return reinterpret_cast<VwRtn>(f);
}
}  // namespace

extern "C" JW_EXPORT void VwGetRtns(VwRtn *table, uint16_t n) {
    // Only the slots the host's table has are written; a table of fewer than
    // 18 slots is outside what the filter supports, but is never overrun.
    const VwRtn slots[VW_RTN_COUNT] = {
        rtn(&VwStreamOpen), rtn(&VwStreamSection), rtn(&VwStreamRead), rtn(&VwStreamTell),
        rtn(&VwStreamSeek), rtn(&VwGetInfo),       rtn(&VwGetData),    rtn(&VwSetData),
        rtn(&VwLocalUp),    rtn(&VwLocalDown),     rtn(&VwAllocProc),  rtn(&VwFreeProc),
        rtn(&VwSetUser),    rtn(&VwSetSoRtn),      rtn(&VwStreamClose), nullptr,
        nullptr,            rtn(&VwStreamReadRecord), rtn(&VwDoSpecial),
    };
    const uint16_t count = n < VW_RTN_COUNT ? n : uint16_t{VW_RTN_COUNT};
    for (uint16_t i = 0; i < count; ++i) table[i] = slots[i];
}

void VwStreamClose(CharFile *, Proc *proc) {
    // Only VwStreamOpen may follow, as after a failed open.
    if (proc) proc->entryState = ENTRY_CLOSED;
}
void VwStreamReadRecord(CharFile *, uint32_t, Proc *) {}
void VwDoSpecial(CharFile *, uint32_t, uint32_t, uint32_t, uint32_t, Proc *) {}
extern "C" JW_EXPORT void VwGetSectionData(void *, Proc *) {}
extern "C" JW_EXPORT void VwSetSectionData(void *, Proc *) {}
extern "C" JW_EXPORT void SODummy(void) {}
