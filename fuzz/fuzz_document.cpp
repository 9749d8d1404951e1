// Fuzz target: the whole reading of a document. The input is the document
// followed by 8 control bytes: the host answers breaks by a pattern taken from
// them, reads through short host reads when they ask for it, takes position
// snapshots after some VwStreamRead calls and, once the first reading is done,
// restores each snapshot and reads again with the same answers. A restored
// snapshot must give the same output calls as the first reading gave from it.
// One control bit reads with salvage on, where the same holds.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "harness.h"
#include "proc.h"

namespace {

using fuzz::Call;
using fuzz::Trace;

// Each VwStreamRead re-sends the whole state before it reads on, so a run of
// many calls that each stop at the first break is long but not interesting
// beyond a few dozen.
constexpr int kMaxReadCalls = 64;
constexpr size_t kMaxSnapshots = 2;
constexpr size_t kControlSize = 8;
constexpr uint32_t kShortReads[8] = {0, 1, 7, 13, 0, 100, 511, 0};

struct Control {
    uint32_t pattern = 0;   // answer to break i: bit i % 32
    uint8_t snapMask = 0;   // bit k < 7: snapshot after read call k; bit 7: right after the section start
    uint32_t maxRead = 0;   // host reads deliver at most this many bytes (0 = all asked for)
    bool fileInfo = false;  // pass a FileInfo to VwStreamOpen
    uint16_t fileId = JW_FILEID_JUSTWRITE1;
    bool restoreTwice = false;  // restore the first snapshot a second time at the end
    bool salvage = false;       // read with salvage on
};

Control control(const uint8_t *c) {
    Control k;
    k.pattern = uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    k.snapMask = c[4];
    k.maxRead = kShortReads[c[5] & 7];
    k.fileInfo = c[6] & 1;
    static constexpr uint16_t ids[4] = {JW_FILEID_JUSTWRITE1, JW_FILEID_JUSTWRITE2, JW_FILEID_QAWRITE3, 0};
    k.fileId = ids[(c[6] >> 1) & 3];
    k.restoreTwice = c[7] & 1;
    k.salvage = c[7] & 2;
    return k;
}

struct Snapshot {
    uint8_t bytes[VW_SAVE_SIZE];
    size_t callPos;    // calls of the first reading before the snapshot
    size_t total;      // the trace's call count then
    size_t breaks;     // breaks answered before it
    int endContinues;  // type-2 breaks answered 0 before it
    int readsDone;     // VwStreamRead calls made before it
    Token token;       // the token the filter held (not part of the snapshot)
};

bool isField(const Call &c) { return c.id == SO_SPECIALCHAR && (c.a == 8 || c.a == 9 || c.a == 10); }

// The replay against the first reading from the snapshot on. The current token
// is not in a snapshot and only character 5 consults it: when the token held at
// the restore differs from the one held at the snapshot, a character 5 read
// before the next token is fetched may give a field on one side only.
void compare(const std::vector<Call> &first, size_t from, const std::vector<Call> &again, bool tolerant) {
    size_t i = from, j = 0;
    while (i < first.size() && j < again.size()) {
        if (first[i] == again[j]) {
            ++i;
            ++j;
        } else if (tolerant && isField(first[i])) {
            ++i;
        } else if (tolerant && isField(again[j])) {
            ++j;
        } else {
            for (size_t x = from; x < std::min(first.size(), i + 4); ++x)
                std::fprintf(stderr, "first %zu: %d %d %d %d %d\n", x - from, first[x].id, first[x].a, first[x].b, first[x].c, first[x].d);
            for (size_t x = 0; x < std::min(again.size(), j + 4); ++x)
                std::fprintf(stderr, "again %zu: %d %d %d %d %d\n", x, again[x].id, again[x].a, again[x].b, again[x].c, again[x].d);
            fuzz::fail("a restored snapshot gives other calls", static_cast<long long>(i - from), static_cast<long long>(j));
        }
    }
    while (tolerant && i < first.size() && isField(first[i])) ++i;
    while (tolerant && j < again.size() && isField(again[j])) ++j;
    FUZZ_CHECK(i == first.size() && j == again.size(), static_cast<long long>(i - from), static_cast<long long>(j));
}

bool sameToken(const Token &a, const Token &b) { return a.tokCode == b.tokCode && a.tokValue == b.tokValue; }

// Reads on until a type-2 break is answered 1 or `limit` calls were made; the calls made.
int readOn(const fuzz::Filter &f, CharFile *cf, Proc *proc, Trace &t, int limit) {
    int n = 0;
    while (n < limit && !t.endAnswered) {
        FUZZ_CHECK(f.streamRead(cf, proc) == 0);
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Control k;
    std::span<const uint8_t> doc(data, size);
    if (size >= kControlSize) {
        k = control(data + size - kControlSize);
        doc = doc.first(size - kControlSize);
    }
    if (!fuzz::withinBudget(doc)) return -1;

    const fuzz::Filter f = fuzz::filter_routines();
    fuzz::PlainFile file(doc);
    file.maxRead = k.maxRead;
    Trace t;
    t.pattern = k.pattern;
    t.salvage = k.salvage;
    Proc *proc = f.allocProc();
    FUZZ_CHECK(proc != nullptr);
    if (k.salvage) VwSetSalvage(VW_SALVAGE_ON, proc);
    CharFile *cf = nullptr;
    f.localUp(file.handle(), &cf, proc);
    FUZZ_CHECK(cf != nullptr);
    fuzz::registerAll(f, t, proc);

    FileInfo info{};
    int32_t opened = f.streamOpen(cf, k.fileId, nullptr, k.fileInfo ? &info : nullptr, proc);
    FUZZ_CHECK(opened == 0 || opened == -1, opened);
    if (k.fileInfo) FUZZ_CHECK(info.infoCode == 3 && std::strcmp(info.typeName, "JustWrite 1.0") == 0);
    int32_t sectioned = opened == 0 ? f.streamSection(cf, proc) : -1;
    FUZZ_CHECK(sectioned == 0 || sectioned == -1, sectioned);

    if (sectioned == 0) {
        std::vector<Snapshot> snaps;
        auto takeSnapshot = [&](int readsDone) {
            Snapshot s;
            FUZZ_CHECK(f.streamTell(cf, proc) == 0);
            f.getData(s.bytes, proc);
            s.callPos = t.calls.size();
            s.total = t.total;
            s.breaks = t.breaks;
            s.endContinues = t.endContinues;
            s.readsDone = readsDone;
            s.token = proc->token;
            snaps.push_back(s);
        };
        if (k.snapMask & 0x80) takeSnapshot(0);
        int reads = 0;
        while (reads < kMaxReadCalls && !t.endAnswered) {
            FUZZ_CHECK(f.streamRead(cf, proc) == 0);
            if (reads < 7 && (k.snapMask >> reads & 1) && snaps.size() < kMaxSnapshots && !t.endAnswered)
                takeSnapshot(reads + 1);
            ++reads;
        }

        auto replay = [&](const Snapshot &s) {
            f.setData(s.bytes, proc);
            bool sameTok = sameToken(proc->token, s.token);
            FUZZ_CHECK(f.streamSeek(cf, proc) == 0);
            Trace again;
            again.pattern = t.pattern;
            again.salvage = t.salvage;
            again.total = s.total;
            again.breaks = s.breaks;
            again.endContinues = s.endContinues;
            fuzz::registerAll(f, again, proc);
            readOn(f, cf, proc, again, reads - s.readsDone);
            // A first reading cut by the call cap answered breaks by the count, not the pattern.
            if (!t.overflow() && !again.overflow()) {
                FUZZ_CHECK(again.endAnswered == t.endAnswered);
                compare(t.calls, s.callPos, again.calls, !sameTok);
            }
        };
        for (const Snapshot &s : snaps) replay(s);
        if (k.restoreTwice && !snaps.empty()) replay(snaps.front());
    }

    f.streamClose(cf, proc);
    BlockFile back = nullptr;
    f.localDown(cf, &back, proc);
    FUZZ_CHECK(back == file.handle());
    f.freeProc(proc);
    return 0;
}
