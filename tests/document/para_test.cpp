// Paragraph formats: finding a style's block and loading its record.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

using namespace fx;

namespace {

// The rows below fill this by position. Line spacing comes before the two space values here, while
// the stored record has it after them.
struct Loaded {
    uint8_t align;
    int16_t left, first, right, line, before, after;
    std::vector<uint16_t> tabs;
};

// Copies tabCount tab words only, since entries beyond the count may hold values of an earlier
// style.
Loaded loaded(const Proc *p) {
    return {p->paraAlign, p->leftIndent, p->firstIndent, p->rightIndent, p->lineSpacing, p->spaceBefore,
            p->spaceAfter, std::vector<uint16_t>(p->tabs, p->tabs + p->tabCount)};
}

// Comparing field by field lets a failure name the value that differs.
void expectLoaded(const Proc *p, const Loaded &w) {
    Loaded g = loaded(p);
    EXPECT_EQ(g.align, w.align);
    EXPECT_EQ(g.left, w.left);
    EXPECT_EQ(g.first, w.first);
    EXPECT_EQ(g.right, w.right);
    EXPECT_EQ(g.line, w.line);
    EXPECT_EQ(g.before, w.before);
    EXPECT_EQ(g.after, w.after);
    EXPECT_EQ(g.tabs, w.tabs);
}

// What get_para loads when a style cannot be found, and equal to the state the open starts with. A
// plain Fmt{} loads the same values, so a test that must tell a found style from a missing one
// needs a record that differs.
const Loaded defaults = {1, 0, 0, 0, 2, 0, 0, {}};

// Blocks of a document whose format chain is the head and then chain, in order.
std::vector<Blk> chainDoc(const std::vector<Blk> &chain) {
    // Two blocks come before the chain, so chain[i] has its offset in at[2 + i]. There is no font
    // block; the open does not need one.
    std::vector<Blk> bs = {{.type = DOCINFO, .seq = 1, .data = docInfo()}, {.type = FORMATS, .seq = 1}};
    bs.insert(bs.end(), chain.begin(), chain.end());
    bs.push_back({.type = CONTENT, .seq = 1, .data = contentIndex({2}, {{3, 3}})});
    return bs;
}

// The version given here must match the file header's: from version 7 on a record starts with an
// extra word, and a mismatch would shift each field by two bytes.
Blk styleBlock(uint16_t n, const Fmt &f, uint8_t version = 2) { return {.type = FORMATS, .seq = n, .data = format(f, version)}; }

// Steps of 16 make each word different, so a tab that was skipped, repeated or read out of order
// shows up.
std::vector<uint16_t> tabWords(size_t n) {
    std::vector<uint16_t> t;
    for (size_t i = 0; i < n; ++i) t.push_back(static_cast<uint16_t>(0x0C85 + 16 * i));
    return t;
}

}  // namespace

