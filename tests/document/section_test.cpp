// The section start: font table output, the content index, the opening
// tokens and the first paragraph's format.
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fx;

namespace {

// Ends every line, the last one too, with a newline. The recorder's joined trace has the same
// form, so the tests can compare the two as whole strings, and an extra, missing or reordered call
// shows up as a mismatch.
std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const std::string &l : ls) out += l + "\n";
    return out;
}

const std::string begin = "SOSectionBegin 0\n";

}  // namespace

// The host gets only the low byte of a stored family, with 0x1000 added: 0x7F02 goes out as
// 0x1002, 0x0112 as 0x1012 and 0xFF as 0x10FF. Names are cut to 30 bytes. The trace writes bytes
// such as 0xE9 as an escape of four characters.
TEST(StreamSection, EmitsTheFontTable) {
    std::string name31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
    struct Case {
        const char *name;
        std::vector<Bytes> fonts;
        // Only the last case sets it: the header promises 2 fonts while one is stored, so the
        // second entry has to be made from bytes past the end of the data.
        std::optional<uint16_t> fontCount;  // header count instead of fonts.size()
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"no entries", {}, {}, lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontTableEnd"})},
        {"7 letters, family 0x7F02",
         {font("Courier", 0x7F02)},
         {},
         lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontEntry 0 0x1002 \"Courier\"", "SOFontTableEnd"})},
        {"31 letters: the first 30 reach the host",
         {font(name31, 0x0001)},
         {},
         lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontEntry 0 0x1001 \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\"",
                "SOFontTableEnd"})},
        {"entries in stored order",
         {font("Helv", 0x20), font("Tms Rmn", 0xFF), font(std::string("\xE9t\xE9", 3), 0x0112)},
         {},
         lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontEntry 0 0x1020 \"Helv\"",
                "SOFontEntry 1 0x10FF \"Tms Rmn\"", "SOFontEntry 2 0x1012 \"\\xE9t\\xE9\"", "SOFontTableEnd"})},
        {"entries past the data read as 0xFF",
         {font("Roman", 3)},
         2,
         lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontEntry 0 0x1003 \"Roman\"",
                "SOFontEntry 1 0x10FF \"" + [] {
                    // The name read past the data is 30 bytes of 0xFF, the most a name can have.
                    // Each shows as four characters in the trace, so the expected name is 120
                    // characters long.
                    std::string s;
                    for (int i = 0; i < 30; ++i) s += "\\xFF";
                    return s;
                }() + "\"",
                "SOFontTableEnd"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.fonts = c.fonts;
        // The header is built from an edited copy and the blocks from the document itself, which
        // lets the font count disagree with the fonts stored.
        Head h = d.head;
        h.fontCount = c.fontCount ? *c.fontCount : static_cast<uint16_t>(c.fonts.size());
        testhost::Session s(place(header(h), blocks(d)));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.section(), 0);
        EXPECT_EQ(s.rec.joined(), c.trace);
        EXPECT_FALSE(s.rec.badUser);
    }
}

// Without a font table (version 0, or no font table block) the section goes on
// without SOFontTableBegin and SOFontTableEnd.
TEST(StreamSection, DocumentsWithoutAFontTableStillRead) {
    // Two separate reasons for having no font table: a version that could have one but lacks the
    // block, and version 0, where a font block is stored but must not be used.
    Doc noBlock;
    noBlock.fontBlock = false;
    Doc v0;
    v0.head.version = 0;
    v0.head.fontType = 0;  // a block of type 0 exists, but version 0 looks for none
    v0.fonts = {font("X", 1)};
    for (const Doc &d : {noBlock, v0}) {
        SCOPED_TRACE(d.head.version);
        Head h = d.head;
        // The header claims one font in both documents, so a section start that went by the count
        // alone would send a font table and break the trace comparison.
        h.fontCount = 1;
        testhost::Session s(place(header(h), blocks(d)));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.section(), 0);
        EXPECT_EQ(s.rec.joined(), begin);
        // Reading has to be ready to go on: the text stream still stands on the document's first
        // character and the opening tokens are used up.
        EXPECT_EQ(xbdgetc(&s.proc->textStream, s.proc), 'H');
        EXPECT_EQ(s.proc->tokensLeft, 0);
    }
}

