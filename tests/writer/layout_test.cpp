// The written file: header bytes for every version, the blocks in file order
// and their decoded data field by field, the token stream a description turns
// into, and the splitting into text and token blocks.
#include <gtest/gtest.h>

#include <string>

#include "file_reader.h"
#include "jwwriter.h"

using namespace jwwriter;
using namespace wtest;

namespace {

// Builds small documents in memory, passes them through contentOf, build, encode or write, and
// compares the outcome with values worked out by hand. The header tests look at raw bytes and at
// the offsets encode reports. Most block and splitting tests use written(), which writes the file,
// finds the block area from its header and follows the links; readContent then joins the text and
// token blocks back into two streams. The token tests mostly stop at contentOf, before anything is
// split into blocks, so a failure there points at the translation and not at the file layout.
jwwriter::Run text(std::string s) {
    jwwriter::Run r;
    r.text = std::move(s);
    return r;
}
jwwriter::Run special(Special s) {
    jwwriter::Run r;
    r.special = s;
    return r;
}
// Style 0, the default, appears as 0 in the last field of the paragraph's 0x40 token.
Paragraph para(std::vector<Run> content, uint16_t style = 0) { return {style, std::move(content)}; }

// Two fonts with the second as default give header fields that differ from each other and from the
// zero filler.
Document twoFonts(uint8_t version) {
    Document d;
    d.version = version;
    d.fonts = {{"Courier", 1}, {"Times Roman", 2}};
    d.defaultFont = 1;
    d.paragraphs = {para({text("Hi")})};
    return d;
}

// ------------------------------------------------------------------ header

TEST(Header, FieldsAndBlockAreaForEveryVersion) {
    // With an extension from version 2 on, the area starts after the length field, length + 24
    // bytes and the filler. Version 4 with length 10 and filler 3: 343 + 2 + 34 + 3 = 382. Length
    // -24 leaves nothing after the field: 343 + 2 = 345. Version 1 has a fixed 64 bytes instead:
    // 305 + 64 = 369.
    struct Case {
        uint8_t version;
        bool ext;
        int16_t extLength;
        uint16_t preMagic;
        uint32_t fontTypeAt;   // 0: none
        uint32_t extLengthAt;  // 0: none
        uint32_t areaStart;
    } cases[] = {
        {0, false, 0, 0, 0, 0, 173},
        {1, false, 0, 0, 294, 0, 305},   {1, true, 0, 0, 294, 0, 369},
        {2, false, 0, 0, 294, 0, 305},   {2, true, 0, 0, 294, 343, 369},
        {4, true, 10, 3, 294, 343, 382}, {6, true, -24, 0, 294, 343, 345},
        {6, false, 0, 0, 294, 0, 305},   {7, false, 0, 0, 294, 0, 305},
        {7, true, 10, 0, 294, 357, 393}, {7, true, 0, 25, 294, 357, 408},
        {8, false, 0, 0, 298, 0, 309},   {8, true, 0, 0, 298, 361, 387},
        {8, true, 5, 7, 298, 361, 399},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.ext ? " with extension" : ""));
        // Version 0 has no font fields in its header, so it starts from a document without fonts.
        // The fontType set below must then leave no trace in the bytes.
        Document d = c.version == 0 ? Document{} : twoFonts(c.version);
        d.version = c.version;
        d.extension = c.ext;
        d.extLength = c.extLength;
        d.preMagic = c.preMagic;
        // Four different bytes in each value, so a wrong byte order cannot pass.
        d.docInfoType = 0x12345678;
        d.fontType = 0x0A0B0C0D;
        Placement where;
        const Bytes f = encode(build(d), &where);
        // The header as the format lays it out: zeros but for the fields.
        const size_t fixedEnd = c.areaStart - c.preMagic;
        // The filler before the first magic is left out of the comparison, as its bytes are not
        // fixed; the next test covers what they must not contain.
        Bytes want(fixedEnd, 0);
        want[8] = c.version;
        want[18] = 0x78, want[19] = 0x56, want[20] = 0x34, want[21] = 0x12;
        if (c.fontTypeAt) {
            want[c.fontTypeAt] = 0x0D, want[c.fontTypeAt + 1] = 0x0C, want[c.fontTypeAt + 2] = 0x0B,
            want[c.fontTypeAt + 3] = 0x0A;
            want[c.fontTypeAt + 4] = 2;   // fontCount
            want[c.fontTypeAt + 8] = 1;   // defaultFont
            want[c.fontTypeAt + 9] = c.ext ? 1 : 0;  // extFlag
        }
        if (c.extLengthAt) {
            // Stored low byte first in two's complement: -24 becomes E8 FF.
            want[c.extLengthAt] = static_cast<uint8_t>(c.extLength & 0xFF);
            want[c.extLengthAt + 1] = static_cast<uint8_t>((c.extLength >> 8) & 0xFF);
        }
        ASSERT_GE(f.size(), fixedEnd);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + fixedEnd), want);
        EXPECT_EQ(where.blockAreaStart, c.areaStart);
        ASSERT_EQ(where.headerOffsets.at(0), c.areaStart);
        // Read low byte first, this value is the byte sequence 5A FE F0 0D that readHeader
        // searches for.
        EXPECT_EQ(u32(f, c.areaStart), 0x0DF0FE5Au);
        // The reader's magic search (versions 2 to 8 with extension) lands on the first block.
        const auto h = readHeader(f);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->blockAreaStart, c.areaStart);
    }
}

