// A stand-in filter module for the host's tests. It "reads" any file that
// begins with the line "JWFAKE": the section start and a one-font table, then
// every further line as a paragraph (characters as they are), the end as a
// type-2 break. A line "!hang" sends characters forever without a break,
// "!crash" aborts, "!flood" sends paragraphs until the host stops it. Built in variants that misreport their save area or file ids,
// which the loader must refuse.
#include <cstdlib>
#include <cstring>

#include "jwfilter.h"

struct Proc {
    SoRtn rtns[SO_ID_MAX + 1];  // by output routine id
    uint32_t user1, user2;      // the host's words
};

namespace {

constexpr char kMagic[] = "JWFAKE\n";

template <typename T>
T rtn(const Proc *p, int id) {
    return reinterpret_cast<T>(p->rtns[id]);
}

int32_t readAll(CharFile *cf, char *buf, uint32_t size, uint32_t *got) {
    BlockFile f = cf->blockFile;
    if ((*f).seek(f, 0, 0) != 0) return -1;
    return (*f).read(f, buf, size, got);
}

int32_t streamOpen(CharFile *cf, uint16_t, void *, FileInfo *, Proc *) {
    char buf[sizeof kMagic - 1];
    uint32_t got = 0;
    if (readAll(cf, buf, sizeof buf, &got) != 0 || got != sizeof buf) return -1;
    return std::memcmp(buf, kMagic, sizeof buf) == 0 ? 0 : -1;
}

int32_t streamSection(CharFile *, Proc *p) {
    rtn<SOSectionBeginRtn>(p, SO_SECTIONBEGIN)(0, p->user1, p->user2);
    rtn<SOFontTableBeginRtn>(p, SO_FONTTABLEBEGIN)(p->user1, p->user2);
    rtn<SOFontEntryRtn>(p, SO_FONTENTRY)(0, SO_FONT_FAMILY_FLAG, "Courier", p->user1, p->user2);
    rtn<SOFontTableEndRtn>(p, SO_FONTTABLEEND)(p->user1, p->user2);
    return 0;
}

int32_t streamRead(CharFile *cf, Proc *p) {
    static_assert(sizeof(char) == 1);
    char buf[65536];
    uint32_t got = 0;
    if (readAll(cf, buf, sizeof buf, &got) != 0) got = 0;
    rtn<SOMarginsRtn>(p, SO_MARGINS)(1440, 10800, p->user1, p->user2);
    rtn<SOCharHeightRtn>(p, SO_CHARHEIGHT)(24, p->user1, p->user2);
    rtn<SOCharFontRtn>(p, SO_CHARFONT)(0, p->user1, p->user2);
    auto line = [&](uint32_t i, const char *what) {
        size_t n = std::strlen(what);
        return i + n <= got && std::memcmp(buf + i, what, n) == 0;
    };
    for (uint32_t i = sizeof kMagic - 1; i < got; ++i) {
        if (line(i, "!hang\n"))
            for (;;) rtn<SOCharRtn>(p, SO_CHAR)('x', p->user1, p->user2);
        if (line(i, "!crash\n")) std::abort();
        if (line(i, "!flood\n")) {
            for (;;) {
                for (int k = 0; k < 60; ++k) rtn<SOCharRtn>(p, SO_CHAR)('y', p->user1, p->user2);
                if (rtn<SOBreakRtn>(p, SO_BREAK)(SO_BREAK_PARAGRAPH, 0, p->user1, p->user2) == SO_STOP) return 0;
            }
        }
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (c == '\n') {
            if (rtn<SOBreakRtn>(p, SO_BREAK)(SO_BREAK_PARAGRAPH, 0, p->user1, p->user2) == SO_STOP) return 0;
        } else if (c >= 32) {
            rtn<SOCharRtn>(p, SO_CHAR)(c, p->user1, p->user2);
        }
    }
    while (rtn<SOBreakRtn>(p, SO_BREAK)(SO_BREAK_END, 0, p->user1, p->user2) != SO_STOP) {
    }
    return 0;
}

int32_t getInfo(void *buf, uint16_t id, Proc *) {
    uint16_t v;
    switch (id) {
    case VW_INFO_SAVE_SIZE:
#ifdef FAKE_WRONG_SAVE
        v = 64;
#else
        v = VW_SAVE_SIZE;
#endif
        std::memcpy(buf, &v, 2);
        return 1;
    case VW_INFO_FILEID_COUNT:
        v = 3;
        std::memcpy(buf, &v, 2);
        return 1;
    case VW_INFO_FILEIDS: {
#ifdef FAKE_WRONG_IDS
        const uint16_t ids[3] = {JW_FILEID_JUSTWRITE1, 0x0500, JW_FILEID_QAWRITE3};
#else
        const uint16_t ids[3] = {JW_FILEID_JUSTWRITE1, JW_FILEID_JUSTWRITE2, JW_FILEID_QAWRITE3};
#endif
        std::memcpy(buf, ids, sizeof ids);
        return 1;
    }
    default: return 0;
    }
}

void localUp(BlockFile file, CharFile **out, Proc *p) {
    *out = VwBlockToChar(file);
    for (SoRtn &r : p->rtns) r = &SODummy;
}
void localDown(CharFile *cf, BlockFile *out, Proc *) { *out = VwCharToBlock(cf); }
Proc *allocProc() { return static_cast<Proc *>(std::calloc(1, sizeof(Proc))); }
void freeProc(Proc *p) { std::free(p); }
void setUser(uint32_t u1, uint32_t u2, Proc *p) {
    p->user1 = u1;
    p->user2 = u2;
}
void setSoRtn(int16_t id, SoRtn r, Proc *p) {
    if (id >= SO_ID_MIN && id <= SO_ID_MAX) p->rtns[id] = r ? r : &SODummy;
}
void streamClose(CharFile *, Proc *) {}
int32_t unusedStream(CharFile *, Proc *) { return 0; }

template <typename F>
VwRtn v(F f) {
    return reinterpret_cast<VwRtn>(f);
}

}  // namespace

extern "C" {
JW_EXPORT void SODummy(void) {}
JW_EXPORT CharFile *VwBlockToChar(BlockFile file) {
    auto *cf = static_cast<CharFile *>(std::calloc(1, sizeof(CharFile)));
    if (cf) cf->blockFile = file;
    return cf;
}
JW_EXPORT BlockFile VwCharToBlock(CharFile *cf) {
    BlockFile f = cf->blockFile;
    std::free(cf);
    return f;
}
#ifdef FAKE_NO_GETRTNS
#define VwGetRtns VwGetRoutines  // the table is there, under a name no host looks for
#endif
JW_EXPORT void VwGetRtns(VwRtn *table, uint16_t n) {
    const VwRtn slots[VW_RTN_COUNT] = {
        v(streamOpen), v(streamSection), v(streamRead), v(unusedStream), v(unusedStream), v(getInfo), nullptr,
        nullptr, v(localUp), v(localDown), v(allocProc), v(freeProc), v(setUser), v(setSoRtn), v(streamClose),
        nullptr, nullptr, nullptr, nullptr};
    for (uint16_t i = 0; i < n && i < VW_RTN_COUNT; ++i) table[i] = slots[i];
}
}
