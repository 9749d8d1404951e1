// Position save and restore: VwStreamTell records where the text and token
// streams stand; VwStreamSeek rebuilds both streams' buffers from a snapshot
// the host hands back.
//
// A snapshot comes back from the host as 80 bytes of its keeping, so the
// restore checks that each saved position lies inside the buffer that its
// decoder state rebuilds (or one byte past it: the exhausted stream) before it
// touches either stream. Whatever the bytes hold, no buffer is read or written
// outside its bounds.
#include <cstdint>

#include "document/document.h"
#include "io/io.h"
#include "reason.h"
#include "translate/translate.h"

namespace {

// The buffer a stream's RleSave rebuilds, worked out before anything changes.
struct Rebuild {
    int32_t bufPos;     // decoded offset of the rebuilt buffer's first byte
    int32_t savedPos;   // the position to stand on, bufPos to bufPos + bufCount + 1
};

// The decoded position of a stream's next byte. An exhausted stream counts as one byte
// past its buffer however often it was read, so its snapshot always restores.
uint32_t stream_position(const RleStream *s) {
    int32_t left = s->bufLeft < -1 ? -1 : s->bufLeft;
    return static_cast<uint32_t>(s->bufPos) + static_cast<uint32_t>(int32_t{s->bufCount} - left);
}

// Checks that save describes a buffer of stream and a position within it; false refuses it.
bool plan_rebuild(const RleSave *save, const RleStream *stream, Rebuild *out) {
    int64_t dataLength = save->dataLength;
    int64_t dataLeft = save->fillDataLeft;
    if (dataLeft < 0 || dataLeft > dataLength) return false;
    int64_t bufPos = dataLength - dataLeft;
    // A fill places the rest of the data, at most one buffer of it.
    int64_t bufCount = dataLeft < stream->bufSize ? dataLeft : stream->bufSize;
    int64_t savedPos = save->savedPos;
    if (savedPos < bufPos || savedPos > bufPos + bufCount + 1) return false;
    if (bufPos + bufCount + 1 > INT32_MAX) return false;  // the stream counts in 32 bits
    out->bufPos = static_cast<int32_t>(bufPos);
    out->savedPos = static_cast<int32_t>(savedPos);
    return true;
}

// Rebuilds stream from save as planned; -1 (with the reason) when the file cannot be
// positioned: an offset no file has refuses the snapshot, else the host's seek failed.
int32_t rebuild(RleStream *stream, const RleSave *save, const Rebuild &plan, Proc *proc) {
    if (xbseek(static_cast<int32_t>(save->fillFilePos), ORIGIN_START, proc) == -1)
        return fail(save->fillFilePos > INT32_MAX ? VW_REASON_SNAPSHOT_REFUSED : VW_REASON_SEEK_FAILED,
                    static_cast<int32_t>(save->fillFilePos), proc);
    stream->filePos = save->fillFilePos;
    stream->dataLeft = save->fillDataLeft;
    stream->runCount = save->fillRunCount;
    stream->runByte = save->fillRunByte;
    stream->bufPos = plan.bufPos;
    stream->bufCount = fill_rle(stream, proc);
    // From -1 (the buffer used up) to bufCount; should the decoder place fewer bytes than
    // planned, the stream counts as exhausted rather than pointing outside its buffer.
    int32_t left = plan.bufPos + int32_t{stream->bufCount} - plan.savedPos;
    if (left < -1) left = -1;
    stream->bufLeft = static_cast<int16_t>(left);
    stream->bufPtr = stream->buf + (stream->bufCount - (left < 0 ? 0 : left));
    return 0;
}

// Salvage keeps its reading state in the save area's spare byte, one bit each.
enum SalvageSaved : uint8_t {
    SAVED_HOLE = 0x01,
    SAVED_SKIP = 0x02,
    SAVED_PLAIN = 0x04,
    SAVED_TEXT_LOST = 0x08,
    SAVED_MARKED = 0x10,
    SAVED_TEXT_CUT = 0x20,   // the text block was found cut short (its length in the save is shortened)
    SAVED_TOKEN_CUT = 0x40,  // the same for the token block
};

// Salvage: the block limits of the streams just rebuilt, from the table of headers
// found (they are not in the save area), and the lost-text state saved with the position.
void salvage_restored(Proc *proc) {
    uint8_t s = proc->salvageSaved;
    proc->salvageHole = (s & SAVED_HOLE) != 0;
    proc->salvageSkip = (s & SAVED_SKIP) != 0;
    proc->salvagePlain = (s & SAVED_PLAIN) != 0;
    proc->salvageTextLost = (s & SAVED_TEXT_LOST) != 0;
    proc->salvageMarked = (s & SAVED_MARKED) != 0;
    proc->salvageOrphan = 0;
    proc->textStream.cut = (s & SAVED_TEXT_CUT) != 0;
    proc->tokenStream.cut = (s & SAVED_TOKEN_CUT) != 0;
    RleStream *streams[2] = {&proc->textStream, &proc->tokenStream};
    for (RleStream *st : streams) {
        st->codedEnd = UINT32_MAX;
        st->orphan = 0;
        int64_t at = int64_t{st->save->dataStart} - BLOCK_HEADER_SIZE;
        // A block whose header was lost stands where a damaged header may have been found too.
        const SalvageBlock *found = nullptr;
        for (uint16_t i = 0; i < proc->salvageCount; ++i) {
            const SalvageBlock &b = proc->salvageTable[i];
            if (b.at == at && (b.flags & BLOCK_HAS_DATA) && (!found || b.orphan)) found = &b;
        }
        if (!found) continue;
        st->codedEnd = found->codedEnd;
        st->orphan = found->orphan != 0;
        if (st == &proc->textStream) proc->salvageOrphan = found->orphan;
    }
}

}  // namespace