// The search stops at the first match, so a magic inside the filler, or one formed by its end and
// the block's first bytes, would give a start below 369 + n. 369 is 343 + 2 + 24, the start with
// length 0 and no filler.
TEST(Header, FillerBeforeTheFirstBlockNeverHoldsTheMagic) {
    for (uint16_t n = 0; n < 40; ++n) {
        Document d;
        d.version = 5;
        d.extension = true;
        d.preMagic = n;
        Placement where;
        const Bytes f = encode(build(d), &where);
        ASSERT_EQ(where.blockAreaStart, 369u + n);
        ASSERT_EQ(readHeader(f)->blockAreaStart, 369u + n) << "filler of " << n;
    }
}

TEST(Header, LayoutsRefuseFieldsTheirVersionCannotStore) {
    // One layout is changed step by step, so fields carry over between the checks. extLength goes
    // back to 0 before the last one, which leaves the filler without an extension area as the only
    // reason to throw.
    Layout l;
    l.version = 0;
    l.extension = true;
    EXPECT_THROW(encode(l), Error);
    l.version = 1;
    l.extLength = 4;  // version 1's extension area has no length
    EXPECT_THROW(encode(l), Error);
    l.version = 3;
    l.extension = false;
    l.extLength = 0;
    l.preMagic = 2;
    EXPECT_THROW(encode(l), Error);
}

TEST(Header, VersionAboveEightIsWrittenFromALayout) {
    // Tests of the reader's refusal need such a file; a description refuses it.
    Layout l = build(Document{});
    // Set after build, so the check that refuses such a description is not involved; encode writes
    // the number as it stands.
    l.version = 9;
    EXPECT_EQ(encode(l)[8], 9);
}

// ------------------------------------------------------------------ blocks

struct Written {
    Bytes file;
    std::vector<FileBlock> blocks;
};

// The block area is located from the written bytes, not from the writer's Placement, so a header
// that misleads a reader also breaks the tests that use this.
Written written(const Document &d) {
    Written w;
    w.file = write(d);
    w.blocks = walk(w.file, readHeader(w.file)->blockAreaStart);
    return w;
}

