// The state record and the CharFile: allocation, output routine slots, user
// words, wrapping the host's file, and the save area copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "interface/interface.h"

namespace {

// Neither routine is called; the tests only compare their addresses, which must differ from each
// other and from SODummy.
void routineA(void) {}
void routineB(void) {}
const SoRtn A = &routineA;
const SoRtn B = &routineB;
const SoRtn DUMMY = &SODummy;

// A record as VwAllocProc gives it, freed at the end of the test.
struct ProcPtr {
    // The destructor frees the record, so a ProcPtr must not be copied: both copies would free the
    // same one. The conversion to Proc * lets it be passed straight to the entries.
    Proc *p = VwAllocProc();
    ~ProcPtr() { VwFreeProc(p); }
    Proc *operator->() const { return p; }
    operator Proc *() const { return p; }
};

// A record whose every slot holds SODummy, as after VwLocalUp.
void resetSlots(Proc *proc) {
    // VwLocalUp is called for its effect on the slots alone. The CharFile it makes around a null
    // file is not needed, so it goes straight back through VwCharToBlock.
    CharFile *cf = nullptr;
    VwLocalUp(nullptr, &cf, proc);
    VwCharToBlock(cf);
}

// Returns a copy of all the slots, so that one comparison also catches a write to a slot that
// should have stayed as it was.
std::vector<SoRtn> slots(const Proc *proc) { return {proc->soRtns, proc->soRtns + SO_SLOT_COUNT}; }

TEST(AllocProc, GivesAClearedRecord) {
    ProcPtr proc;
    ASSERT_NE(proc.p, nullptr);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(proc.p);
    // Every byte 0 but the reason's offset: a record with no reason has none.
    Proc expected;
    // memset rather than an initializer, because the comparison is byte by byte and padding has to
    // be zero too.
    std::memset(&expected, 0, sizeof expected);
    expected.reason.offset = -1;
    const uint8_t *want = reinterpret_cast<const uint8_t *>(&expected);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof(Proc)), std::vector<uint8_t>(want, want + sizeof(Proc)));
    VwReason r{};
    ASSERT_EQ(VwGetInfo(&r, VW_INFO_REASON, proc.p), 1);
    EXPECT_EQ(r.code, VW_REASON_NONE);
    EXPECT_EQ(r.offset, -1);
}

TEST(FreeProc, IgnoresNull) { VwFreeProc(nullptr); }

TEST(SUAlloc, GivesZeroedBlocksFromTheCHeap) {
    // The second argument is non-zero on purpose: the block must come back zeroed all the same.
    for (uint32_t size : {1u, 3u, 80u, 4096u, 1u << 20}) {
        SCOPED_TRACE(size);
        uint8_t *b = static_cast<uint8_t *>(SUAlloc(size, 0xDEADBEEF));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(b, b + size), std::vector<uint8_t>(size, 0));
        std::free(b);  // the same heap as the C runtime's; the sanitizers check the pairing
    }
}

struct SlotCase {
    int16_t id;
    int slot;
};

TEST(SetSoRtn, StoresEachIdInItsSlot) {
    // An id goes to slot id - 1, except for three that are rotated: 14 goes to 15, 15 to 13 and 16
    // to 14. The cases on either side, 13 to 12 and 17 to 16, pin where the exception starts and
    // ends.
    const SlotCase cases[] = {
        {1, 0}, {2, 1}, {13, 12}, {14, 15}, {15, 13}, {16, 14}, {17, 16}, {44, 43}, {65, 64},
    };
    ProcPtr proc;
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.id);
        // Without the reset, the A stored for the previous id would still be there and the
        // comparison would fail.
        resetSlots(proc);
        VwSetSoRtn(c.id, A, proc);
        std::vector<SoRtn> want(SO_SLOT_COUNT, DUMMY);
        want[static_cast<size_t>(c.slot)] = A;
        EXPECT_EQ(slots(proc), want);
    }
}

TEST(SetSoRtn, IdsOneToSixtyFiveFillEverySlotOnce) {
    ProcPtr proc;
    // Two ids that shared a slot would add it to the set once, leaving fewer than 65 members.
    std::set<int> seen;
    for (int16_t id = 1; id <= 65; ++id) {
        resetSlots(proc);
        VwSetSoRtn(id, A, proc);
        for (int s = 0; s < SO_SLOT_COUNT; ++s)
            if (proc->soRtns[s] == A) seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 65u);
}

TEST(SetSoRtn, IdsOutsideTheRangeChangeNothing) {
    ProcPtr proc;
    resetSlots(proc);
    VwSetUser(7, 9, proc);
    // A and B alternate, so a stray store of A shows in the even slots, which hold B, and the
    // SODummy that a null stores shows in any slot.
    for (int s = 0; s < SO_SLOT_COUNT; ++s) proc->soRtns[s] = s % 2 ? A : B;
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(proc.p),
                                      reinterpret_cast<uint8_t *>(proc.p) + sizeof(Proc));
    // 0 and 66 lie just outside the range, -14 would meet the special case of 14 if the sign were
    // lost, and the two limits catch arithmetic that wraps.
    for (int16_t id : {0, 66, 67, -1, -14, INT16_MIN, INT16_MAX}) {
        SCOPED_TRACE(id);
        VwSetSoRtn(id, A, proc);
        VwSetSoRtn(id, nullptr, proc);
        EXPECT_EQ(std::memcmp(before.data(), proc.p, sizeof(Proc)), 0);
    }
}

