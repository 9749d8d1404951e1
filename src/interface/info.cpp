// The information items of VwGetInfo and the file-id table.
#include <cstddef>
#include <cstring>

#include "document/document.h"
#include "interface/interface.h"

// Answers the host's queries by item id: VwGetInfo copies the item into the caller's buffer and
// returns 1, or returns 0 for an id it cannot answer. Ids in the VW_INFO_PROC range are read from
// the document's Proc, the others are constants that work with a null proc. No buffer size is
// passed in, so the caller must provide room for the item it asks for.
extern "C" JW_EXPORT const FileIdEntry VwJwOverlayId[3] = {
    {JW_FILEID_JUSTWRITE1, 0x78, "JustWrite 1.0"},
    {JW_FILEID_JUSTWRITE2, 0x78, "JustWrite 2.0"},
    {JW_FILEID_QAWRITE3, 0x78, "Q&A Write 3.0"},
};

// These structs are copied out byte for byte, so a new field or changed padding must stop the
// build rather than shift what the host reads.
static_assert(sizeof(VwReason) == 8 && sizeof(VwReason) <= VW_INFO_MAX_SIZE);

static_assert(sizeof(VwSalvage) == 8 && sizeof(VwSalvage) <= VW_INFO_MAX_SIZE);
static_assert(sizeof(VwSuspect) == 12 && sizeof(VwSuspect) <= VW_INFO_MAX_SIZE);
static_assert(offsetof(VwSalvage, textFound) == 4 && offsetof(VwSuspect, firstAt) == 8);

namespace {
// memcpy, because buf carries no promise of 16-bit alignment.
void put16(void *buf, uint16_t v) { std::memcpy(buf, &v, sizeof v); }

// The items of one document; 1, or 0 for an id that names none.
int32_t document_info(void *buf, uint16_t id, const Proc *proc) {
    if (id == VW_INFO_REASON) {
        std::memcpy(buf, &proc->reason, sizeof proc->reason);
        return 1;
    }
    if (id == VW_INFO_SALVAGE) {
        VwSalvage s{};
        // Missing text is enough to set the flag: with salvage on, 5 blocks found of 7 gives 1
        // even when proc->salvaged is 0.
        s.salvaged = proc->salvageOn && (proc->salvaged || proc->salvageTextFound < proc->salvageTextBlocks);
        s.textBlocks = proc->salvageTextBlocks;
        s.textFound = proc->salvageTextFound;
        s.marks = proc->salvageMarks;
        std::memcpy(buf, &s, sizeof s);
        return 1;
    }
    if (id == VW_INFO_SUSPECT) {
        // Filled by position, so the order must follow the fields of VwSuspect.
        VwSuspect s{proc->suspectBytes, proc->suspectPlaces, proc->suspectAt[0]};
        std::memcpy(buf, &s, sizeof s);
        return 1;
    }
    if (id >= VW_INFO_SUSPECT_AT && id < VW_INFO_SUSPECT_AT + VW_SUSPECT_AT_COUNT) {
        uint32_t k = id - VW_INFO_SUSPECT_AT;
        // The id range keeps k inside the array; this test refuses entries not yet filled. With 2
        // places, k of 0 and 1 answer and 2 returns 0.
        if (k >= proc->suspectPlaces) return 0;
        std::memcpy(buf, &proc->suspectAt[k], sizeof proc->suspectAt[k]);
        return 1;
    }
    return 0;
}
// Both sizes count the terminating zero, 11 + 1 and 8 + 1, which is copied to the host too.
constexpr char BUILD_DATE[12] = __DATE__;  // "Mmm dd yyyy"
constexpr char BUILD_TIME[9] = __TIME__;   // "hh:mm:ss"
}  // namespace

int32_t VwGetInfo(void *buf, uint16_t id, Proc *proc) {
    if (!buf) return 0;
    if (id >= VW_INFO_PROC_MIN && id <= VW_INFO_PROC_MAX) {
        // The items of one document: they need its record.
        if (!proc) return 0;
        if (id >= VW_INFO_DOC_HEADER && id <= VW_INFO_STYLE_NEXT) return document_fact(buf, id, proc);
        return document_info(buf, id, proc);
    }
    switch (id) {
    case VW_INFO_SAVE_SIZE: put16(buf, VW_SAVE_SIZE); return 1;
    case VW_INFO_SORTN_OFFSET: put16(buf, static_cast<uint16_t>(offsetof(Proc, soRtns))); return 1;
    case VW_INFO_3: put16(buf, 0); return 1;
    case VW_INFO_4: put16(buf, 400); return 1;
    case VW_INFO_5: put16(buf, 440); return 1;
    // Must match the entries of VwJwOverlayId and the ids copied by the next case, 6 bytes in all.
    case VW_INFO_FILEID_COUNT: put16(buf, 3); return 1;
    case VW_INFO_FILEIDS: {
        const uint16_t ids[3] = {VwJwOverlayId[0].fileId, VwJwOverlayId[1].fileId, VwJwOverlayId[2].fileId};
        std::memcpy(buf, ids, sizeof ids);
        return 1;
    }
    case VW_INFO_BUILD_DATE: std::memcpy(buf, BUILD_DATE, sizeof BUILD_DATE); return 1;
    case VW_INFO_BUILD_TIME: std::memcpy(buf, BUILD_TIME, sizeof BUILD_TIME); return 1;
    case VW_INFO_10: put16(buf, 0); return 1;
    case VW_INFO_11: put16(buf, 0); return 1;
    case VW_INFO_MAGIC: {
        const uint32_t v = 0x12345678u;
        std::memcpy(buf, &v, sizeof v);
        return 1;
    }
    default: return 0;
    }
}
