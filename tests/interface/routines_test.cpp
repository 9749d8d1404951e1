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

// The entries in slot order; slots 15 and 16 stay null.
const std::array<VwRtn, VW_RTN_COUNT> EXPECTED = {
    rtn(&VwStreamOpen), rtn(&VwStreamSection), rtn(&VwStreamRead),  rtn(&VwStreamTell),
    rtn(&VwStreamSeek), rtn(&VwGetInfo),       rtn(&VwGetData),     rtn(&VwSetData),
    rtn(&VwLocalUp),    rtn(&VwLocalDown),     rtn(&VwAllocProc),   rtn(&VwFreeProc),
    rtn(&VwSetUser),    rtn(&VwSetSoRtn),      rtn(&VwStreamClose), nullptr,
    nullptr,            rtn(&VwStreamReadRecord), rtn(&VwDoSpecial),
};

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
        if (i == 15 || i == 16)
            EXPECT_EQ(table[i], nullptr);
        else
            EXPECT_NE(table[i], nullptr);
    }
    // Each entry appears once.
    std::vector<VwRtn> entries;
    for (VwRtn r : table)
        if (r) entries.push_back(r);
    std::sort(entries.begin(), entries.end(), std::less<VwRtn>());
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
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
