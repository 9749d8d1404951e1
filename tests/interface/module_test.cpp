// The built module as a host sees it: loaded at run time, found by name, and
// driven only through the routine table that VwGetRtns fills.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dynlib.h"
#include "interface/interface.h"
#include "jwwriter.h"
#include "testhost.h"

namespace {

using testhost::Filter;
using testhost::Session;

// The handle sits in a function static, so the library is loaded once, on the first lookup made
// inside a running test, and later lookups share it.
void *module() {
    static void *lib = Filter::load(JW_MODULE_PATH).library;
    return lib;
}

// T must match the export's real type, because the cast checks nothing. A missing name is only
// recorded as a failure and null comes back: an ASSERT cannot be used in a function that returns a
// value, so a caller that must stop has to assert on the result itself.
template <typename T>
T sym(const char *name) {
    void *p = jwport::findSymbol(module(), name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<T>(p);
}

// Two paragraphs with a style, tabs, an attribute and a font change.
std::vector<uint8_t> document() {
    jwwriter::Document d;
    d.fonts = {{"Courier", 1}, {"Times Roman", 2}};
    jwwriter::Style s;
    s.number = 2;
    s.align = SO_ALIGN_CENTER;
    s.leftIndent = 360;
    s.tabs = {{1440, SO_ALIGN_LEFT, '.'}, {2880, SO_ALIGN_DECIMAL, 0}};
    d.styles = {s};
    jwwriter::Run bold, times, plain;
    bold.text = "Hello, ";
    bold.bold = true;
    times.text = "world";
    times.font = 1;
    plain.text = "Second";
    // The first paragraph names style 2, the one defined above; the second names 0, which d.styles
    // does not define.
    d.paragraphs = {{2, {bold, times}}, {0, {plain}}};
    return jwwriter::write(d);
}

TEST(Module, ReadsADocumentAsTheLinkedFilterDoes) {
    Session linked(document());
    ASSERT_TRUE(linked.readAll());
    Session loaded(document(), Filter::load(JW_MODULE_PATH));
    ASSERT_TRUE(loaded.readAll());
    EXPECT_EQ(loaded.rec.text, "Hello, worldSecond");
    EXPECT_FALSE(loaded.rec.badUser);
    // Calling back() on an empty vector is undefined, hence the ASSERT before it.
    ASSERT_FALSE(loaded.rec.lines.empty());
    EXPECT_EQ(loaded.rec.lines.back(), "SOBreak 2 0 -> 1");
    EXPECT_EQ(loaded.rec.joined(), linked.rec.joined());
}

TEST(Module, TableHandsOutTheModulesOwnEntries) {
    auto getRtns = sym<VwGetRtnsRtn>("VwGetRtns");
    ASSERT_NE(getRtns, nullptr);
    const void *self = jwport::moduleBase(reinterpret_cast<void *>(getRtns));
    ASSERT_NE(self, nullptr);
    // With 18 the last slot, VW_RTN_DOSPECIAL, must keep the guard; with 19 it must be filled. The
    // table has 24 slots, so a write past either size lands in memory the loop checks.
    for (uint16_t n : {18, 19}) {
        SCOPED_TRACE(n);
        std::array<VwRtn, 24> table;
        // The guard is neither null nor an address in the module, so an untouched slot cannot pass
        // for a written one.
        const VwRtn guard = reinterpret_cast<VwRtn>(&std::abort);
        table.fill(guard);
        getRtns(table.data(), n);
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(i);
            if (i >= n || i > VW_RTN_DOSPECIAL) {
                EXPECT_EQ(table[i], guard);
            } else if (i == 15 || i == 16) {
                // These two slots have no entry, yet they are written: null replaces the guard.
                EXPECT_EQ(table[i], nullptr);
            } else {
                // The test program links the same entries itself, so a non-null slot proves
                // little; the module base shows that the address belongs to the loaded copy.
                EXPECT_EQ(jwport::moduleBase(reinterpret_cast<void *>(table[i])), self);
            }
        }
    }
}

TEST(Module, AnswersInformationAndWrapsFilesByName) {
    const Filter f = Filter::load(JW_MODULE_PATH);
    uint16_t size = 0, offset = 0;
    EXPECT_EQ(f.getInfo(&size, VW_INFO_SAVE_SIZE, nullptr), 1);
    EXPECT_EQ(size, VW_SAVE_SIZE);
    EXPECT_EQ(f.getInfo(&offset, VW_INFO_SORTN_OFFSET, nullptr), 1);
    EXPECT_EQ(offset, offsetof(Proc, soRtns));

    // For exported data the symbol's address is the array itself, so T is a pointer to its first
    // element.
    const auto *ids = sym<const FileIdEntry *>("VwJwOverlayId");
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(std::memcmp(ids, VwJwOverlayId, sizeof VwJwOverlayId), 0);

    auto toChar = sym<CharFile *(*)(BlockFile)>("VwBlockToChar");
    auto toBlock = sym<BlockFile (*)(CharFile *)>("VwCharToBlock");
    auto tell = sym<int32_t (*)(CharFile *)>("VwCharTell");
    BlockFileObject host{};
    CharFile *cf = toChar(&host);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(tell(cf), 0);
    EXPECT_EQ(toBlock(cf), &host);

    auto alloc = sym<void *(*)(uint32_t, uint32_t)>("SUAlloc");
    uint8_t *b = static_cast<uint8_t *>(alloc(64, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 64), std::vector<uint8_t>(64, 0));
    // The module allocated this block and the test frees it, which works only while both use one C
    // heap.
    std::free(b);
}

TEST(Module, ABreakSlotHoldingItsSODummyStopsEveryRead) {
    // A host that registers the module's SODummy for SOBreak: each read ends
    // at the first break instead of running on without an end.
    Session s(document(), Filter::load(JW_MODULE_PATH));
    // The slot is set before the open, so the stops below also depend on the open and the section
    // leaving it alone.
    s.filter.setSoRtn(SO_BREAK, sym<SoRtn>("SODummy"), s.proc);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.rec.text, "Hello, world");
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.rec.text, "Hello, worldSecond");
}

}  // namespace
