// What the fuzz targets share: a plain in-memory host file, the filter's
// routine table, a compact recording output table whose break answers follow
// a pattern, a plain reference decoder of the run-length code, and the work
// budget that keeps inputs which are slow by nature out of a run.
#ifndef JW_FUZZ_HARNESS_H
#define JW_FUZZ_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "jwfilter.h"

namespace fuzz {

// Stops the run with a message; libFuzzer reports the input as a crash.
[[noreturn]] inline void fail(const char *what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}
#define FUZZ_CHECK(cond, ...) \
    do {                      \
        if (!(cond)) ::fuzz::fail(#cond, ##__VA_ARGS__); \
    } while (0)

// ------------------------------------------------------------------ host file

// A host file over bytes in memory. maxRead > 0 gives short reads.
struct PlainFile {
    BlockFileObject rtns;  // first: the BlockFile is its address
    std::span<const uint8_t> data;
    uint32_t pos = 0;
    uint32_t maxRead = 0;

    explicit PlainFile(std::span<const uint8_t> bytes) : rtns{close, read, nullptr, seek, tell, nullptr, open}, data(bytes) {}
    PlainFile(const PlainFile &) = delete;
    PlainFile &operator=(const PlainFile &) = delete;
    BlockFile handle() { return &rtns; }

    static PlainFile *self(BlockFile f) { return reinterpret_cast<PlainFile *>(f); }
    static int32_t close(BlockFile) { return 0; }
    static int32_t read(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
        PlainFile *m = self(f);
        uint32_t avail = m->pos < m->data.size() ? static_cast<uint32_t>(m->data.size() - m->pos) : 0;
        uint32_t n = std::min(wanted, avail);
        if (m->maxRead && n > m->maxRead) n = m->maxRead;
        if (n) std::memcpy(buf, m->data.data() + m->pos, n);
        m->pos += n;
        *delivered = n;
        return 0;
    }
    static int32_t seek(BlockFile f, uint32_t origin, int32_t offset) {
        PlainFile *m = self(f);
        int64_t base = origin == 2 ? static_cast<int64_t>(m->data.size()) : origin == 1 ? int64_t{m->pos} : 0;
        int64_t target = base + offset;
        if (target < 0 || target > 0xFFFFFFFFll) return -1;
        m->pos = static_cast<uint32_t>(target);
        return 0;
    }
    static int32_t tell(BlockFile f, uint32_t *pos) {
        *pos = self(f)->pos;
        return 0;
    }
    static int32_t open(BlockFile *, uint32_t, const void *, uint32_t) { return -1; }
};

// ------------------------------------------------------------ routine table

// The filter's routine table as a host finds it, each slot cast to its type.
using Filter = VwRoutines;
inline Filter filter_routines() {
    VwRtn t[VW_RTN_COUNT] = {};
    VwGetRtns(t, VW_RTN_COUNT);
    Filter f{};
    VwRoutinesFromTable(&f, t);
    return f;
}

// ------------------------------------------------------------- output table

// One output call: the routine id and up to four arguments.
struct Call {
    uint8_t id;
    int32_t a, b, c, d;
    bool operator==(const Call &) const = default;
};

// The calls a run keeps. Run-length coding lets a few hundred bytes decode to
// gigabytes, so a run keeps at most kCallCap calls and, once past it, answers
// every break with 1 so that the run ends.
inline constexpr size_t kCallCap = 200000;
// After the end of the document a break answered 0 makes another pass that
// reads nothing; a few are enough to see that the end stays the end.
inline constexpr int kMaxEndContinues = 3;

struct Trace {
    std::vector<Call> calls;
    size_t total = 0;         // calls made, kept or not
    uint32_t pattern = 0;     // bit i % 32: the answer to break i
    size_t breaks = 0;        // breaks answered so far
    int endContinues = 0;     // type-2 breaks answered 0 so far
    bool endAnswered = false; // a type-2 break was answered 1
    bool craftedState = false;  // the state came from a crafted snapshot
    bool salvage = false;       // the reading has salvage on: the missing-text mark may come
    uint32_t user1 = 0, user2 = 0;

    bool overflow() const { return total > kCallCap; }
    void add(uint8_t id, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
        if (++total <= kCallCap) calls.push_back({id, a, b, c, d});
    }
    int32_t answer(uint16_t type) {
        size_t i = breaks++;
        bool stop = (pattern >> (i % 32)) & 1u;
        if (overflow()) stop = true;
        if (type == SO_BREAK_END) {
            if (!stop && endContinues >= kMaxEndContinues) stop = true;
            if (!stop) ++endContinues;
            if (stop) endAnswered = true;
        }
        return stop ? SO_STOP : SO_CONTINUE;
    }
};

namespace out {
inline Trace *trace(uint32_t u1, uint32_t u2) {
    Trace *t = reinterpret_cast<Trace *>(static_cast<uintptr_t>(u1) | (static_cast<uintptr_t>(u2) << 16 << 16));
    FUZZ_CHECK(u1 == t->user1 && u2 == t->user2);
    return t;
}
inline void soChar(uint16_t ch, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK(ch >= 32 && ch <= 255, ch);
    trace(u1, u2)->add(SO_CHAR, ch);
}
inline void soSpecialChar(uint16_t code, uint16_t count, uint32_t u1, uint32_t u2) {
    Trace *t = trace(u1, u2);
    FUZZ_CHECK((code == 1 || code == 3 || code == 4 || (code >= 6 && code <= 10) ||
                (t->salvage && code == SO_SPECIAL_MISSING)) && count == 1, code, count);
    t->add(SO_SPECIALCHAR, code);
}
inline void soCharAttr(uint16_t attr, uint16_t on, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK((attr >= 2 && attr <= 4) || (attr >= 10 && attr <= 12), attr);
    FUZZ_CHECK(on <= 1, on);
    trace(u1, u2)->add(SO_CHARATTR, attr, on);
}
inline void soCharHeight(int16_t h, uint32_t u1, uint32_t u2) {
    Trace *t = trace(u1, u2);
    // The filter never makes a size of 0 or less; a crafted snapshot hands back any.
    if (!t->craftedState) FUZZ_CHECK(h > 0, h);
    t->add(SO_CHARHEIGHT, h);
}
inline void soParaAlign(uint16_t a, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK(a >= 1 && a <= 4, a);
    trace(u1, u2)->add(SO_PARAALIGN, a);
}
inline void soParaIndents(int16_t l, int16_t r, int16_t f, uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_PARAINDENTS, l, r, f); }
inline void soTabsBegin(uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_TABSBEGIN); }
inline void soTabsEnd(uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_TABSEND); }
inline void soTab(const SoTabStop *t, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK(t->alignment >= 1 && t->alignment <= 4, t->alignment);
    FUZZ_CHECK(t->decimalChar == '.', t->decimalChar);
    FUZZ_CHECK(t->leaderChar == 0 || t->leaderChar == '.' || t->leaderChar == '_', t->leaderChar);
    trace(u1, u2)->add(SO_TAB, t->alignment, t->leaderChar, t->position);
}
inline void soMargins(int16_t l, int16_t r, uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_MARGINS, l, r); }
inline int32_t soBreak(uint16_t type, uint16_t zero, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK((type == SO_BREAK_PARAGRAPH || type == SO_BREAK_END) && zero == 0, type, zero);
    Trace *t = trace(u1, u2);
    int32_t a = t->answer(type);
    t->add(SO_BREAK, type, a);
    return a;
}
inline void soSectionBegin(uint16_t zero, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK(zero == 0, zero);
    trace(u1, u2)->add(SO_SECTIONBEGIN);
}
inline void soFontTableBegin(uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_FONTTABLEBEGIN); }
inline void soFontEntry(uint16_t n, uint16_t fam, const char *name, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK(name != nullptr);
    size_t len = strnlen(name, 31);
    FUZZ_CHECK(len <= 30, static_cast<long long>(len));
    FUZZ_CHECK((fam & 0xFF00) == SO_FONT_FAMILY_FLAG, fam);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 16777619u;
    trace(u1, u2)->add(SO_FONTENTRY, n, fam, static_cast<int32_t>(h), static_cast<int32_t>(len));
}
inline void soFontTableEnd(uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_FONTTABLEEND); }
inline void soCharFont(uint16_t f, uint32_t u1, uint32_t u2) { trace(u1, u2)->add(SO_CHARFONT, f); }
inline void soParaSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after, uint32_t u1, uint32_t u2) {
    FUZZ_CHECK(kind == SO_SPACING_EXACT, kind);
    trace(u1, u2)->add(SO_PARASPACING, line, before, after);
}
template <typename F>
SoRtn so(F f) {
    return reinterpret_cast<SoRtn>(f);
}
}  // namespace out

