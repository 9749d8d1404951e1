// Damaged documents: every prefix of a multi-block document, every byte
// flipped in turn, and each kind of damage the writer makes. Each one is
// refused by the entry that meets the damage, or read to a clean end, and
// either way the filter says why: a reading that went on past what it could
// not read reports that as its reason.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

using robust::Bytes;
using robust::Outcome;
using robust::readThrough;
using robust::smallDoc;

std::string describe(const VwReason &r) {
    return std::string(VwStageName(r.stage)) + ": " + VwReasonText(r.code) + " at " + std::to_string(r.offset);
}

// A document cut anywhere short of its end is refused or read in part, because
// the file is cut; the whole document reads with no reason.
TEST(Damage, EveryPrefixSaysTheFileIsCut) {
    const Bytes &doc = smallDoc();
    for (size_t n = 0; n <= doc.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        Outcome o = readThrough(Bytes(doc.begin(), doc.begin() + static_cast<long>(n)));
        if (o.section == 0) {
            EXPECT_TRUE(o.ended);
        }
        if (n == doc.size()) {
            EXPECT_TRUE(o.ended);
            EXPECT_EQ(o.reason.code, VW_REASON_NONE) << describe(o.reason);
        } else {
            // Where a link leads past the cut the link is named; anywhere else the cut.
            EXPECT_TRUE(o.reason.code == VW_REASON_FILE_ENDS || o.reason.code == VW_REASON_LINK_PAST_END)
                << describe(o.reason);
            // Named where bytes were wanted: at the cut or beyond it.
            EXPECT_GE(o.reason.offset, static_cast<int64_t>(n)) << describe(o.reason);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// Two masks: the lowest bit (a count or link one off) and a high bit (a field
// turned negative or far away; the counts it makes stay in the megabytes).
// readThrough checks that a refusal comes with a reason of the refusing entry.
TEST(Damage, EveryByteFlippedReadsToACleanEndOrIsRefusedWithAReason) {
    const Bytes &doc = smallDoc();
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x10}}) {
        for (size_t i = 0; i < doc.size(); ++i) {
            SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(mask));
            Bytes d = doc;
            d[i] ^= mask;
            testhost::Session s(d);
            s.rec.recordChars = false;  // a flipped length may ask for a megabyte of text
            Outcome o = readThrough(s);
            if (o.section == 0) {
                EXPECT_TRUE(o.ended);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Where a reading of one damaged document stops, and why.
enum class Ends {
    OpenRefuses,     // VwStreamOpen -1
    SectionRefuses,  // VwStreamSection -1
    ReadInPart,      // read to a type-2 break, with a reason
};

struct DamageCase {
    const char *what;
    jwwriter::Damage damage;
    Ends ends;
    uint16_t code;
    int64_t offset;  // -2: any
};

// The layout of fuzzdocs::sample(2): 0 document information, 1 font table,
// 2 format chain head, 3 and 4 styles 2 and 3, 5 content index, then text
// (6, 8, 10, 12) and token (7, 9, 11, 13) blocks; headers at these offsets.
constexpr uint32_t kBlocks = 14;
constexpr int64_t kBlockAreaStart = 305;

TEST(Damage, EachKindOfDamageGivesItsOwnReason) {
    using jwwriter::DamageKind;
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    jwwriter::Placement where;
    const uint32_t size = static_cast<uint32_t>(jwwriter::encode(layout, &where).size());
    ASSERT_EQ(layout.blocks.size(), kBlocks);
    ASSERT_EQ(where.headerOffsets[0], kBlockAreaStart);
    auto at = [&](uint32_t block) { return int64_t{where.headerOffsets[block]}; };
    const DamageCase cases[] = {
        {"a link into the middle of a block", {DamageKind::LinkElsewhere, 0, 0, size / 3}, Ends::OpenRefuses,
         VW_REASON_NO_BLOCK_HEADER, size / 3},
        {"a link past the end", {DamageKind::LinkElsewhere, 0, 0, 0x7FFFFFF0u}, Ends::OpenRefuses,
         VW_REASON_LINK_PAST_END, 0x7FFFFFF0},
        {"the first block links to itself", {DamageKind::LinkCycle, 0, 0, 0}, Ends::OpenRefuses,
         VW_REASON_CHAIN_LOOPS, kBlockAreaStart},
        {"no document-information block", {DamageKind::MissingBlock, 0, 0, 0}, Ends::OpenRefuses,
         VW_REASON_NO_DOCINFO, -1},
        {"the first header's magic is wrong", {DamageKind::WrongMagic, 0, 0, 0}, Ends::OpenRefuses,
         VW_REASON_NO_BLOCK_HEADER, kBlockAreaStart},
        {"no font table", {DamageKind::MissingBlock, 1, 0, 0}, Ends::ReadInPart, VW_REASON_NO_FONT_TABLE, -1},
        {"no format chain head", {DamageKind::MissingBlock, 2, 0, 0}, Ends::OpenRefuses,
         VW_REASON_NO_FORMAT_CHAIN, -1},
        {"a style links to itself", {DamageKind::LinkCycle, 3, 3, 0}, Ends::OpenRefuses,
         VW_REASON_FORMAT_CHAIN_LOOPS, at(3)},
        {"a style's magic is wrong", {DamageKind::WrongMagic, 3, 0, 0}, Ends::OpenRefuses,
         VW_REASON_NO_BLOCK_HEADER, at(3)},
        {"a style is missing", {DamageKind::MissingBlock, 3, 0, 0}, Ends::ReadInPart, VW_REASON_NO_STYLE, -1},
        {"no content index", {DamageKind::MissingBlock, 5, 0, 0}, Ends::SectionRefuses,
         VW_REASON_NO_CONTENT_INDEX, -1},
        {"the content index links to itself", {DamageKind::LinkCycle, 5, 5, 0}, Ends::SectionRefuses,
         VW_REASON_TEXT_CHAIN_LOOPS, at(5)},
        {"no first text block", {DamageKind::MissingBlock, 6, 0, 0}, Ends::SectionRefuses,
         VW_REASON_MISSING_TEXT_BLOCK, -1},
        {"no first token block", {DamageKind::MissingBlock, 7, 0, 0}, Ends::SectionRefuses,
         VW_REASON_MISSING_TOKEN_BLOCK, -1},
        {"the first token block's magic is wrong", {DamageKind::WrongMagic, 7, 0, 0}, Ends::SectionRefuses,
         VW_REASON_NO_BLOCK_HEADER, at(7)},
        {"the index names no block for its first text entry", {DamageKind::IndexMissingBlock, 0, 0, 0},
         Ends::SectionRefuses, VW_REASON_MISSING_TEXT_BLOCK, -1},
        {"a later text block is missing", {DamageKind::MissingBlock, 8, 0, 0}, Ends::ReadInPart,
         VW_REASON_MISSING_TEXT_BLOCK, -1},
        {"the index names no block for a later text entry", {DamageKind::IndexMissingBlock, 1, 0, 0},
         Ends::ReadInPart, VW_REASON_MISSING_TEXT_BLOCK, -1},
        {"a token block links to itself", {DamageKind::LinkCycle, 7, 7, 0}, Ends::ReadInPart,
         VW_REASON_TOKEN_CHAIN_LOOPS, at(7)},
        {"a text block links to itself", {DamageKind::LinkCycle, 11, 11, 0}, Ends::ReadInPart,
         VW_REASON_TEXT_CHAIN_LOOPS, at(11)},
        {"a later link past the end", {DamageKind::LinkElsewhere, 8, 0, 0x7FFFFFF0u}, Ends::ReadInPart,
         VW_REASON_LINK_PAST_END, 0x7FFFFFF0},
        {"a later header's magic is wrong", {DamageKind::WrongMagic, 9, 0, 0}, Ends::ReadInPart,
         VW_REASON_NO_BLOCK_HEADER, at(9)},
        {"a token count too large", {DamageKind::TokenCountTooLarge, 0, 0, 100}, Ends::ReadInPart,
         VW_REASON_TOKENS_SHORT, at(7) + BLOCK_HEADER_SIZE},
        {"cut in the header", {DamageKind::Truncate, 0, 0, 5}, Ends::OpenRefuses, VW_REASON_FILE_ENDS, 5},
        {"cut in the last block", {DamageKind::Truncate, 0, 0, size - 10}, Ends::ReadInPart,
         VW_REASON_FILE_ENDS, size - 10},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = readThrough(jwwriter::encodeDamaged(layout, c.damage));
        switch (c.ends) {
        case Ends::OpenRefuses: EXPECT_EQ(o.open, -1); break;
        case Ends::SectionRefuses:
            EXPECT_EQ(o.open, 0);
            EXPECT_EQ(o.section, -1);
            break;
        case Ends::ReadInPart:
            EXPECT_EQ(o.section, 0);
            EXPECT_TRUE(o.ended);
            break;
        }
        EXPECT_EQ(o.reason.code, c.code) << describe(o.reason);
        EXPECT_EQ(o.reason.offset, c.offset) << describe(o.reason);
    }
}

// A chain that loops is reported at the header where it comes back on itself, however
// long the loop and wherever the search notices it: links from later blocks back to
// the first text block all close on its header.
TEST(Damage, ALoopIsReportedWhereTheChainComesBackOnItself) {
    using jwwriter::DamageKind;
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    jwwriter::Placement where;
    jwwriter::encode(layout, &where);
    auto at = [&](uint32_t block) { return int64_t{where.headerOffsets[block]}; };
    struct Loop {
        uint32_t from, to;
        Ends ends;
        uint16_t code;   // 0: either content chain's loop
        int64_t offset;
    };
    const Loop loops[] = {
        {7, 6, Ends::ReadInPart, 0, at(6)},
        {9, 6, Ends::ReadInPart, 0, at(6)},
        {11, 6, Ends::ReadInPart, 0, at(6)},
        {12, 6, Ends::ReadInPart, 0, at(6)},
        {12, 8, Ends::ReadInPart, 0, at(8)},
        {4, 3, Ends::OpenRefuses, VW_REASON_FORMAT_CHAIN_LOOPS, at(3)},
        {1, 0, Ends::OpenRefuses, VW_REASON_CHAIN_LOOPS, kBlockAreaStart},
    };
    for (const Loop &l : loops) {
        SCOPED_TRACE("block " + std::to_string(l.from) + " links to block " + std::to_string(l.to));
        Outcome o = readThrough(jwwriter::encodeDamaged(layout, {DamageKind::LinkCycle, l.from, l.to, 0}));
        switch (l.ends) {
        case Ends::OpenRefuses: EXPECT_EQ(o.open, -1); break;
        case Ends::SectionRefuses: EXPECT_EQ(o.section, -1); break;
        case Ends::ReadInPart: EXPECT_TRUE(o.ended); break;
        }
        if (l.code) {
            EXPECT_EQ(o.reason.code, l.code) << describe(o.reason);
        } else {
            EXPECT_TRUE(o.reason.code == VW_REASON_TEXT_CHAIN_LOOPS || o.reason.code == VW_REASON_TOKEN_CHAIN_LOOPS)
                << describe(o.reason);
        }
        EXPECT_EQ(o.reason.offset, l.offset) << describe(o.reason);
    }
}

// Damage on every block, as each kind allows: a refusal always says why (readThrough
// checks it), and a reading that ends says why whenever the damage reached it.
TEST(Damage, EachKindOnEveryBlockReadsToACleanEndOrIsRefused) {
    using jwwriter::DamageKind;
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    const uint32_t blocks = static_cast<uint32_t>(layout.blocks.size());
    const uint32_t size = static_cast<uint32_t>(jwwriter::encode(layout).size());
    for (uint32_t b = 0; b < blocks; ++b) {
        const jwwriter::Damage cases[] = {
            {DamageKind::LinkElsewhere, b, 0, size / 3},
            {DamageKind::LinkElsewhere, b, 0, 0x7FFFFFF0u},
            {DamageKind::LinkCycle, b, 0, 0},
            {DamageKind::LinkCycle, b, b, 0},
            {DamageKind::MissingBlock, b, 0, 0},
            {DamageKind::WrongMagic, b, 0, 0},
            {DamageKind::IndexMissingBlock, b, 0, 0},
            {DamageKind::TokenCountTooLarge, b, 0, 100},
        };
        for (const jwwriter::Damage &d : cases) {
            Bytes bytes;
            try {
                bytes = jwwriter::encodeDamaged(layout, d);
            } catch (const jwwriter::Error &) {
                continue;  // this damage does not apply to this block
            }
            SCOPED_TRACE("damage " + std::to_string(static_cast<int>(d.kind)) + " at block " + std::to_string(b));
            Outcome o = readThrough(bytes);
            if (o.section == 0) {
                EXPECT_TRUE(o.ended);
            }
            // Only the last block's own link is never followed: damage there is harmless.
            bool harmless = b == blocks - 1 && (d.kind == DamageKind::LinkElsewhere || d.kind == DamageKind::LinkCycle);
            if (!harmless) {
                EXPECT_NE(o.reason.code, VW_REASON_NONE);
            }
        }
    }
}

// A content index or token stream whose values name nothing readable.
TEST(Damage, ContentIndexValuesThatNameNothingSayWhy) {
    struct Case {
        const char *what;
        uint32_t block;    // the block whose decoded data is changed
        size_t at;         // where in it
        uint16_t value;    // the 16-bit value written there
        uint16_t code;
    };
    const Case cases[] = {
        {"no text blocks counted", 5, INDEX_TEXT_COUNT_AT, 0, VW_REASON_NO_TEXT_BLOCKS},
        {"no token blocks counted", 5, INDEX_TOKEN_COUNT_AT, 0, VW_REASON_NO_TOKEN_BLOCKS},
        {"a text index table beyond the data", 5, INDEX_TEXT_POS_AT, 0x7000, VW_REASON_INDEX_OUTSIDE},
        {"a token index table beyond the data", 5, INDEX_TOKEN_POS_AT, 0x7000, VW_REASON_INDEX_OUTSIDE},
        {"a first token that is no run", 7, 0, TOKEN_CODE_NOTHING_5, VW_REASON_BAD_OPENING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
        ASSERT_EQ(layout.blocks.size(), kBlocks);
        std::vector<uint8_t> &data = layout.blocks[c.block].data;
        data[c.at] = static_cast<uint8_t>(c.value & 0xFF);
        data[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
        Outcome o = readThrough(jwwriter::encode(layout));
        EXPECT_EQ(o.open, 0);
        EXPECT_EQ(o.section, -1);
        EXPECT_EQ(o.reason.code, c.code) << describe(o.reason);
    }
}

// Files that are no document, and headers and hosts that fail before any block.
TEST(Damage, HostileFilesAndFailingHostsSayWhy) {
    const Bytes &doc = smallDoc();
    Bytes text(500, 'a');
    Bytes badZero = doc;
    badZero[10] = 1;
    Bytes badVersion = doc;
    badVersion[HDR_VERSION] = 9;

    jwwriter::Layout ext = jwwriter::build(fuzzdocs::sample(2));
    ext.extension = true;
    jwwriter::Placement where;
    Bytes withExt = jwwriter::encode(ext, &where);
    // Only the header: its extension area is followed by no block.
    Bytes headerOnly(withExt.begin(), withExt.begin() + where.headerOffsets[0]);
    // An extension length that reaches back before the file's start.
    Bytes backwards = withExt;
    const size_t extLengthAt = HDR_FONT_FIELDS_V1 + HDR_FONT_FIELDS_SIZE + HDR_EXT_V2_FIXED;
    backwards[extLengthAt] = 0x00;
    backwards[extLengthAt + 1] = 0x80;

    struct Case {
        const char *what;
        const Bytes *bytes;
        int64_t failReadAt;   // the host's read fails there (-1: never)
        int failSeekAfter;    // the host's seeks fail after this many (-1: never)
        int32_t open, section;
        uint16_t code;
        int64_t offset;
        bool failOnce = false;  // the failing read fails only the first time
    };
    const Case cases[] = {
        {"a text file", &text, -1, -1, -1, -2, VW_REASON_BAD_VERSION, HDR_VERSION},
        {"header bytes 9 to 11 not zero", &badZero, -1, -1, -1, -2, VW_REASON_NOT_A_DOCUMENT, 10},
        {"version 9", &badVersion, -1, -1, -1, -2, VW_REASON_BAD_VERSION, HDR_VERSION},
        {"an extension area and then nothing", &headerOnly, -1, -1, -1, -2, VW_REASON_NO_BLOCK_AREA, -2},
        {"an extension length before the start", &backwards, -1, -1, -1, -2, VW_REASON_BAD_EXTENSION, -2},
        {"the host's first read fails", &doc, 0, -1, -1, -2, VW_REASON_READ_FAILED, 0},
        // The retried read delivers the file from offset 0 again: no header byte is judged.
        {"the host's first read fails once", &doc, 0, -1, -1, -2, VW_REASON_READ_FAILED, 0, true},
        // The reads go on from where the file stands; the section's first refill elsewhere fails.
        {"every seek of the host fails", &doc, -1, 0, 0, -1, VW_REASON_SEEK_FAILED, -2},
        // The section's read of bytes 305 on reaches the failing byte.
        {"the host's read fails in the content", &doc, 700, -1, 0, -1, VW_REASON_READ_FAILED, 305},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::Session s(*c.bytes);
        s.file.failReadAt = c.failReadAt;
        s.file.failReadOnce = c.failOnce;
        s.file.failSeekAfter = c.failSeekAfter;
        Outcome o = readThrough(s);
        EXPECT_EQ(o.open, c.open);
        EXPECT_EQ(o.section, c.section);
        EXPECT_EQ(o.reason.code, c.code) << describe(o.reason);
        if (c.offset != -2) {
            EXPECT_EQ(o.reason.offset, c.offset) << describe(o.reason);
        }
    }
}

}  // namespace
