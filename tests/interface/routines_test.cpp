// The routine table that VwGetRtns hands out: which entry lies in which slot,
// and that a table is written no further than the host says it reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "document/document.h"
#include "interface/interface.h"
#include "translate/translate.h"

namespace {

template <typename F>
VwRtn rtn(F f) {
    return reinterpret_cast<VwRtn>(f);
}

void guardRoutine(void) {}
const VwRtn GUARD = rtn(&guardRoutine);

// Each entry in the slot the header names for it.
struct Slot {
    size_t slot;
    VwRtn entry;
};
const Slot kSlots[] = {
    {VW_RTN_STREAMOPEN, rtn(&VwStreamOpen)},
    {VW_RTN_STREAMSECTION, rtn(&VwStreamSection)},
    {VW_RTN_STREAMREAD, rtn(&VwStreamRead)},
    {VW_RTN_STREAMTELL, rtn(&VwStreamTell)},
    {VW_RTN_STREAMSEEK, rtn(&VwStreamSeek)},
    {VW_RTN_GETINFO, rtn(&VwGetInfo)},
    {VW_RTN_GETDATA, rtn(&VwGetData)},
    {VW_RTN_SETDATA, rtn(&VwSetData)},
    {VW_RTN_LOCALUP, rtn(&VwLocalUp)},
    {VW_RTN_LOCALDOWN, rtn(&VwLocalDown)},
    {VW_RTN_ALLOCPROC, rtn(&VwAllocProc)},
    {VW_RTN_FREEPROC, rtn(&VwFreeProc)},
    {VW_RTN_SETUSER, rtn(&VwSetUser)},
    {VW_RTN_SETSORTN, rtn(&VwSetSoRtn)},
    {VW_RTN_STREAMCLOSE, rtn(&VwStreamClose)},
    {VW_RTN_STREAMREADRECORD, rtn(&VwStreamReadRecord)},
    {VW_RTN_DOSPECIAL, rtn(&VwDoSpecial)},
};

// The whole table as the named slots make it; the slots no name has stay null.
std::array<VwRtn, VW_RTN_COUNT> expectedTable() {
    std::array<VwRtn, VW_RTN_COUNT> t{};
    for (const Slot &s : kSlots) t[s.slot] = s.entry;
    return t;
}
const std::array<VwRtn, VW_RTN_COUNT> EXPECTED = expectedTable();

struct TableCase {
    uint16_t n;        // slots the host says its table has
    size_t written;    // slots the filter must write
};

TEST(GetRtns, WritesTheSlotsTheTableHasAndNoMore) {
    const TableCase cases[] = {
        {18, 18},   // the smallest supported table: slot 18 is left as it was
        {19, 19},   // a full table: VwDoSpecial in slot 18
        {40, 19},   // a larger table: nothing after slot 18 is written
        {17, 17},   // below the supported size: never past the end
        {5, 5},
        {0, 0},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.n);
        std::array<VwRtn, 48> table;
        table.fill(GUARD);
        VwGetRtns(table.data(), c.n);
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(table[i], i < c.written ? EXPECTED[i] : GUARD);
        }
    }
}

TEST(GetRtns, EveryEntrySlotHoldsARoutine) {
    std::array<VwRtn, VW_RTN_COUNT> table;
    table.fill(GUARD);
    VwGetRtns(table.data(), VW_RTN_COUNT);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        bool named = std::any_of(std::begin(kSlots), std::end(kSlots), [i](const Slot &s) { return s.slot == i; });
        if (named)
            EXPECT_NE(table[i], nullptr);
        else
            EXPECT_EQ(table[i], nullptr);
    }
    // Each entry appears once.
    std::vector<VwRtn> entries;
    for (VwRtn r : table)
        if (r) entries.push_back(r);
    std::sort(entries.begin(), entries.end(), std::less<VwRtn>());
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
}

TEST(GetRtns, EachNamedSlotHoldsItsEntry) {
    std::array<VwRtn, VW_RTN_COUNT> table;
    table.fill(GUARD);
    VwGetRtns(table.data(), VW_RTN_COUNT);
    for (const Slot &s : kSlots) {
        SCOPED_TRACE(s.slot);
        EXPECT_EQ(table[s.slot], s.entry);
    }
    // The typed table reads the same slots.
    VwRoutines r;
    VwRoutinesFromTable(&r, table.data());
    EXPECT_EQ(rtn(r.streamOpen), rtn(&VwStreamOpen));
    EXPECT_EQ(rtn(r.streamSeek), rtn(&VwStreamSeek));
    EXPECT_EQ(rtn(r.doSpecial), rtn(&VwDoSpecial));
}

TEST(GetRtns, EntriesThatDoNothingTouchNoArgument) {
    // Null arguments everywhere: an entry that looked at one would crash.
    VwStreamClose(nullptr, nullptr);
    VwStreamReadRecord(nullptr, 7, nullptr);
    VwDoSpecial(nullptr, 1, 2, 3, 4, nullptr);
    VwGetSectionData(nullptr, nullptr);
    VwSetSectionData(nullptr, nullptr);
    SODummy();
}

}  // namespace