// Registers every output routine the filter calls, recording into t.
inline void registerAll(const Filter &f, Trace &t, Proc *proc) {
    uintptr_t p = reinterpret_cast<uintptr_t>(&t);
    t.user1 = static_cast<uint32_t>(p);
    t.user2 = static_cast<uint32_t>(p >> 16 >> 16);
    f.setUser(t.user1, t.user2, proc);
    f.setSoRtn(SO_CHAR, out::so(out::soChar), proc);
    f.setSoRtn(SO_SPECIALCHAR, out::so(out::soSpecialChar), proc);
    f.setSoRtn(SO_CHARATTR, out::so(out::soCharAttr), proc);
    f.setSoRtn(SO_CHARHEIGHT, out::so(out::soCharHeight), proc);
    f.setSoRtn(SO_PARAALIGN, out::so(out::soParaAlign), proc);
    f.setSoRtn(SO_PARAINDENTS, out::so(out::soParaIndents), proc);
    f.setSoRtn(SO_TABSBEGIN, out::so(out::soTabsBegin), proc);
    f.setSoRtn(SO_TABSEND, out::so(out::soTabsEnd), proc);
    f.setSoRtn(SO_TAB, out::so(out::soTab), proc);
    f.setSoRtn(SO_MARGINS, out::so(out::soMargins), proc);
    f.setSoRtn(SO_BREAK, out::so(out::soBreak), proc);
    f.setSoRtn(SO_SECTIONBEGIN, out::so(out::soSectionBegin), proc);
    f.setSoRtn(SO_FONTTABLEBEGIN, out::so(out::soFontTableBegin), proc);
    f.setSoRtn(SO_FONTENTRY, out::so(out::soFontEntry), proc);
    f.setSoRtn(SO_FONTTABLEEND, out::so(out::soFontTableEnd), proc);
    f.setSoRtn(SO_CHARFONT, out::so(out::soCharFont), proc);
    f.setSoRtn(SO_PARASPACING, out::so(out::soParaSpacing), proc);
}

