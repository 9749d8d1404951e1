// Failure reasons and the order of the stream entries: each stream entry begins
// by naming its stage, records why it fails (or what it could not read while it
// reads on) in Proc::reason, and ends by giving a miss of the byte reader that
// nothing else explains as its reason. Hosts read Proc::reason through VwGetInfo.
#ifndef JW_REASON_H
#define JW_REASON_H

#include <cstdint>

#include "jwfilter.h"
#include "proc.h"

// Which stream entries a record accepts (Proc::entryState). A new record, one whose
// open failed, and one closed accept only VwStreamOpen; a failed section may be
// called again, since each section starts anew and the reader recovers from a read
// that failed once.
enum EntryState : uint8_t {
    ENTRY_NONE = 0,   // never opened (VwAllocProc clears the record)
    ENTRY_OPENED,     // VwStreamOpen succeeded, or the last section failed: VwStreamSection may run
    ENTRY_READY,      // VwStreamSection succeeded: read, tell and seek may run
    ENTRY_FAILED,     // the last open failed
    ENTRY_CLOSED,     // VwStreamClose ran
};

// What the byte reader's refill met when it delivered nothing (Proc::missKind).
enum MissKind : uint8_t {
    MISS_NONE = 0,
    MISS_END,    // the host's read delivered no byte: the file ends there
    MISS_READ,   // the host's read failed
    MISS_SEEK,   // the host's seek to the refill's offset failed
};

// How a failed block search ended (Proc::walkEnd).
enum WalkEnd : uint8_t {
    WALK_MISSING = 0,        // the chain holds no such block
    WALK_NO_FIRST_HEADER,    // no header where the search started
    WALK_NO_LINKED_HEADER,   // no header where a link led
    WALK_LOOP,               // the links came round a cycle
};

// Starts a stream entry of the given stage: nothing recorded by it yet.
inline void entry_begin(uint16_t stage, Proc *proc) {
    proc->stage = stage;
    proc->entryReason = 0;
    proc->missKind = MISS_NONE;
    proc->missAt = -1;
}

// Records why the running entry fails or reads in part; -1.
inline int32_t fail(uint16_t code, int32_t offset, Proc *proc) {
    proc->reason.code = code;
    proc->reason.stage = proc->stage;
    proc->reason.offset = offset;
    proc->entryReason = 1;
    return -1;
}

// Notes a refill of the byte reader at offset at that delivered nothing; the first one
// of an entry stands.
inline void note_miss(MissKind kind, int32_t at, Proc *proc) {
    if (proc->missKind != MISS_NONE) return;
    proc->missKind = kind;
    proc->missAt = at;
}

// Records the reader's first miss in the running entry as its reason; -1.
inline int32_t fail_miss(Proc *proc) {
    uint16_t code = proc->missKind == MISS_READ ? VW_REASON_READ_FAILED
                    : proc->missKind == MISS_SEEK ? VW_REASON_SEEK_FAILED
                                                  : VW_REASON_FILE_ENDS;
    return fail(code, proc->missAt, proc);
}

// Records code as the running entry's reason unless the reader missed bytes in it:
// values read where the file has none explain what follows from them; -1.
inline int32_t fail_unless_missed(uint16_t code, int32_t offset, Proc *proc) {
    if (proc->missKind != MISS_NONE) return fail_miss(proc);
    return fail(code, offset, proc);
}

// Ends an entry that succeeded: bytes the reader could not deliver, which no
// other reason of the entry explains, mean the document was read in part.
inline void entry_end(Proc *proc) {
    if (proc->missKind != MISS_NONE && !proc->entryReason) fail_miss(proc);
}

#endif