// The file argument is not used: the positions are the streams' own.
int32_t VwStreamTell(CharFile *, Proc *proc) {
    if (!proc || proc->entryState != ENTRY_READY) return -1;
    proc->textSave.savedPos = stream_position(&proc->textStream);
    proc->tokenSave.savedPos = stream_position(&proc->tokenStream);
    if (proc->salvageOn)
        proc->salvageSaved = static_cast<uint8_t>((proc->salvageHole ? SAVED_HOLE : 0) | (proc->salvageSkip ? SAVED_SKIP : 0) |
                                                  (proc->salvagePlain ? SAVED_PLAIN : 0) |
                                                  (proc->salvageTextLost ? SAVED_TEXT_LOST : 0) |
                                                  (proc->salvageMarked ? SAVED_MARKED : 0) |
                                                  (proc->textStream.cut ? SAVED_TEXT_CUT : 0) |
                                                  (proc->tokenStream.cut ? SAVED_TOKEN_CUT : 0));
    return 0;
}

int32_t VwStreamSeek(CharFile *file, Proc *proc) {
    if (!file || !proc || proc->entryState != ENTRY_READY) return -1;
    entry_begin(VW_STAGE_RESTORE, proc);
    proc->hFile = file;
    Rebuild text, token;
    if (!plan_rebuild(&proc->textSave, &proc->textStream, &text) ||
        !plan_rebuild(&proc->tokenSave, &proc->tokenStream, &token))
        return fail(VW_REASON_SNAPSHOT_REFUSED, -1, proc);
    if (proc->salvageOn) {
        // The limits first: the rebuilt buffers are decoded within them.
        salvage_restored(proc);
    }
    if (rebuild(&proc->textStream, &proc->textSave, text, proc) == -1) return -1;
    if (rebuild(&proc->tokenStream, &proc->tokenSave, token, proc) == -1) return -1;
    if (proc->loadedStyle != proc->paraStyle) get_para(proc);
    entry_end(proc);
    return 0;
}
