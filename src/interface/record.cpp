// The state record and the CharFile: allocation, registration of output
// routines and user words, wrapping the host's file, and the save area copy.
#include <cstdlib>
#include <cstring>

#include "interface/interface.h"

Proc *VwAllocProc(void) {
    // Cleared, so that a host never sees stale heap bytes through VwGetData; a new
    // record has no reason, and no offset belongs to it.
    Proc *proc = static_cast<Proc *>(std::calloc(1, sizeof(Proc)));
    if (proc) proc->reason.offset = -1;
    return proc;
}

void VwFreeProc(Proc *proc) { std::free(proc); }

extern "C" JW_EXPORT void *SUAlloc(uint32_t size, uint32_t) { return std::calloc(1, size); }

// Every entry here does nothing with a null record or a null buffer.

extern "C" JW_EXPORT void VwSetSalvage(uint16_t mode, Proc *proc) {
    if (proc) proc->salvageWanted = mode == VW_SALVAGE_ON ? 1 : 0;
}

void VwSetUser(uint32_t user1, uint32_t user2, Proc *proc) {
    if (!proc) return;
    proc->user1 = user1;
    proc->user2 = user2;
}

void VwSetSoRtn(int16_t id, SoRtn routine, Proc *proc) {
    if (!proc || id < SO_ID_MIN || id > SO_ID_MAX) return;
    proc->soRtns[so_slot(id)] = routine ? routine : &SODummy;
}

extern "C" JW_EXPORT CharFile *VwBlockToChar(BlockFile file) {
    if (!file) return nullptr;  // nothing could be read through it
    CharFile *cf = static_cast<CharFile *>(std::malloc(sizeof(CharFile)));
    if (!cf) return nullptr;
    cf->charLeft = 0;
    cf->charCount = 0;
    cf->charPos = 0;
    cf->charPtr = cf->charBuf;  // never read before the first fill sets it
    cf->blockFile = file;
    return cf;
}

extern "C" JW_EXPORT BlockFile VwCharToBlock(CharFile *file) {
    // A null CharFile (VwLocalUp could not allocate one) gives back a null BlockFile.
    if (!file) return nullptr;
    BlockFile bf = file->blockFile;
    std::free(file);
    return bf;
}

void VwLocalUp(BlockFile file, CharFile **out, Proc *proc) {
    if (!out) return;
    // Without a record there is nothing to read the file for: no CharFile is made.
    if (!proc) {
        *out = nullptr;
        return;
    }
    *out = VwBlockToChar(file);
    for (SoRtn &slot : proc->soRtns) slot = &SODummy;
}

void VwLocalDown(CharFile *file, BlockFile *out, Proc *) {
    if (out) *out = VwCharToBlock(file);  // without out the BlockFile would be lost: the CharFile stays
}

void VwGetData(void *buf, Proc *proc) {
    if (buf && proc) std::memcpy(buf, proc, VW_SAVE_SIZE);
}

void VwSetData(const void *buf, Proc *proc) {
    if (buf && proc) std::memcpy(proc, buf, VW_SAVE_SIZE);
}
