// A stand-in filter module for the batch tests: it crashes on a document that
// begins with "CRASH", never returns on one that begins with "HANGS" and
// refuses every other one, so that a batch can be shown to survive a filter
// that brings its process down or holds it for ever.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "jwfilter.h"

// VwGetRtns fills the caller's table with the routines below, and streamOpen alone decides how a
// document ends, from its first five bytes. The section and read routines are stubs that do no
// work. Proc carries no state between calls, so the outcome rests only on the block file that
// VwBlockToChar stored in the CharFile.
struct Proc {
    int unused;
};

namespace {

int32_t streamOpen(CharFile *cf, uint16_t, void *, FileInfo *, Proc *) {
    BlockFile f = cf->blockFile;
    uint8_t head[5] = {};
    uint32_t got = 0;
    // Exactly five bytes are compared, without the literal's terminator, so "CRASH!" and "CRASH?"
    // both match. After a failed seek got stays 0, which also rules out the second comparison
    // below.
    if (f->seek(f, 0, 0) == 0 && f->read(f, head, sizeof head, &got) == 0 && got == sizeof head &&
        std::memcmp(head, "CRASH", sizeof head) == 0) {
#ifdef _WIN32
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
        std::raise(SIGSEGV);
#endif
    }
    if (got == sizeof head && std::memcmp(head, "HANGS", sizeof head) == 0)
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    return -1;
}
int32_t streamSection(CharFile *, Proc *) { return -1; }
int32_t streamRead(CharFile *, Proc *) { return 0; }
int32_t getInfo(void *buf, uint16_t id, Proc *) {
    const uint16_t ids[3] = {JW_FILEID_JUSTWRITE1, JW_FILEID_JUSTWRITE2, JW_FILEID_QAWRITE3};
    // The count of 3 must match the length of ids, which a VW_INFO_FILEIDS request copies whole:
    // six bytes, where other answers take two.
    const uint16_t one = id == VW_INFO_SAVE_SIZE ? VW_SAVE_SIZE : id == VW_INFO_FILEID_COUNT ? 3 : 0;
    if (id == VW_INFO_FILEIDS) {
        std::memcpy(buf, ids, sizeof ids);
        return 1;
    }
    if (id == 0 || id > VW_INFO_MAGIC) return 0;
    std::memcpy(buf, &one, sizeof one);
    return 1;
}
void localUp(BlockFile file, CharFile **out, Proc *) { *out = VwBlockToChar(file); }
void localDown(CharFile *cf, BlockFile *out, Proc *) { *out = VwCharToBlock(cf); }
Proc *allocProc() { return static_cast<Proc *>(std::calloc(1, sizeof(Proc))); }
void freeProc(Proc *p) { std::free(p); }
void setUser(uint32_t, uint32_t, Proc *) {}
void setSoRtn(int16_t, SoRtn, Proc *) {}
void streamClose(CharFile *, Proc *) {}
template <typename F>
VwRtn rtn(F f) {
    // The cast drops the signature, so a caller must convert each entry back to its exact type
    // before calling it.
    return reinterpret_cast<VwRtn>(f);
}

}  // namespace

extern "C" {
JW_EXPORT void VwGetRtns(VwRtn *t, uint16_t) {
    t[VW_RTN_STREAMOPEN] = rtn(streamOpen);
    t[VW_RTN_STREAMSECTION] = rtn(streamSection);
    t[VW_RTN_STREAMREAD] = rtn(streamRead);
    t[VW_RTN_GETINFO] = rtn(getInfo);
    t[VW_RTN_LOCALUP] = rtn(localUp);
    t[VW_RTN_LOCALDOWN] = rtn(localDown);
    t[VW_RTN_ALLOCPROC] = rtn(allocProc);
    t[VW_RTN_FREEPROC] = rtn(freeProc);
    t[VW_RTN_SETUSER] = rtn(setUser);
    t[VW_RTN_SETSORTN] = rtn(setSoRtn);
    t[VW_RTN_STREAMCLOSE] = rtn(streamClose);
}
JW_EXPORT CharFile *VwBlockToChar(BlockFile file) {
    CharFile *cf = static_cast<CharFile *>(std::calloc(1, sizeof(CharFile)));
    if (cf) cf->blockFile = file;
    return cf;
}
JW_EXPORT BlockFile VwCharToBlock(CharFile *cf) {
    // The block file is taken out before the wrapper is freed; it stays open and goes back to the
    // caller.
    BlockFile f = cf->blockFile;
    std::free(cf);
    return f;
}
JW_EXPORT void SODummy(void) {}
}
