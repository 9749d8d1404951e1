// Opening a document: the header, the block area, the document values and
// the style offset table.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

using namespace fx;

namespace {

// Blocks of a document with the given format chain (after its head) and nothing
// else but a font table and a content chain, in this order.
std::vector<Blk> withStyles(const std::vector<Blk> &styles) {
    // The tests address these blocks by position: 0 is the document information, 1 the format
    // chain head, and the styles start at 2. The content index names blocks 2 and 3, which are not
    // laid out; the open succeeds without them.
    std::vector<Blk> bs = {{.type = DOCINFO, .seq = 1, .data = docInfo()}, {.type = FORMATS, .seq = 1}};
    bs.insert(bs.end(), styles.begin(), styles.end());
    bs.push_back({.type = FONTS, .seq = 1});
    bs.push_back({.type = CONTENT, .seq = 1, .data = contentIndex({2}, {{3, 3}})});
    return bs;
}

// A version 2 record without tabs: 12 data bytes, loading the same values as the defaults.
Blk style(uint16_t n) { return {.type = FORMATS, .seq = n, .data = format({})}; }

}  // namespace

// The first block goes right behind the header bytes, so the expected start equals the header's
// length. Without an extension that is a fixed offset for the version; with one, versions 2 to 8
// search for the magic from the end of the extension area.
TEST(StreamOpen, FindsTheBlockArea) {
    struct AreaCase {
        const char *name;
        Head head;
        uint32_t start;  // expected blockAreaStart
    };
    // For version 3 with extLength 0, the length word ends at 345 and 24 trailing bytes follow,
    // giving 369. Version 7 has 14 more fixed bytes, so extLength 10 gives 369 + 14 + 10 = 393.
    // The rows that start with 5A hold a partial magic before the real one: the search has to
    // accept a 5A that breaks a match as the start of a new match, or it runs past the block.
    const std::vector<AreaCase> cases = {
        {"version 0", {.version = 0}, 173},
        {"version 1 without extension", {.version = 1}, 305},
        {"version 1 with extension", {.version = 1, .ext = true}, 369},
        {"version 5 without extension", {.version = 5}, 305},
        {"version 7 without extension", {.version = 7}, 305},
        {"version 8 without extension", {.version = 8}, 309},
        {"version 3, extLength 0", {.version = 3, .ext = true}, 369},
        {"version 7, extLength 10", {.version = 7, .ext = true, .extLength = 10}, 393},
        {"version 8, extLength 4", {.version = 8, .ext = true, .extLength = 4}, 391},
        {"filler before the magic", {.version = 6, .ext = true, .beforeMagic = {1, 0x0D, 0xEE, 0xF0, 0xFE}}, 374},
        {"5A 5A FE F0 0D", {.version = 2, .ext = true, .beforeMagic = {0x5A}}, 370},
        {"5A FE F0 5A FE F0 0D", {.version = 2, .ext = true, .beforeMagic = {0x5A, 0xFE, 0xF0}}, 372},
        {"5A FE 5A FE F0 0D", {.version = 2, .ext = true, .beforeMagic = {0x5A, 0xFE}}, 371},
        // The search reads across a refill of the reader's buffer and steps back over it.
        {"magic across a buffer refill", {.version = 4, .ext = true, .extLength = 141}, 510},
    };
    for (const AreaCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = place(header(c.head), withStyles({style(2)}));
        testhost::Session s(f);
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->blockAreaStart, c.start);
        EXPECT_EQ(s.proc->version, c.head.version);
    }
}

// The magic search starts after the extension area: a magic inside it is not taken.
TEST(StreamOpen, MagicSearchStartsAfterTheExtensionArea) {
    Bytes head = header({.version = 7, .ext = true, .extLength = 10});
    // Guards the literal offsets used below: if the header layout changed, 385 would no longer lie
    // inside the extension area.
    ASSERT_EQ(head.size(), 393u);
    // A complete magic at 385 to 388, within the 24 bytes that end the extension area. A search
    // that started too early would report 385 instead of 393.
    for (size_t i = 0; i < 4; ++i) head[385 + i] = BLOCK_MAGIC_BYTES[i];
    testhost::Session s(place(head, withStyles({style(2)})));
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.proc->blockAreaStart, 393u);
}