TEST(GetPara, LoadsTheRecord) {
    struct Case {
        const char *name;
        Bytes data;  // the style's decoded data
        uint8_t version;
        Loaded want;
    };
    // Alignment codes 0, 1, 2, 3 load as 1, 3, 2, 4, taken from the low two bits: 7 & 3 = 3 gives
    // 4. The first-line indent is stored relative to the left one: 720 - 360 = 360, and 30000 +
    // 10000 = 40000 wraps to -25536. In the empty record both read -1, which makes -2. More than
    // 32 tabs load as none, not as the first 32.
    const std::vector<Case> cases = {
        {"align code 0", format({.alignCode = 0}), 2, {1, 0, 0, 0, 2, 0, 0, {}}},
        {"align code 1", format({.alignCode = 1}), 2, {3, 0, 0, 0, 2, 0, 0, {}}},
        {"align code 2", format({.alignCode = 2}), 2, {2, 0, 0, 0, 2, 0, 0, {}}},
        {"align code 3", format({.alignCode = 3}), 2, {4, 0, 0, 0, 2, 0, 0, {}}},
        {"only bits 0-1 of 0x0007 count", format({.alignCode = 7}), 2, {4, 0, 0, 0, 2, 0, 0, {}}},
        {"indents 720 and -360", format({.left = 720, .firstOffset = -360, .right = -1}), 2, {1, 720, 360, -1, 2, 0, 0, {}}},
        {"first indent kept in 16 bits", format({.left = 30000, .firstOffset = 10000}), 2, {1, 30000, -25536, 0, 2, 0, 0, {}}},
        {"spacing bytes", format({.before = 255, .after = 7, .line = 0}), 2, {1, 0, 0, 0, 0, 255, 7, {}}},
        {"tab word 0x0C85", format({.tabs = {0x0C85}}), 2, {1, 0, 0, 0, 2, 0, 0, {0x0C85}}},
        {"32 tabs load", format({.tabs = tabWords(32)}), 2, {1, 0, 0, 0, 2, 0, 0, tabWords(32)}},
        {"33 tabs load none", format({.tabs = tabWords(33)}), 2, {1, 0, 0, 0, 2, 0, 0, {}}},
        {"version 7: a leading word", format({.alignCode = 1, .left = 5, .tabs = {9}}, 7), 7, {3, 5, 5, 0, 2, 0, 0, {9}}},
        {"version 8: a leading word", format({.alignCode = 2, .right = 4}, 8), 8, {2, 0, 0, 4, 2, 0, 0, {}}},
        {"version 6: no leading word", format({.alignCode = 3, .left = 6}, 6), 6, {4, 6, 6, 0, 2, 0, 0, {}}},
        // Past the data's end: words read -1, bytes 0xFFFF, and the tab count 255 means none.
        {"record cut after the indents", {1, 0, 10, 0, 20, 0}, 2, {3, 10, 30, -1, -1, -1, -1, {}}},
        {"empty record", {}, 2, {4, -1, -2, -1, -1, -1, -1, {}}},
        {"record cut inside the tabs", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x85, 0x0C, 0x95}, 2,
         {1, 0, 0, 0, 0, 0, 0, {0x0C85, 0xFF95}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The header carries the row's version, which decides whether get_para skips a leading
        // word in the record.
        testhost::Session s(place(header({.version = c.version}), chainDoc({{.type = FORMATS, .seq = 2, .data = c.data}})));
        ASSERT_EQ(s.open(), 0);
        Proc *p = s.proc;
        p->paraStyle = 2;
        get_para(p);
        EXPECT_EQ(p->loadedStyle, 2);
        EXPECT_EQ(p->paraStyle, 2);
        expectLoaded(p, c.want);
    }
}

TEST(GetPara, TabsBeyondTheCountKeepTheirValues) {
    testhost::Session s(place(header({}), chainDoc({styleBlock(2, {.tabs = {1, 2}}), styleBlock(3, {.tabs = {7}})})));
    ASSERT_EQ(s.open(), 0);
    Proc *p = s.proc;
    p->paraStyle = 2;
    get_para(p);
    p->paraStyle = 3;
    get_para(p);
    EXPECT_EQ(p->tabCount, 1);
    EXPECT_EQ(p->tabs[0], 7);
    // Loading one tab does not clear the second entry left by style 2, so tabs may be read only up
    // to tabCount.
    EXPECT_EQ(p->tabs[1], 2);
}

// Where the search starts and whether it finds the style.
TEST(GetPara, FindsTheBlockThroughTheTableOrTheScan) {
    // Loads as alignment 3 and left indent 111, with the first indent also 111 because its offset
    // is 0; none of these equals a default.
    Fmt mark{.alignCode = 1, .left = 111};
    struct Case {
        const char *name;
        std::vector<Blk> chain;     // after the head
        uint16_t style;
        int clearEntry;             // a table entry to clear after the open, or -1
        int scanStart;              // chain index to set formatScanStart to, or -1 to keep the open's
        bool found;
    };
    // A recorded style is reached through its entry, the others by a scan along the chain from
    // formatScanStart. The scan does not look behind its start, and it gives up at a higher
    // number: in the chain 2, 9, 7 the 9 ends the search for style 7. Style 200 lies beyond the
    // table and depends on the scan alone.
    const std::vector<Case> cases = {
        {"recorded style", {styleBlock(2, {}), styleBlock(3, mark)}, 3, -1, -1, true},
        {"style 200 from formatScanStart", {styleBlock(2, {}), styleBlock(3, {}), styleBlock(200, mark)}, 200, -1, -1, true},
        {"style 200 missing", {styleBlock(2, {}), styleBlock(3, {}), styleBlock(201, mark)}, 200, -1, -1, false},
        {"style 7 not recorded, after the scan start", {styleBlock(2, {}), styleBlock(3, {}), styleBlock(7, mark)}, 7, 7, 1, true},
        {"style 7 not recorded, a higher number first",
         {styleBlock(2, {}), styleBlock(9, {}), styleBlock(7, mark)}, 7, 7, 0, false},
        {"style 7 not recorded, behind the scan start", {styleBlock(7, mark), styleBlock(8, {})}, 7, 7, 1, false},
        {"style 0", {styleBlock(2, mark)}, 0, -1, -1, false},
        {"a style the chain lacks", {styleBlock(2, mark), styleBlock(3, mark)}, 5, -1, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> at;
        testhost::Session s(place(header({}), chainDoc(c.chain), &at));
        ASSERT_EQ(s.open(), 0);
        Proc *p = s.proc;
        // The open did record style 7, so its entry is cleared to force the scan.
        if (c.clearEntry >= 0) p->formatOffsets[c.clearEntry] = FORMAT_NOT_RECORDED;
        // Overrides the start chosen by the open, so that the style lies ahead of the scan or
        // behind it as the row requires.
        if (c.scanStart >= 0) p->formatScanStart = at[2 + c.scanStart];
        // A format that must give way to the style's, or to the defaults.
        p->leftIndent = 999;
        p->loadedStyle = 42;
        p->paraStyle = c.style;
        get_para(p);
        if (c.found) {
            EXPECT_EQ(p->loadedStyle, c.style);
            EXPECT_EQ(p->paraStyle, c.style);
            expectLoaded(p, {3, 111, 111, 0, 2, 0, 0, {}});
        } else {
            EXPECT_EQ(p->loadedStyle, 0);
            // A failed search also resets paraStyle, so the record names style 0 together with the
            // default values.
            EXPECT_EQ(p->paraStyle, 0);
            expectLoaded(p, defaults);
        }
    }
}

// A table entry that no longer leads to a header with the magic loads the defaults.
TEST(GetPara, EntryLeadingNowhereLoadsTheDefaults) {
    testhost::Session s(place(header({}), chainDoc({styleBlock(2, {.left = 5}), styleBlock(3, {.left = 6})})));
    ASSERT_EQ(s.open(), 0);
    Proc *p = s.proc;
    // Two bytes further on, the entry points into style 3's block header behind the start of its
    // magic, so no header is recognised there.
    p->formatOffsets[3] = static_cast<uint16_t>(p->formatOffsets[3] + 2);
    p->paraStyle = 3;
    get_para(p);
    EXPECT_EQ(p->paraStyle, 0);
    expectLoaded(p, defaults);
    // The style is looked for again when named again.
    p->paraStyle = 2;
    get_para(p);
    EXPECT_EQ(p->loadedStyle, 2);
    // One failed load must not spoil the next: style 2 is still found through its own entry and
    // replaces the defaults.
    EXPECT_EQ(p->leftIndent, 5);
}

// A style loaded once loads again from what the record kept, without a file call;
// styles that share a slot (2 and 2 + FORMAT_CACHE_SLOTS) take it from each other.
TEST(GetPara, StylesLoadedBeforeLoadWithoutTheFile) {
    const uint16_t twin = 2 + FORMAT_CACHE_SLOTS;
    // Far apart, so that no read of one block brings in another.
    std::vector<Blk> chain = {{.type = FORMATS, .seq = 2, .data = format({.left = 2, .tabs = {0x0C85}}), .at = 4096},
                              {.type = FORMATS, .seq = 3, .data = format({.alignCode = 1, .left = 3}), .at = 8192},
                              {.type = FORMATS, .seq = twin, .data = format({.right = 34}), .at = 12288}};
    testhost::Session s(place(header({}), chainDoc(chain)));
    ASSERT_EQ(s.open(), 0);
    Proc *p = s.proc;
    const Loaded two{1, 2, 2, 0, 2, 0, 0, {0x0C85}}, three{3, 3, 3, 0, 2, 0, 0, {}}, thirtyFour{1, 0, 0, 34, 2, 0, 0, {}};
    struct Step {
        uint16_t style;
        const Loaded *want;
        bool fromFile;  // the load reads the file
    };
    const Step steps[] = {{2, &two, true},         {3, &three, true}, {2, &two, false},  {3, &three, false},
                          {twin, &thirtyFour, true}, {2, &two, true},  {twin, &thirtyFour, true}, {3, &three, false}};
    for (const Step &st : steps) {
        SCOPED_TRACE(testing::Message() << "style " << st.style);
        size_t calls = s.file.calls.size();
        p->paraStyle = st.style;
        get_para(p);
        EXPECT_EQ(p->loadedStyle, st.style);
        expectLoaded(p, *st.want);
        EXPECT_EQ(s.file.calls.size() > calls, st.fromFile);
    }
}

// A load during which a read failed gave other bytes than the file holds: it is not
// kept, and the style's next load reads the file again.
TEST(GetPara, LoadAfterAFailedReadIsNotKept) {
    std::vector<uint32_t> at;
    Bytes bytes = place(header({}), chainDoc({{.type = FORMATS, .seq = 2, .data = format({.left = 720}), .at = 4096}}), &at);
    testhost::Session s(bytes);
    ASSERT_EQ(s.open(), 0);
    Proc *p = s.proc;
    // One block header per read, so that the record's data comes in a read of its own,
    // and nothing of the block left in the reader from the open.
    s.file.maxRead = BLOCK_HEADER_SIZE;
    xbseek(0, ORIGIN_START, p);
    s.file.failReadAt = at[2] + BLOCK_HEADER_SIZE;
    s.file.failReadOnce = true;
    p->paraStyle = 2;
    get_para(p);
    EXPECT_EQ(p->loadedStyle, 2);
    EXPECT_NE(p->leftIndent, 720);  // the failed read's bytes
    p->paraStyle = 3;  // another style in between, so that style 2 is asked for again
    get_para(p);
    p->paraStyle = 2;
    get_para(p);
    expectLoaded(p, {1, 720, 720, 0, 2, 0, 0, {}});
}

// A new open forgets the formats of the document read before.
TEST(GetPara, OpenForgetsTheFormatsKept) {
    auto doc = [](int16_t left) { return place(header({}), chainDoc({styleBlock(2, {.left = left})})); };
    testhost::Session s(doc(100));
    ASSERT_EQ(s.open(), 0);
    s.proc->paraStyle = 2;
    get_para(s.proc);
    EXPECT_EQ(s.proc->leftIndent, 100);
    s.file.data = doc(200);  // the same layout with another format
    ASSERT_EQ(s.open(), 0);
    s.proc->paraStyle = 2;
    get_para(s.proc);
    EXPECT_EQ(s.proc->leftIndent, 200);
}