// ------------------------------------------------------- reference decoding

// A file byte as the filter's reader yields it: -1 past the end.
inline int32_t byteAt(std::span<const uint8_t> file, uint64_t pos) {
    return pos < file.size() ? file[pos] : -1;
}

// Decodes `length` bytes of run-length-coded data starting at file offset pos,
// the plain way: a byte other than 0xEE is itself; 0xEE 0x00 is 0xEE; 0xEE and
// a nonzero byte start a base-128 count, lowest group first, then the run byte.
// The filter's choices for damaged data: a byte missing from the file reads as
// a literal 0xFF; a count cut by the end of the file ends with the groups read
// so far and its run byte reads 0xFF; a count beyond 2^31 - 1 saturates there.
inline std::vector<uint8_t> refDecode(std::span<const uint8_t> file, uint64_t pos, uint32_t length) {
    std::vector<uint8_t> out;
    auto next = [&] { return byteAt(file, pos++); };
    while (out.size() < length) {
        int32_t c = next() & 0xFF;
        if (c != 0xEE) {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        int32_t k = next();
        if (k == 0) {
            out.push_back(0xEE);
            continue;
        }
        uint64_t count = 0;
        unsigned shift = 0;
        for (;;) {
            if (k < 0) break;  // cut by the end of the file
            uint64_t group = static_cast<uint64_t>(k & ((k & 0x80) ? 0x7F : 0xFF));
            if (group) count = shift >= 31 ? uint64_t{INT32_MAX} : std::min<uint64_t>(INT32_MAX, count + (group << shift));
            if (!(k & 0x80)) break;
            shift += 7;
            k = next();
        }
        uint8_t b = static_cast<uint8_t>(next() & 0xFF);
        uint64_t take = std::min<uint64_t>(count, length - out.size());
        out.insert(out.end(), take, b);
    }
    return out;
}

// ----------------------------------------------------------------- budget

// Inputs whose reading is slow by nature are kept out of a fuzz run rather than
// capped inside the filter: a block may declare up to 2^31 decoded bytes that a
// short run-length code produces, and a content index may name the same block
// 32767 times for text and again for tokens, while every block change and every
// paragraph-style change walks the block chain. The work of a reading is thus
// bounded by (index entries) x (largest block) x (headers in the file); inputs
// whose bound exceeds kMaxWork, or with a block over kMaxBlockData bytes, are
// not run. Every header the filter can read has the block magic, so scanning
// the file for it finds them all.
inline constexpr uint64_t kMaxBlockData = 1u << 20;
inline constexpr uint64_t kMaxWork = 16u << 20;

inline int64_t le(std::span<const uint8_t> f, uint64_t at, int bytes) {
    // As the reader's integer getters: a missing byte and all above it read as ones.
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        int32_t b = byteAt(f, at + i);
        if (b < 0) {
            v |= ~uint64_t{0} << (8 * i);
            break;
        }
        v |= uint64_t(b) << (8 * i);
    }
    return bytes == 2 ? int64_t{static_cast<int16_t>(v)} : int64_t{static_cast<int32_t>(v)};
}

inline bool withinBudget(std::span<const uint8_t> file) {
    uint64_t maxBlock = 0, entries = 0, headers = 0;
    for (size_t i = 0; i + 4 <= file.size(); ++i) {
        if (file[i] != 0x5A || file[i + 1] != 0xFE || file[i + 2] != 0xF0 || file[i + 3] != 0x0D) continue;
        ++headers;
        int64_t flags = le(file, i + 12, 2), seq = le(file, i + 14, 2) & 0xFFFF, len = le(file, i + 16, 4);
        if (!(flags & 0x8000) || len <= 0) continue;
        maxBlock = std::max<uint64_t>(maxBlock, static_cast<uint64_t>(len));
        if (seq != 1) continue;
        // A possible content index: its two block counts.
        std::vector<uint8_t> head = refDecode(file, i + 20, static_cast<uint32_t>(std::min<int64_t>(len, 10)));
        auto count = [&](size_t at) -> uint64_t {
            if (at + 1 >= head.size()) return 0;  // a missing byte makes the count negative
            int16_t v = static_cast<int16_t>(head[at] | (head[at + 1] << 8));
            return v > 0 ? static_cast<uint64_t>(v) : 0;
        };
        entries = std::max(entries, count(4) + count(8));
    }
    if (maxBlock > kMaxBlockData) return false;
    return (entries + 1) * (maxBlock + 1) * (headers + 1) <= kMaxWork;
}

}  // namespace fuzz

#endif