// A negative extLength steps back; the search then starts inside the extension area.
TEST(StreamOpen, NegativeExtensionLength) {
    struct Case {
        int16_t extLength;
        int32_t result;
    };
    // The search starts at 345 + extLength + 24. Length -24 gives 345 and -368 gives 1, and both
    // still reach the block at 369; -370 gives -1, before the file, and the open fails.
    for (Case c : {Case{-24, 0}, Case{-345 - 24 + 1, 0}, Case{-345 - 24 - 1, -1}, Case{-32768, -1}}) {
        SCOPED_TRACE(c.extLength);
        Bytes head = header({.version = 3, .ext = true});
        // The length is patched into a header built for length 0, so the bytes keep their places
        // and the first block stays at 369 in every case.
        put16(head, 343, static_cast<uint16_t>(c.extLength));
        testhost::Session s(place(head, withStyles({style(2)})));
        EXPECT_EQ(s.open(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(s.proc->blockAreaStart, 369u);
        }
    }
}

TEST(StreamOpen, RefusesWhatCannotBeRead) {
    Bytes good = place(header({}), withStyles({style(2)}));
    // Gives a copy of the valid file with a single byte changed, so a refusal can be put down to
    // that byte.
    auto with = [&](size_t at, uint8_t v) {
        Bytes f = good;
        f[at] = v;
        return f;
    };
    std::vector<Blk> noDocInfo = withStyles({});
    // The header still names the DOCINFO type, but no block carries it now.
    noDocInfo[0].type = OTHER;
    std::vector<Blk> noFormatHead = withStyles({});
    // With sequence number 2 the format block no longer counts as the head of its chain, which is
    // number 1.
    noFormatHead[1].seq = 2;
    std::vector<Blk> walkIntoData = withStyles({style(2)});
    walkIntoData[1].next = 7;  // the first link of the walk is taken untested
    std::vector<Blk> walkNegative = withStyles({style(2)});
    // The first block header stands at 305, so this is a real header offset with its sign turned;
    // code that dropped the sign would land on a block.
    walkNegative[1].next = -305;
    std::vector<Blk> walkBadMagic = withStyles({style(2), style(3)});
    // Stored low byte first this gives 0D F0 FE 5A, the magic's four bytes in reverse, so the test
    // also catches a comparison in the wrong byte order.
    walkBadMagic[3].magic = 0x5AFEF00D;
    std::vector<Blk> walkCycle = withStyles({style(2), style(3)});
    walkCycle[3].next = 0;  // placed below
    std::vector<uint32_t> at;
    Bytes cycle = place(header({}), walkCycle, &at);
    // The next field lies 4 bytes into a block header. Style 3 is linked back to style 2, which
    // can be done only after place() has worked out the offsets. A walk that simply followed the
    // links would not end.
    put32(cycle, at[3] + 4, at[2]);

    // Bytes 9 to 11 of the header must be zero; each is tried with a different value. The last
    // case keeps 310 bytes, which is 5 bytes into the block header at 305.
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"empty file", {}},
        {"11 bytes", Bytes(11, 0)},
        {"version 9", with(HDR_VERSION, 9)},
        {"version 255", with(HDR_VERSION, 255)},
        {"byte 9 set", with(9, 1)},
        {"byte 10 set", with(10, 0x80)},
        {"byte 11 set", with(11, 0xFF)},
        {"magic search reaches the end", header({.version = 3, .ext = true, .beforeMagic = {0x5A, 0xFE, 0xF0}})},
        {"no document-information block", place(header({}), noDocInfo)},
        {"no format chain head", place(header({}), noFormatHead)},
        {"walk meets a header without the magic", place(header({}), walkIntoData)},
        {"walk's first link negative", place(header({}), walkNegative)},
        {"walk meets a wrong magic", place(header({}), walkBadMagic)},
        {"format blocks linked in a cycle", cycle},
        {"file cut in the document information", Bytes(good.begin(), good.begin() + 310)},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        testhost::Session s(bytes);
        EXPECT_EQ(s.open(), -1);
        // A refused open must not have sent anything to the recorder.
        EXPECT_TRUE(s.rec.lines.empty());
        // The version byte is kept before it is judged.
        if (bytes.size() > HDR_VERSION && bytes[HDR_VERSION] > HDR_MAX_VERSION) {
            EXPECT_EQ(s.proc->version, bytes[HDR_VERSION]);
        }
    }
}