TEST(StreamSection, LeavesTheFirstBlocksReady) {
    Doc d;
    d.styles = {{3, {.alignCode = 2, .left = 40}}};
    // Five tokens, of which the section start reads three. The third, {0x41, 12, 3}, supplies the
    // run length 12 and the style number 3 expected below, and the other two remain as tokensLeft.
    // The value 0x7777 in the second must make no difference.
    d.toks = {{0, TOKEN_LONG_RUN, 0}, {TOKEN_CODE_OPENING, 0, 0x7777}, {0x41, 12, 3}, {1, 0, 0}, {2, 0, 0}};
    // Receives the file offset of each placed block. With the one style of this document, at[4] is
    // the content index.
    std::vector<uint32_t> at;
    testhost::Session s(place(header({}), blocks(d), &at));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    Proc *p = s.proc;
    EXPECT_EQ(p->contentScanStart, at[4]);
    EXPECT_EQ(p->textIndexPos, 10);
    EXPECT_EQ(p->textBlockCount, 1);
    EXPECT_EQ(p->tokenIndexPos, 20);
    EXPECT_EQ(p->tokenBlockCount, 1);
    EXPECT_EQ(p->textBlockIndex, 0);
    EXPECT_EQ(p->tokenBlockIndex, 0);
    EXPECT_EQ(p->tokensLeft, 2);
    EXPECT_EQ(p->runLeft, 12);
    EXPECT_EQ(p->paraStyle, 3);
    EXPECT_EQ(p->loadedStyle, 3);
    // Alignment 2 and indent 40 come from style 3's record, so these two lines show that the style
    // was really loaded and not just its number noted.
    EXPECT_EQ(p->paraAlign, 2);
    EXPECT_EQ(p->leftIndent, 40);
    EXPECT_EQ(xbdtell(&p->textStream, p), 0);
    EXPECT_EQ(xbdgetc(&p->textStream, p), 'H');
    // Three tokens of four bytes each have been read, so the token stream stands at 12, while the
    // text stream has not moved from 0.
    EXPECT_EQ(xbdtell(&p->tokenStream, p), 12);
    EXPECT_EQ(p->infoSave.dataStart, at[4] + BLOCK_HEADER_SIZE);  // infoStream stays on the content index
    // Each call emits the section start and the font table anew.
    ASSERT_EQ(s.section(), 0);
    EXPECT_EQ(s.rec.joined(), lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontTableEnd", "SOSectionBegin 0",
                                     "SOFontTableBegin", "SOFontTableEnd"}));
}