TEST(SetSoRtn, NullStoresSODummy) {
    ProcPtr proc;
    resetSlots(proc);
    // A null has to follow the same mapping as a routine, so the rotated id 14 is tried beside two
    // plain ones. A is stored first; otherwise the slot would hold SODummy already and the check
    // would prove nothing.
    for (const SlotCase &c : {SlotCase{13, 12}, SlotCase{14, 15}, SlotCase{1, 0}}) {
        SCOPED_TRACE(c.id);
        VwSetSoRtn(c.id, A, proc);
        VwSetSoRtn(c.id, nullptr, proc);
        EXPECT_EQ(proc->soRtns[c.slot], DUMMY);
    }
}

TEST(LocalUp, ResetsAllSlotsAndWrapsTheFile) {
    BlockFileObject host{};
    ProcPtr proc;
    std::memset(proc.p, 0x5A, sizeof(Proc));  // whatever the record held before
    // Two slots get real routines, so the reset has to overwrite valid entries as well as the
    // filler bytes.
    VwSetSoRtn(SO_BREAK, A, proc);
    VwSetSoRtn(SO_CHAR, B, proc);
    CharFile *cf = nullptr;
    VwLocalUp(&host, &cf, proc);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(slots(proc), std::vector<SoRtn>(SO_SLOT_COUNT, DUMMY));
    EXPECT_EQ(cf->blockFile, &host);
    // A new CharFile has nothing buffered and stands at position 0.
    EXPECT_EQ(cf->charLeft, 0);
    EXPECT_EQ(cf->charCount, 0u);
    EXPECT_EQ(cf->charPos, 0u);
    EXPECT_EQ(VwCharTell(cf), 0);
    BlockFile back = nullptr;
    VwLocalDown(cf, &back, proc);
    EXPECT_EQ(back, &host);
}

TEST(BlockToChar, UnwrappingGivesBackTheBlockFile) {
    BlockFileObject host{};
    CharFile *cf = VwBlockToChar(&host);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(VwCharToBlock(cf), &host);
}

TEST(BlockToChar, NullUnwrapsToNull) {
    // What a host holds when VwLocalUp could not allocate the CharFile.
    EXPECT_EQ(VwCharToBlock(nullptr), nullptr);
    BlockFileObject host{};
    // Starts non-null, so the null found afterwards must have been written by VwLocalDown.
    BlockFile back = &host;
    VwLocalDown(nullptr, &back, nullptr);
    EXPECT_EQ(back, nullptr);
}

std::vector<uint8_t> bytesOf(const Proc *p) {
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(p);
    return {raw, raw + sizeof(Proc)};
}

// Steps by 7 modulo 256, so neighbours differ and a value returns only after 256 bytes; a copy
// shifted by a few bytes is noticed. With seed 1 the bytes run 1, 8, 15, and index 37 gives 260,
// stored as 4.
void fillPattern(uint8_t *p, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
}

TEST(SaveArea, GetDataCopiesExactlyTheFirst80Bytes) {
    ProcPtr proc;
    // The pattern also covers the pointers in the record, so nothing may call through its slots
    // afterwards, and VwFreeProc must not follow them at the end of the test.
    fillPattern(reinterpret_cast<uint8_t *>(proc.p), sizeof(Proc), 1);
    // The 16 extra bytes catch a copy that runs too far: record bytes 80 to 95 hold 49 to 154 in
    // this pattern, none of them 0xEE.
    std::vector<uint8_t> buf(VW_SAVE_SIZE + 16, 0xEE);
    VwGetData(buf.data(), proc);
    const std::vector<uint8_t> all = bytesOf(proc);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + VW_SAVE_SIZE),
              std::vector<uint8_t>(all.begin(), all.begin() + VW_SAVE_SIZE));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + VW_SAVE_SIZE, buf.end()), std::vector<uint8_t>(16, 0xEE));
}

TEST(SaveArea, SetDataReplacesOnlyTheFirst80Bytes) {
    ProcPtr proc;
    fillPattern(reinterpret_cast<uint8_t *>(proc.p), sizeof(Proc), 1);
    const std::vector<uint8_t> before = bytesOf(proc);
    std::vector<uint8_t> snap(VW_SAVE_SIZE);
    // Seeds 100 and 1 differ by 99 at each index, so every one of the 80 bytes must change for the
    // test to pass.
    fillPattern(snap.data(), snap.size(), 100);
    VwSetData(snap.data(), proc);
    std::vector<uint8_t> want = before;
    std::copy(snap.begin(), snap.end(), want.begin());
    EXPECT_EQ(bytesOf(proc), want);
}

TEST(SaveArea, GetThenSetLeavesTheRecordUnchanged) {
    ProcPtr proc;
    fillPattern(reinterpret_cast<uint8_t *>(proc.p), sizeof(Proc), 3);
    const std::vector<uint8_t> before = bytesOf(proc);
    uint8_t snap[VW_SAVE_SIZE];
    VwGetData(snap, proc);
    VwSetData(snap, proc);
    // The whole record is compared, so a change beyond the save area would show as well.
    EXPECT_EQ(bytesOf(proc), before);
}

}  // namespace
