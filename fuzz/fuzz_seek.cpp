// Fuzz target: VwStreamSeek with an arbitrary 80-byte snapshot after a valid
// open. A host keeps snapshots in its own storage and hands them back
// unchecked, so whatever the bytes hold, the restore must refuse them or leave
// a state that reads on without reading or writing outside a buffer.
//
// Input: byte 0 picks one of the sample documents and how many VwStreamRead
// calls come before the restore; bytes 1-80 are the snapshot; the next four
// are the break pattern of the reading that follows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "docs.h"
#include "harness.h"
#include "proc.h"

namespace {

constexpr size_t kSnapAt = 1;
constexpr size_t kPatternAt = kSnapAt + VW_SAVE_SIZE;
constexpr int kMaxReadCalls = 16;
// A snapshot may claim that up to 2^31 - 1 bytes of a block are still to be
// decoded; the filter then decodes them faithfully (a short file yields 0xFF
// bytes), which is slow by nature. Claims above this are folded below it.
constexpr int32_t kMaxSnapDataLeft = 1 << 16;
constexpr size_t kFillDataLeftAt = 12;  // within an RleSave

const std::vector<std::vector<uint8_t>> &documents() {
    static const std::vector<std::vector<uint8_t>> docs = [] {
        std::vector<std::vector<uint8_t>> d;
        d.push_back(jwwriter::write(fuzzdocs::sample(2)));
        d.push_back(jwwriter::write(fuzzdocs::sample(7, true)));
        d.push_back(jwwriter::write(fuzzdocs::sample(0)));
        d.push_back(jwwriter::write(fuzzdocs::sample(8, true, 300, 40)));
        return d;
    }();
    return docs;
}

void foldDataLeft(uint8_t *save) {
    int32_t v;
    std::memcpy(&v, save + kFillDataLeftAt, sizeof v);
    if (v > kMaxSnapDataLeft) v %= kMaxSnapDataLeft;
    std::memcpy(save + kFillDataLeftAt, &v, sizeof v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kPatternAt) return -1;
    const auto &docs = documents();
    const std::vector<uint8_t> &doc = docs[data[0] % docs.size()];
    const int readsBefore = (data[0] >> 4) & 3;
    uint8_t snap[VW_SAVE_SIZE];
    std::memcpy(snap, data + kSnapAt, VW_SAVE_SIZE);
    foldDataLeft(snap + offsetof(Proc, textSave));
    foldDataLeft(snap + offsetof(Proc, tokenSave));
    uint32_t pattern = 0;
    for (size_t i = 0; i < 4 && kPatternAt + i < size; ++i) pattern |= uint32_t{data[kPatternAt + i]} << (8 * i);

    const fuzz::Filter f = fuzz::filter_routines();
    fuzz::PlainFile file(doc);
    fuzz::Trace t;
    t.pattern = ~0u;  // the reads before the restore stop at their first break
    Proc *proc = f.allocProc();
    CharFile *cf = nullptr;
    f.localUp(file.handle(), &cf, proc);
    fuzz::registerAll(f, t, proc);
    FUZZ_CHECK(f.streamOpen(cf, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc) == 0);
    FUZZ_CHECK(f.streamSection(cf, proc) == 0);
    for (int i = 0; i < readsBefore; ++i) FUZZ_CHECK(f.streamRead(cf, proc) == 0);

    f.setData(snap, proc);
    t.craftedState = true;
    int32_t r = f.streamSeek(cf, proc);
    FUZZ_CHECK(r == 0 || r == -1, r);
    // A host may read on even after a refused restore: the record must stay safe to read.
    t.pattern = pattern;
    t.endAnswered = false;
    for (int i = 0; i < kMaxReadCalls && !t.endAnswered; ++i) FUZZ_CHECK(f.streamRead(cf, proc) == 0);

    BlockFile back = nullptr;
    f.streamClose(cf, proc);
    f.localDown(cf, &back, proc);
    f.freeProc(proc);
    return 0;
}