TEST(StreamSection, ChecksTheContentAndTheOpeningTokens) {
    const uint8_t P = 0x40;  // a paragraph-style code
    struct Case {
        const char *name;
        std::vector<Tok> toks;
        // Replaces the stored token count; without it the count follows the tokens given. The two
        // can then disagree, as in the case with three counted and two stored.
        std::optional<int16_t> tokenCount;
        int32_t result;
        // This and paraStyle are compared only when result is 0; the failing cases leave them at
        // their defaults.
        int32_t runLeft = 0;
        uint16_t paraStyle = 0;
    };
    // The third token's code passes when its bit 0x40 is set: 0x40, 0x41 and 0xC0 have it, 0x3F
    // and 0xBF do not. The first two tokens must match exactly, apart from the second one's value.
    const std::vector<Case> cases = {
        {"the usual opening", opening(2, 5), {}, 0, 5, 2},
        {"third token 0x41, 12, 3", {{0, 0xAA, 0}, {21, 0, 0}, {0x41, 12, 3}}, {}, 0, 12, 3},
        {"third token 0xC0", {{0, 0xAA, 0}, {21, 0, 0}, {0xC0, 255, 2}}, {}, 0, 255, 2},
        {"second token's value is not examined", {{0, 0xAA, 0}, {21, 0, 0xFFFF}, {P, 0, 0}}, {}, 0, 0, 0},
        {"a style that is missing loads the defaults", opening(9, 1), {}, 0, 1, 0},
        {"first token 0, 0xAA, 1", {{0, 0xAA, 1}, {21, 0, 0}, {P, 0, 0}}, {}, -1},
        {"first token 1, 0xAA, 0", {{1, 0xAA, 0}, {21, 0, 0}, {P, 0, 0}}, {}, -1},
        {"first token 0, 0xAB, 0", {{0, 0xAB, 0}, {21, 0, 0}, {P, 0, 0}}, {}, -1},
        {"second token 22", {{0, 0xAA, 0}, {22, 0, 0}, {P, 0, 0}}, {}, -1},
        {"second token 21, 1", {{0, 0xAA, 0}, {21, 1, 0}, {P, 0, 0}}, {}, -1},
        {"third token 0x3F", {{0, 0xAA, 0}, {21, 0, 0}, {0x3F, 0, 0}}, {}, -1},
        {"third token 0xBF", {{0, 0xAA, 0}, {21, 0, 0}, {0xBF, 0, 0}}, {}, -1},
        // Two tokens counted: the third read marks the block used up (0xFFFE), which
        // passes, and the second token's fields stand.
        {"token count 2", {{0, 0xAA, 0}, {21, 0, 2}}, {}, 0, 0, 2},
        // Three counted, two stored: the third code reads as 0xFFFF, which passes.
        {"token data ends after two", {{0, 0xAA, 0}, {21, 0, 2}}, 3, 0, 255, 0},
        {"token count 1", {{0, 0xAA, 0}, {21, 0, 0}, {P, 0, 0}}, 1, -1},
        {"token count 0", opening(), 0, -1},
        {"no tokens", {}, {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        // Each style's indent is ten times its number, so leftIndent tells which record was
        // loaded: 20 for style 2, 30 for style 3. Style 9 is not stored, and the defaults give
        // style 0 and indent 0.
        d.styles = {{2, {.left = 20}}, {3, {.left = 30}}};
        d.toks = c.toks;
        d.tokenCount = c.tokenCount;
        testhost::Session s(file(d));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.section(), c.result);
        // Checked before the failing cases are skipped, because the trace is the same for them:
        // the section start and the font table go out before the opening tokens are examined.
        EXPECT_EQ(s.rec.joined(), lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontTableEnd"}));
        if (c.result != 0) continue;
        Proc *p = s.proc;
        EXPECT_EQ(p->runLeft, c.runLeft);
        EXPECT_EQ(p->paraStyle, c.paraStyle);
        EXPECT_EQ(p->loadedStyle, c.paraStyle);
        EXPECT_EQ(p->leftIndent, c.paraStyle * 10);
    }
}

TEST(StreamSection, FailsWhenTheContentCannotBeRead) {
    struct Case {
        const char *name;
        Bytes index;  // content index data
        bool indexBlock = true;
    };
    const std::vector<Case> cases = {
        {"no content index block", contentIndex({2}, {{3, 3}}), false},
        {"text block count 0", contentIndex({}, {{3, 3}})},
        {"token block count 0", contentIndex({2}, {})},
        {"negative text block count", [] {
             // Starts from a valid index and overwrites only the text block count. 0xFFFF is -1 as
             // a signed 16-bit number, so a check for zero alone would let it through.
             Bytes b = contentIndex({2}, {{3, 3}});
             put16(b, 4, 0xFFFF);
             return b;
         }()},
        {"text block missing", contentIndex({9}, {{3, 3}})},
        {"token block missing", contentIndex({2}, {{8, 3}})},
        {"empty index", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.fonts = {font("Courier", 2)};
        std::vector<Blk> bs = blocks(d);
        // In this document the fourth block is the content index. Its data is replaced after the
        // blocks are built, so everything around it stays valid and the index alone can cause the
        // failure.
        bs[3].data = c.index;
        // The block stays in the chain under another sequence number. The search therefore passes
        // over it and runs to the end of the chain without a match.
        if (!c.indexBlock) bs[3].seq = 4;
        Head h = d.head;
        h.fontCount = 1;
        testhost::Session s(place(header(h), bs));
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.section(), -1);
        // The whole font table has gone out first.
        EXPECT_EQ(s.rec.joined(), lines({"SOSectionBegin 0", "SOFontTableBegin", "SOFontEntry 0 0x1002 \"Courier\"",
                                         "SOFontTableEnd"}));
        // A failed search for the content index leaves its result, -1, as the scan start.
        if (!c.indexBlock) {
            EXPECT_EQ(s.proc->contentScanStart, 0xFFFFFFFFu);
        }
    }
}