TEST(StreamOpen, FillsTheFileInfoFirstWhateverTheOutcome) {
    for (bool valid : {true, false}) {
        Bytes f = place(header({.version = static_cast<uint8_t>(valid ? 2 : 9)}), withStyles({}));
        testhost::Session s(f);
        // The 0x5C fill makes visible which bytes the open writes: reserved must come back
        // unchanged, whether the open succeeds or fails.
        FileInfo info;
        std::memset(&info, 0x5C, sizeof info);
        EXPECT_EQ(s.open(JW_FILEID_QAWRITE3, &info), valid ? 0 : -1);
        EXPECT_EQ(info.reserved, 0x5C5C);
        EXPECT_EQ(info.infoCode, 3);
        EXPECT_STREQ(info.typeName, "JustWrite 1.0");
        // The name has 13 characters and its terminator sits at index 13, so index 14 is the first
        // byte that must remain untouched.
        EXPECT_EQ(info.typeName[14], 0x5C);
    }
    // The caller may pass no info record; the open then still succeeds.
    testhost::Session none(place(header({}), withStyles({})));
    EXPECT_EQ(none.open(JW_FILEID_JUSTWRITE2, nullptr), 0);
}

TEST(StreamOpen, ReadsTheDocumentValues) {
    std::vector<Blk> bs = withStyles({});
    // Values at the edges of their widths show the signedness of each field: 0xFFFF must stay
    // 65535 as the default tab, while the page width and left margin stay negative.
    bs[0].data = docInfo(-32768, 0xFFFF, -5, 1, 0x1234, 0xABCDEF01);
    // The document information now names 0x1234 as the format type, so the chain head has to carry
    // it too, or the open would fail for lack of a head. No block has the font or content type
    // named here, and the open accepts that.
    bs[1].type = 0x1234;
    Bytes f = place(header({.version = 8, .docInfoType = 0x101, .fontType = 0x77, .fontCount = 300, .defaultFont = 0xF3}), bs);
    testhost::Session s(f);
    // Fills the record with a non-zero pattern so that the zeros and defaults checked below must
    // come from the open. The fill leaves out the first VW_SAVE_SIZE bytes and everything from
    // soRtns on.
    std::memset(reinterpret_cast<char *>(s.proc) + VW_SAVE_SIZE, 0xA5, offsetof(Proc, soRtns) - VW_SAVE_SIZE);
    ASSERT_EQ(s.open(), 0);
    Proc *p = s.proc;
    EXPECT_EQ(p->pageWidth, -32768);
    EXPECT_EQ(p->defaultTab, 0xFFFF);
    EXPECT_EQ(p->leftMargin, -5);
    EXPECT_EQ(p->rightEdge, 32767);  // -32768 - 1, kept in 16 bits
    EXPECT_EQ(p->formatType, 0x1234u);
    EXPECT_EQ(p->contentType, 0xABCDEF01u);
    EXPECT_EQ(p->docInfoType, 0x101u);
    EXPECT_EQ(p->fontType, 0x77u);
    EXPECT_EQ(p->fontCount, 300);
    // The header stores the default font in one byte; 0xF3 must arrive as 243, without sign
    // extension.
    EXPECT_EQ(p->fontId, 0xF3);
    // The starting state, whatever the record held.
    EXPECT_EQ(p->paraStyle, 0);
    EXPECT_EQ(p->attrFlags, 0);
    EXPECT_EQ(p->fontSize, 24);
    EXPECT_EQ(p->paraAlign, 1);
    EXPECT_EQ(p->leftIndent, 0);
    EXPECT_EQ(p->firstIndent, 0);
    EXPECT_EQ(p->rightIndent, 0);
    EXPECT_EQ(p->spaceBefore, 0);
    EXPECT_EQ(p->spaceAfter, 0);
    EXPECT_EQ(p->lineSpacing, 2);
    EXPECT_EQ(p->tabCount, 0);
    EXPECT_EQ(p->loadedStyle, 0);
    // The streams must be tied to their buffers and save areas by the open, since the fill above
    // wiped whatever pointers and sizes the record held.
    EXPECT_EQ(p->formatStream.bufSize, FORMAT_BUF_SIZE);
    EXPECT_EQ(p->infoStream.bufSize, INFO_BUF_SIZE);
    EXPECT_EQ(p->textStream.save, &p->textSave);
    EXPECT_EQ(p->tokenStream.buf, p->tokenBuf);
    EXPECT_EQ(xbdgetc(&p->textStream, p), -1);  // on no block yet
}

