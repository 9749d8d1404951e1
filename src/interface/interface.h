// Filter interface: the entry points of the record, the information items and
// the entries that do nothing; the routine table hands them out with the stream
// entries of the layers below.
#ifndef JW_INTERFACE_INTERFACE_H
#define JW_INTERFACE_INTERFACE_H

#include <cstdint>

#include "jwfilter.h"
#include "output.h"
#include "proc.h"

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
#endif
