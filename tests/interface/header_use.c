/*
 * Uses every helper, macro and record of jwfilter.h, so that compiling this
 * file as each C and C++ standard (header.cmake) shows the header builds in a
 * host's strict build: C89 and C++98 included, warnings as errors. It is
 * compiled, never run.
 */
#include "jwfilter.h"

int jw_header_use(CharFile *file, const VwRtn *table, Proc *proc);

int jw_header_use(CharFile *file, const VwRtn *table, Proc *proc) {
    VwRoutines r;
    VwReason reason;
    VwSalvage salvage;
    VwSuspect suspect;
    VwDocHeader header;
    VwDocBlock block;
    VwDocValues values;
    VwDocFont font;
    VwDocContent content;
    SoTabStop tab;
    BlockFileOpenRequest request;
    FileInfo info;
    int32_t c;

    VwRoutinesFromTable(&r, table);
    reason.code = VW_REASON_NONE;
    reason.stage = VW_STAGE_OPEN;
    reason.offset = -1;
    if (r.getInfo(&reason, VW_INFO_REASON, proc) != 1) return -1;
    c = VW_CHAR_GETC(file);
    if (VwReasonText(reason.code)[0] == '\0' || VwStageName(reason.stage) == NULL) return -1;
    if (VwBlockOpen(file->blockFile, "x", 0) == VW_BLOCKFILE_FAILED) return -1;
    if (VwCharBlockOpen(file, "x", 0) == VW_CHARFILE_FAILED) return -1;
    (void)salvage;
    (void)suspect;
    (void)header;
    (void)block;
    (void)values;
    (void)font;
    (void)content;
    (void)tab;
    (void)request;
    (void)info;
    return c + VwJwOverlayId[0].fileId + VW_SAVE_SIZE + SO_SPECIAL_MISSING;
}