// A header cut inside its font fields: the open fails, and each field read before the
// failure holds what was read, a missing byte reading as -1 at the field's own width.
TEST(StreamOpen, HeaderCutInTheFontFields) {
    Bytes good = place(header({.fontType = 0x11223344, .fontCount = 7, .defaultFont = 5}), withStyles({}));
    struct Case {
        size_t cut;
        uint32_t fontType;
        uint16_t fontCount, fontId;
    };
    // The font fields are a 4-byte type, a 2-byte count, 2 further bytes and the default font at
    // +8. A cut at +8 keeps type and count but loses the font, which reads 0xFFFF; a cut at +9
    // keeps the font as well, and the open fails on the flag word behind it.
    const Case cases[] = {
        {HDR_FONT_FIELDS_V1, 0xFFFFFFFFu, 0xFFFF, 0xFFFF},
        {HDR_FONT_FIELDS_V1 + 8, 0x11223344u, 7, 0xFFFF},
        {HDR_FONT_FIELDS_V1 + 9, 0x11223344u, 7, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cut);
        testhost::Session s(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.cut)));
        EXPECT_EQ(s.open(), -1);
        EXPECT_EQ(s.proc->fontType, c.fontType);
        EXPECT_EQ(s.proc->fontCount, c.fontCount);
        EXPECT_EQ(s.proc->fontId, c.fontId);
    }
}

TEST(StreamOpen, VersionZeroHasNoFontTable) {
    testhost::Session s(place(header({.version = 0}), withStyles({style(2)})));
    // Version 0 headers have no font fields, so nothing read from the file could replace these
    // values; the open itself has to clear them.
    s.proc->fontType = FONTS;
    s.proc->fontCount = 77;
    s.proc->fontId = 5;
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.proc->fontType, 0u);
    EXPECT_EQ(s.proc->fontCount, 0);
    EXPECT_EQ(s.proc->fontId, 0);
}

// A document-information block of 50 bytes or fewer: the seek to 50 fails and the
// three words are read from offset 14 on.
TEST(StreamOpen, ShortDocumentInformation) {
    std::vector<Blk> bs = withStyles({style(2)});
    Bytes d(30, 0);
    // After seven words the stream stands at 14. The read at 14 yields 0x99, which ends up in
    // neither field checked below; the format type then comes from 18 and the content type from
    // 22. FORMATS has to be a type in use here, because the open looks up the chain head by it.
    put32(d, 14, 0x99);
    put32(d, 18, FORMATS);
    put32(d, 22, 0x4444);
    bs[0].data = d;
    testhost::Session s(place(header({}), bs));
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.proc->formatType, FORMATS);
    EXPECT_EQ(s.proc->contentType, 0x4444u);
}

// The walk starts at the block the chain head links to, which becomes formatBase whatever its
// type, and records styles until it meets another type, a number above 127 or a next link of 0.
TEST(StreamOpen, StyleTableWalk) {
    struct WalkCase {
        const char *name;
        std::vector<Blk> blocks;  // whole layout
        std::vector<std::pair<int, int>> recorded;  // style, index of its block
        int scanStart;  // index of formatScanStart's block
        int base;       // index of formatBase's block
    };
    std::vector<Blk> past127 = withStyles({});
    {
        // The chain runs three styles past 127, the last one recorded, so the walk has to stop
        // while format blocks still follow.
        std::vector<Blk> chain;
        for (uint16_t n = 2; n <= 130; ++n) chain.push_back(style(n));
        past127 = withStyles(chain);
    }
    std::vector<std::pair<int, int>> upTo127;
    // Block 0 is the document information and block 1 the chain head, so style n sits at index n.
    for (int n = 2; n <= 127; ++n) upTo127.push_back({n, n});
    // Format chain last in the file: its last block's next is 0.
    std::vector<Blk> lastInFile = {{.type = DOCINFO, .seq = 1, .data = docInfo()},
                                   {.type = CONTENT, .seq = 1, .data = contentIndex({2}, {{3, 3}})},
                                   {.type = FORMATS, .seq = 1}, style(2), style(3)};
    // In these cases formatScanStart is the last recorded block whose next link is not 0, or
    // formatBase if nothing was recorded. That is why the second case, whose style 3 ends the
    // file, expects the block of style 2. With two blocks numbered 5 the entry holds the later
    // one, at index 4.
    const std::vector<WalkCase> cases = {
        {"1, 2, 3, 4, then another type", withStyles({style(2), style(3), style(4)}), {{2, 2}, {3, 3}, {4, 4}}, 4, 2},
        {"1, 2, 3 with the last next 0", lastInFile, {{2, 3}, {3, 4}}, 3, 3},
        {"past 127", past127, upTo127, 127, 2},
        {"head only", withStyles({}), {}, 2, 2},
        {"the later of two equal numbers stands", withStyles({style(2), style(5), style(5), style(3)}),
         {{2, 2}, {5, 4}, {3, 5}}, 5, 2},
        {"128 first: nothing recorded", withStyles({style(128), style(2)}), {}, 2, 2},
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> at;
        testhost::Session s(place(header({}), c.blocks, &at));
        ASSERT_EQ(s.open(), 0);
        Proc *p = s.proc;
        ASSERT_EQ(p->formatBase, at[c.base]);
        std::vector<uint16_t> want(FORMAT_STYLE_TABLE, FORMAT_NOT_RECORDED);
        // An entry holds the distance from formatBase, not a file offset, so the first style's
        // entry is 0. All other entries, 0 and 1 included, must read as not recorded.
        for (auto [n, i] : c.recorded) want[n] = static_cast<uint16_t>(at[i] - p->formatBase);
        EXPECT_EQ(std::vector<uint16_t>(p->formatOffsets, p->formatOffsets + FORMAT_STYLE_TABLE), want);
        EXPECT_EQ(p->formatScanStart, at[c.scanStart]);
        for (uint8_t b : p->formatFar) EXPECT_EQ(b, 0);
    }
}