TEST(Blocks, ChainsInFileOrderEachLinkedToTheNext) {
    Document d = twoFonts(2);
    d.styles = {Style{}, Style{}};
    // Given in descending order, so the ascending order expected below shows that the writer sorts
    // them.
    d.styles[0].number = 200;  // styles are laid out by number, 128 and above allowed
    d.styles[1].number = 3;
    const Written w = written(d);
    std::vector<std::pair<uint32_t, uint16_t>> got;
    for (const FileBlock &b : w.blocks) {
        got.emplace_back(b.type, b.seq);
        EXPECT_EQ(b.magic, 0x0DF0FE5Au);
        EXPECT_EQ(b.flags, 0x8000);
    }
    const std::vector<std::pair<uint32_t, uint16_t>> want = {
        {0x101, 1}, {0x102, 1}, {0x103, 1}, {0x103, 3}, {0x103, 200}, {0x104, 1}, {0x104, 2}, {0x104, 3}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(w.blocks.back().next, 0);
    // Every next is the following header: the walk reached all bytes of the file.
    const FileBlock &last = w.blocks.back();
    // The header holds the decoded length only, so the stored length is found by encoding the data
    // again: 20 header bytes plus that must end exactly at the end of the file.
    EXPECT_EQ(last.offset + 20 + rleEncode(last.data).size(), w.file.size());
}

TEST(Blocks, FontTableOnlyForVersionsOneToEightAndWhenWanted) {
    Document v0;
    v0.version = 0;
    EXPECT_FALSE(find(written(v0).blocks, 0x102, 1));
    Document noTable = twoFonts(3);
    noTable.fontTable = false;
    const Written w = written(noTable);
    EXPECT_FALSE(find(w.blocks, 0x102, 1));
    EXPECT_EQ(readHeader(w.file)->fontCount, 2);  // the header still counts the fonts
    EXPECT_TRUE(find(written(twoFonts(1)).blocks, 0x102, 1));
}

TEST(Blocks, DocumentInformation) {
    Document d;
    d.pageWidth = 11906;
    d.defaultTab = 567;
    d.leftMargin = 1134;
    d.rightMargin = -20;
    d.formatType = 0xCAFE0003;
    d.contentType = 0xCAFE0004;
    const Written w = written(d);
    const FileBlock *b = find(w.blocks, 0x101, 1);
    ASSERT_TRUE(b);
    // The last field starts at 58 and takes 4 bytes, which gives the 62.
    ASSERT_EQ(b->data.size(), 62u);
    EXPECT_EQ(s16(b->data, 0), 11906);
    EXPECT_EQ(u16(b->data, 4), 567);
    EXPECT_EQ(s16(b->data, 8), 1134);
    EXPECT_EQ(s16(b->data, 12), -20);
    // High values with the top bit set show that all 32 bits are kept.
    EXPECT_EQ(u32(b->data, 54), 0xCAFE0003u);
    EXPECT_EQ(u32(b->data, 58), 0xCAFE0004u);
}

TEST(Blocks, FontEntries) {
    Document d = twoFonts(4);
    d.fonts.push_back({std::string(31, 'W'), 0x7F});  // 31 bytes: stored without a terminator
    const Written w = written(d);
    const FileBlock *b = find(w.blocks, 0x102, 1);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->data.size(), 3 * 40u);
    for (size_t i = 0; i < 3; ++i) {
        // One entry of 40 bytes: the family at 4, the name from 9 and zeros elsewhere. The 31 byte
        // name ends at 9 + 31 = 40, so the padding loop does not run for it.
        const Bytes e(b->data.begin() + 40 * i, b->data.begin() + 40 * (i + 1));
        EXPECT_EQ(e[4], d.fonts[i].family);
        const std::string &n = d.fonts[i].name;
        EXPECT_EQ(std::string(e.begin() + 9, e.begin() + 9 + n.size()), n);
        for (size_t k = 9 + n.size(); k < 40; ++k) EXPECT_EQ(e[k], 0) << "padding of entry " << i;
        for (size_t k : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(e[k], 0);
    }
}

Style tabbedStyle() {
    Style s;
    s.number = 2;
    s.align = 3;  // centre: stored code 1
    s.leftIndent = 720;
    s.firstIndent = 360;  // stored as -360 from the left indent
    s.rightIndent = 100;
    s.lineSpacing = 360;
    s.spaceBefore = 120;
    s.spaceAfter = 60;
    s.tabs = {{256, 4, 0}, {512, 2, '_'}, {1600, 3, '.'}};
    return s;
}

TEST(Blocks, FormatRecordsBeforeAndFromVersionSeven) {
    const Bytes record = {0x01, 0x00, 0xD0, 0x02, 0x98, 0xFE, 0x64, 0x00, 2, 1, 3, 3,
                          0x03, 0x02, 0x0A, 0x04, 0x85, 0x0C};
    for (uint8_t v = 0; v <= 8; ++v) {
        Document d;
        d.version = v;
        d.styles = {tabbedStyle()};
        d.paragraphs = {para({text("x")}, 2)};
        const Written w = written(d);
        const FileBlock *b = find(w.blocks, 0x103, 2);
        ASSERT_TRUE(b);
        Bytes want = record;
        // From version 7 on, two zero bytes precede the same record, so its fields all move by 2.
        if (v >= 7) want.insert(want.begin(), {0, 0});
        EXPECT_EQ(b->data, want) << "version " << int(v);
        // The head holds the default format: left, no indents, single spacing, no tabs.
        Bytes head = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0};
        if (v >= 7) head.insert(head.begin(), {0, 0});
        EXPECT_EQ(find(w.blocks, 0x103, 1)->data, head);
    }
}