// A style block whose distance from formatBase does not fit an entry is marked far
// instead of being recorded with a wrong distance, and get_para still finds it.
TEST(StreamOpen, FarStylesAreMarkedAndStillFound) {
    constexpr uint32_t base = 100000;
    // A distance of 32 puts style 3 right behind style 2, which takes 20 header and 12 data bytes.
    // 0xFFFE is the largest distance that still gets an entry, and -50000 places style 3 before
    // formatBase.
    for (int64_t d : {int64_t{32}, int64_t{0xFFFE}, int64_t{0xFFFF}, int64_t{0x10000}, int64_t{200000}, int64_t{-50000}}) {
        SCOPED_TRACE(d);
        // The next links follow the order of this list and not the file offsets, so the walk
        // reaches style 3 before style 4 wherever style 3 is placed.
        std::vector<Blk> bs = {{.type = DOCINFO, .seq = 1, .data = docInfo()},
                               {.type = FORMATS, .seq = 1},
                               {.type = FORMATS, .seq = 2, .data = format({}), .at = base},
                               {.type = FORMATS, .seq = 3, .data = format({.alignCode = 1, .left = 77}),
                                .at = static_cast<uint32_t>(base + d)},
                               // Style 4 last, so that formatScanStart lies past style 3.
                               {.type = FORMATS, .seq = 4, .data = format({}), .at = base + 200},
                               {.type = CONTENT, .seq = 1, .data = contentIndex({2}, {{3, 3}})}};
        testhost::Session s(place(header({}), bs));
        ASSERT_EQ(s.open(), 0);
        Proc *p = s.proc;
        ASSERT_EQ(p->formatBase, base);
        EXPECT_EQ(p->formatOffsets[2], 0);
        // Distances from 0 to 0xFFFE fit an entry. 0x10000 cut to 16 bits would read as 0 and lead
        // to style 2, hence the far mark.
        bool far = d < 0 || d >= 0xFFFF;
        EXPECT_EQ(p->formatOffsets[3], far ? FORMAT_NOT_RECORDED : static_cast<uint16_t>(d));
        for (uint16_t n = 0; n < FORMAT_STYLE_TABLE; ++n) EXPECT_EQ(format_is_far(n, p), far && n == 3) << n;
        // formatScanStart is style 4's block, and the chain goes from there to the content index,
        // so a scan from that point could not find style 3; the far mark has to lead to it.
        p->paraStyle = 3;
        get_para(p);
        EXPECT_EQ(p->loadedStyle, 3);
        EXPECT_EQ(p->paraAlign, 3);
        // Left indent 77 and alignment 3 occur in style 3 alone, so they prove that its record was
        // loaded and not that of a neighbour or the defaults.
        EXPECT_EQ(p->leftIndent, 77);
    }
}