TEST(Blocks, AlignmentCodes) {
    struct Case {
        uint16_t align;
        uint8_t stored;
    } cases[] = {{1, 0}, {3, 1}, {2, 2}, {4, 3}};
    for (const Case &c : cases) {
        Document d;
        Style s;
        s.align = c.align;
        // The paragraph and its tab use the same four codes. Position 8 gives 8 / 8 = 1, shifted
        // to 0x10, with the code in the low bits.
        s.tabs = {{8, c.align, 0}};
        d.styles = {s};
        const Written w = written(d);
        const FileBlock *b = find(w.blocks, 0x103, 2);
        EXPECT_EQ(u16(b->data, 0), c.stored);
        EXPECT_EQ(u16(b->data, 12), 0x10 | c.stored);
    }
}

TEST(Blocks, ContentIndexTables) {
    Document d;
    d.paragraphs = {para({text("abcdefgh")}), para({text("ij")})};
    // The 11 characters are 8, the 13 that ends the first paragraph, and 2; they split as 4, 4 and
    // 3.
    d.textBlockSize = 4;   // 11 characters: 3 text blocks
    d.tokensPerBlock = 3;  // 4 tokens: 2 token blocks
    const Written w = written(d);
    const FileBlock *ix = find(w.blocks, 0x104, 1);
    ASSERT_TRUE(ix);
    // The text table follows the 10 byte head, and the token table follows its 3 entries: 10 + 3 *
    // 10 = 40. Two more entries end the data at 60.
    EXPECT_EQ(s16(ix->data, 2), 10);
    EXPECT_EQ(s16(ix->data, 4), 3);
    EXPECT_EQ(s16(ix->data, 6), 40);
    EXPECT_EQ(s16(ix->data, 8), 2);
    ASSERT_EQ(ix->data.size(), 60u);
    // Text and token blocks alternate after the index: text 2, tokens 3, text 4, tokens 5, text 6.
    const uint16_t textSeqs[] = {2, 4, 6}, tokenSeqs[] = {3, 5};
    const int16_t counts[] = {3, 1};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(u16(ix->data, 10 + 10 * i), textSeqs[i]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(u16(ix->data, 40 + 10 * i), tokenSeqs[i]);
        EXPECT_EQ(s16(ix->data, 40 + 10 * i + 4), counts[i]);
        // A token takes 4 bytes in the file, and the count in its index entry must agree with the
        // block's size.
        EXPECT_EQ(find(w.blocks, 0x104, tokenSeqs[i])->data.size(), 4u * counts[i]);
    }
    EXPECT_EQ(find(w.blocks, 0x104, 2)->data, (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(find(w.blocks, 0x104, 6)->data, (Bytes{13, 'i', 'j'}));
}

// ------------------------------------------------------------------ tokens

TEST(Tokens, ShortParagraphList) {
    Document d;
    Style s;
    d.styles = {s};
    // The name is qualified because inside a TEST body plain Run would find the member function
    // testing::Test::Run.
    jwwriter::Run b = text("b");
    b.bold = true;
    d.paragraphs = {para({text("Hi")}), para({b, special(Special::Tab), text("c")}, 2), para({})};
    const Content c = contentOf(d);
    // The second field of the tokens from 0x40 on counts the characters up to the next token: 2 +
    // 1 + 1 + 0 + 1 + 1 = 6, the length of "Hi\rbc\r". The tab is a token without a character, and
    // the last paragraph gets no 13 of its own.
    const std::vector<Token> want = {
        {0, 0xAA, 0}, {21, 0, 0},
        {0x40, 2, 0},  // paragraph 0: "Hi"
        {0x40, 1, 2},  // paragraph 1's style, before the 13 that ends paragraph 0
        {34, 1, 1},    // bold "b"
        {34, 0, 0}, {42, 1, 0},  // bold off, tab, "c"
        {0x40, 1, 0},  // paragraph 2's style before the 13 that ends paragraph 1
    };
    EXPECT_EQ(c.tokens, want);
    EXPECT_EQ(std::string(c.text.begin(), c.text.end()), "Hi\rbc\r");
    // The file holds the same streams.
    const Written w = written(d);
    const FileContent fc = readContent(w.blocks, 0x104);
    EXPECT_EQ(fc.tokens, want);
    EXPECT_EQ(fc.text, c.text);
}

TEST(Tokens, CharacterPropertiesSpecialsAndFields) {
    Document d;
    d.fonts = {{"A", 0}, {"B", 0}};
    jwwriter::Run r = text("x");
    r.italic = r.underline = r.strike = true;
    r.script = Script::Superscript;
    r.font = 1;
    r.size = 20;
    jwwriter::Run sub = text("y");
    sub.script = Script::Subscript;  // italic, underline, strike off; font and size back to the defaults
    struct Item {
        Special s;
        Token t;
        bool fieldChar;
    } specials[] = {
        {Special::LineBreak, {23, 0, 0}, false}, {Special::PageBreak, {16, 0, 0}, false},
        {Special::NbSpace, {26, 0, 0}, false},   {Special::NbHyphen, {22, 0, 0}, false},
        {Special::Date, {48, 1, 2}, true},       {Special::Time, {48, 1, 7}, true},
        {Special::PageNumber, {48, 1, 4}, true},
    };
    Paragraph p = para({r, sub});
    for (const Item &i : specials) p.content.push_back(special(i.s));
    d.paragraphs = {p};
    const Content c = contentOf(d);
    // When several properties change at one place, only the last token carries the character
    // count. Size 20 is stored as 100 and the default size as 120. Script goes from 1 to 2 in one
    // token, without passing through 0.
    std::vector<Token> want = {{0, 0xAA, 0}, {21, 0, 0}, {0x40, 0, 0},
                               {35, 0, 1},   {36, 0, 1}, {39, 0, 1}, {41, 0, 1}, {37, 0, 1}, {38, 1, 100},
                               {35, 0, 0},   {36, 0, 0}, {39, 0, 0}, {41, 0, 2}, {37, 0, 0}, {38, 1, 120},
                               {41, 0, 0}};  // the specials are in normal script
    for (const Item &i : specials) want.push_back(i.t);
    EXPECT_EQ(c.tokens, want);
    // The breaks and the non-breaking space and hyphen exist as tokens only, while date, time and
    // page number each add a character 5 to the text.
    EXPECT_EQ(std::string(c.text.begin(), c.text.end()), "xy\5\5\5");
}

TEST(Tokens, DefaultFontNeedsNoToken) {
    Document d;
    d.fonts = {{"A", 0}, {"B", 0}};
    d.defaultFont = 1;
    jwwriter::Run r0 = text("a"), r1 = text("b");
    r1.font = 1;
    r0.font = 0;
    d.paragraphs = {para({r1, r0, text("c")})};
    // "b" names the default font and so stays under the paragraph's token. Font 0 needs a token
    // for "a", and "c", which names no font, needs another to return to 1.
    const std::vector<Token> want = {{0, 0xAA, 0}, {21, 0, 0}, {0x40, 1, 0}, {37, 1, 0}, {37, 1, 1}};
    EXPECT_EQ(contentOf(d).tokens, want);
}

TEST(Tokens, LongStretchesContinueWithFillers) {
    // The paragraph's token counts at most 255 characters. A rest of up to 255 goes into a token
    // 5, a larger one into token 0 with a 16-bit count: 511 = 255 + 256. Still longer text repeats
    // token 0: 70000 = 255 + 65535 + 4210.
    struct Case {
        size_t chars;
        std::vector<Token> after;  // the tokens after the first paragraph-style token
        uint8_t styleByte;
    } cases[] = {
        {255, {}, 255},
        {256, {{5, 1, 0}}, 255},
        {510, {{5, 255, 0}}, 255},
        {511, {{0, 0xAA, 256}}, 255},
        {70000, {{0, 0xAA, 65535}, {0, 0xAA, 4210}}, 255},
        {65790, {{0, 0xAA, 65535}}, 255},
    };
    for (const Case &c : cases) {
        Document d;
        d.paragraphs = {para({text(std::string(c.chars, 'z'))})};
        const Content got = contentOf(d);
        std::vector<Token> want = {{0, 0xAA, 0}, {21, 0, 0}, {0x40, c.styleByte, 0}};
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(got.tokens, want) << c.chars << " characters";
        EXPECT_EQ(got.text.size(), c.chars);
    }
}

TEST(Tokens, EmptyDocumentHasTheOpeningTokensOnly) {
    const Written w = written(Document{});
    const FileContent fc = readContent(w.blocks, 0x104);
    // The 0x40 token is written even though the document has no paragraph.
    EXPECT_EQ(fc.tokens, (std::vector<Token>{{0, 0xAA, 0}, {21, 0, 0}, {0x40, 0, 0}}));
    EXPECT_TRUE(fc.text.empty());
    EXPECT_EQ(fc.textSeqs.size(), 1u);  // one empty text block: the reader needs a count above 0
}

// ---------------------------------------------------------------- splitting

TEST(Splitting, StreamsSurviveAnyBlockSize) {
    Document d;
    jwwriter::Run bold = text("bold run ");
    bold.bold = true;
    for (int i = 0; i < 20; ++i) d.paragraphs.push_back(para({text("paragraph " + std::to_string(i) + " "), bold}));
    // Taken before the block sizes are set, as the reference that each split must join back to.
    const Content whole = contentOf(d);
    for (uint32_t textSize : {1u, 2u, 7u, 100u, 4096u})
        for (uint32_t perBlock : {3u, 4u, 10u, 1024u}) {
            d.textBlockSize = textSize;
            d.tokensPerBlock = perBlock;
            const Written w = written(d);
            const FileContent fc = readContent(w.blocks, 0x104);
            SCOPED_TRACE(std::to_string(textSize) + " characters, " + std::to_string(perBlock) + " tokens per block");
            EXPECT_EQ(fc.text, whole.text);
            EXPECT_EQ(fc.tokens, whole.tokens);
            // Division rounded up: the text has 449 characters, so blocks of 100 give (449 + 99) /
            // 100 = 5.
            EXPECT_EQ(fc.textSeqs.size(), (whole.text.size() + textSize - 1) / textSize);
            EXPECT_EQ(fc.tokenSeqs.size(), (whole.tokens.size() + perBlock - 1) / perBlock);
            // Sequence numbers rise along the content chain, which ends the file.
            uint16_t last = 0;
            // Text and token blocks share one numbering, so the check runs over both kinds
            // together, the index being 1.
            for (const FileBlock &b : w.blocks)
                if (b.type == 0x104) {
                    EXPECT_GT(b.seq, last);
                    last = b.seq;
                }
            EXPECT_EQ(w.blocks.back().type, 0x104u);
        }
}

TEST(Splitting, ThousandsOfBlocksAndTheIndexLimit) {
    Document d;
    // With one character per block, the token table starts at 10 + 3275 * 10 = 32760, still within
    // the 32767 of a signed 16-bit position. One more block gives 32770.
    d.paragraphs = {para({text(std::string(3275, 'q'))})};
    d.textBlockSize = 1;
    const FileContent fc = readContent(written(d).blocks, 0x104);
    EXPECT_EQ(fc.textSeqs.size(), 3275u);
    EXPECT_EQ(fc.text.size(), 3275u);
    // One more text block would put the token table beyond a 16-bit index position.
    d.paragraphs = {para({text(std::string(3276, 'q'))})};
    try {
        build(d);
        FAIL() << "no error";
    } catch (const Error &e) {
        // rfind at position 0 tests for a prefix: the message has to begin with the field to
        // change.
        EXPECT_EQ(std::string(e.what()).rfind("textBlockSize: ", 0), 0u) << e.what();
    }
}

TEST(Splitting, RawContentIsLaidOutAsGiven) {
    Content c;
    // Content passed directly to build skips the translation from paragraphs, so unusual tokens
    // and control bytes must come back unchanged. The 5 tokens split as 4 and 1, the 12 bytes of
    // text as 5, 5 and 2.
    c.tokens = {{0, 0xAA, 0}, {21, 0, 0}, {0x41, 12, 3}, {14, 0, 0}, {9, 9, 9}};
    c.text = {'H', 'i', 9, 10, 11, 12, 0, 1, 2, 3, 4, 13};
    Document d;
    d.tokensPerBlock = 4;
    d.textBlockSize = 5;
    // 305 is where the block area starts for a default document, which has no extension area.
    const FileContent fc = readContent(walk(encode(build(d, c)), 305), 0x104);
    EXPECT_EQ(fc.tokens, c.tokens);
    EXPECT_EQ(fc.text, c.text);
    EXPECT_EQ(fc.tokenCounts, (std::vector<int16_t>{4, 1}));
}

}  // namespace
