// Reading block headers and finding blocks along the chain.
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fx;

namespace {

constexpr uint32_t T = 0x0A0B0C0D;  // the chain searched in most cases

// The index in found follows the order of the list, not the order of the links or of the offsets
// in the file.
struct ChainCase {
    const char *name;
    std::vector<Blk> blocks;  // placed from offset 100
    uint16_t wanted;
    int found;            // index of the block found, or -1
    uint32_t start = 100;  // where the search starts
};

// The filler puts the first block at offset 100, which is the default start of the search.
Bytes head100() { return Bytes(100, 0xCC); }

}  // namespace

TEST(GotoBlockHdr, FindsOrRefusesAlongTheChain) {
    // The rows cover two stages: passing blocks of other types until the wanted type appears, then
    // following rising numbers within that type. A number above the wanted one, another type, a
    // bad link or a wrong magic in the second stage gives -1, even if a matching block lies
    // further on.
    const std::vector<ChainCase> cases = {
        {"wanted block at the start", {{.type = T, .seq = 1}, {.type = T, .seq = 2}}, 1, 0},
        {"passes 1 and 2 to reach 4", {{.type = T, .seq = 1}, {.type = T, .seq = 2}, {.type = T, .seq = 4}}, 4, 2},
        {"3 missing: fails at 4", {{.type = T, .seq = 1}, {.type = T, .seq = 2}, {.type = T, .seq = 4}}, 3, -1},
        {"type scan passes other types",
         {{.type = OTHER, .seq = 1}, {.type = OTHER, .seq = 2}, {.type = T, .seq = 1}, {.type = T, .seq = 2}}, 2, 3},
        {"other type after 2: 2 is found",
         {{.type = T, .seq = 1}, {.type = T, .seq = 2}, {.type = OTHER, .seq = 1}, {.type = T, .seq = 3}}, 2, 1},
        {"other type after 2: 3 is not",
         {{.type = T, .seq = 1}, {.type = T, .seq = 2}, {.type = OTHER, .seq = 1}, {.type = T, .seq = 3}}, 3, -1},
        {"starts above the wanted number", {{.type = T, .seq = 5}, {.type = T, .seq = 6}}, 2, -1},
        {"sequence ends before the number", {{.type = T, .seq = 1}, {.type = T, .seq = 2}}, 3, -1},
        {"sequence ends before the type", {{.type = OTHER, .seq = 1}, {.type = OTHER, .seq = 2}}, 1, -1},
        {"negative next ends the type scan",
         {{.type = OTHER, .seq = 1, .next = int32_t(0x80000000u | 140u)}, {.type = T, .seq = 1}}, 1, -1},
        {"negative next ends the sequence scan",
         {{.type = T, .seq = 1, .next = -20}, {.type = T, .seq = 2}}, 2, -1},
        {"link into other data", {{.type = T, .seq = 1, .next = 3}, {.type = T, .seq = 2}}, 2, -1},
        {"link past the end of the file", {{.type = T, .seq = 1, .next = 1 << 20}}, 2, -1},
        {"wrong magic on the way", {{.type = T, .seq = 1}, {.type = T, .seq = 2, .magic = 0x0DF0FE5B}}, 2, -1},
        {"wrong magic at the start", {{.type = T, .seq = 1, .magic = 0}}, 1, -1},
        {"unsigned numbers: 0x8001 is above 2", {{.type = T, .seq = 0x8001}}, 2, -1},
        {"unsigned numbers: 0xFFFF is found", {{.type = T, .seq = 0x8001}, {.type = T, .seq = 0xFFFF}}, 0xFFFF, 1},
        // Backward links that do not cycle: file order 3, 2, 1, link order 1, 2, 3.
        {"backward links still read",
         {{.type = T, .seq = 3, .next = 0, .at = 100}, {.type = T, .seq = 2, .next = 100, .at = 200},
          {.type = T, .seq = 1, .next = 200, .at = 300}},
         3, 0, 300},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Blk> bs = c.blocks;
        // Each block's data begins with its index plus one, so the bytes read later tell which
        // block was opened.
        for (size_t i = 0; i < bs.size(); ++i) bs[i].data = {static_cast<uint8_t>(i + 1), 0xEE, 0x42};
        std::vector<uint32_t> at;
        // The blocks' real offsets come back in at, since a row may place its blocks itself, as
        // the one with backward links does.
        Reader r(place(head100(), bs, &at));
        int32_t got = r.find(c.start, T, c.wanted, &r.proc->textStream);
        if (c.found < 0) {
            EXPECT_EQ(got, -1);
        } else {
            EXPECT_EQ(got, static_cast<int32_t>(at[c.found]));
            // The right offset alone would not show that the stream was set to that block. For
            // found 2 the drained bytes must be 3, 0xEE, 0x42.
            EXPECT_EQ(r.drain(&r.proc->textStream), (Bytes{static_cast<uint8_t>(c.found + 1), 0xEE, 0x42}));
        }
    }
}

TEST(GotoBlockHdr, OpensTheStreamOnTheFoundBlock) {
    std::vector<uint32_t> at;
    // The lengths 7 and 300 differ so that values left over from the first block would be noticed.
    Reader r(place(head100(), {{.type = T, .seq = 1, .data = Bytes(7, 1)}, {.type = T, .seq = 2, .data = Bytes(300, 0xEE)}}, &at));
    RleStream *s = &r.proc->tokenStream;
    // A marker value, to show that opening a block does not write this field.
    r.proc->tokenSave.savedPos = 0x1234;
    ASSERT_EQ(r.find(100, T, 2, s), static_cast<int32_t>(at[1]));
    uint32_t data = at[1] + BLOCK_HEADER_SIZE;
    EXPECT_EQ(s->filePos, data);
    // All 300 bytes are still to come and the buffer counters are zero: finding the block reads
    // none of its data into the buffer.
    EXPECT_EQ(s->dataLeft, 300);
    EXPECT_EQ(s->runCount, 0);
    EXPECT_EQ(s->bufPos, 0);
    EXPECT_EQ(s->bufCount, 0);
    EXPECT_EQ(s->bufLeft, 0);
    const RleSave &v = r.proc->tokenSave;
    EXPECT_EQ(v.dataStart, data);
    EXPECT_EQ(v.dataLength, 300u);
    // The fill fields describe the state before the next buffer fill, so right after opening they
    // equal the stream's own position and remaining length.
    EXPECT_EQ(v.fillFilePos, data);
    EXPECT_EQ(v.fillDataLeft, 300);
    EXPECT_EQ(v.fillRunCount, 0);
    EXPECT_EQ(v.savedPos, 0x1234u);  // left as it was
    EXPECT_EQ(r.drain(s), Bytes(300, 0xEE));
}

// The second block is given three bytes but has hasData false. The search must still return its
// offset, while the stream has start and length 0 and its first read gives -1.
TEST(GotoBlockHdr, BlockWithoutDataIsFoundAndReadsNothing) {
    std::vector<uint32_t> at;
    Reader r(place(head100(), {{.type = T, .seq = 1}, {.type = T, .seq = 2, .data = {1, 2, 3}, .hasData = false}}, &at));
    RleStream *s = &r.proc->infoStream;
    ASSERT_EQ(r.find(100, T, 2, s), static_cast<int32_t>(at[1]));
    EXPECT_EQ(r.proc->infoSave.dataStart, 0u);
    EXPECT_EQ(r.proc->infoSave.dataLength, 0u);
    EXPECT_EQ(xbdgetc(s, r.proc), -1);
}

// The search for 2 meets 1 and then 3, so it fails after having visited both headers. The next
// byte must be 8, the second of block 1; a 9 would mean the stream was rewound, and a 7 that block
// 3 was opened.
TEST(GotoBlockHdr, FailedSearchLeavesTheStreamAlone) {
    Reader r(place(head100(), {{.type = T, .seq = 1, .data = {9, 8}}, {.type = T, .seq = 3, .data = {7}}}));
    RleStream *s = &r.proc->textStream;
    ASSERT_EQ(r.find(100, T, 1, s), 100);
    EXPECT_EQ(xbdgetc(s, r.proc), 9);
    EXPECT_EQ(r.find(100, T, 2, s), -1);
    EXPECT_EQ(xbdgetc(s, r.proc), 8);
    // The block at 100 has a 20-byte header, so its data starts at 120.
    EXPECT_EQ(r.proc->textSave.dataStart, 120u);
}

// Links that go round without reaching the wanted block end the search.
TEST(GotoBlockHdr, LinkCyclesEndTheSearch) {
    // The type varies here because a cycle can trap either stage: the scan for the type or the
    // walk through the numbers.
    struct CycleCase {
        const char *name;
        std::vector<Blk> blocks;
        uint32_t type;
        uint16_t wanted;
    };
    // In the last two rows the start block is not itself part of the cycle, so a guard that
    // compared links with the start alone would never stop. In the third, the numbers run 1, 2, 3,
    // 2, 3 and never reach 9.
    const std::vector<CycleCase> cases = {
        {"a block linking to itself", {{.type = OTHER, .seq = 1, .next = 100, .at = 100}}, T, 1},
        {"two blocks of another type",
         {{.type = OTHER, .seq = 1, .next = 200, .at = 100}, {.type = OTHER, .seq = 2, .next = 100, .at = 200}}, T, 1},
        {"a cycle inside the wanted chain",
         {{.type = T, .seq = 1, .next = 200, .at = 100}, {.type = T, .seq = 2, .next = 300, .at = 200},
          {.type = T, .seq = 3, .next = 200, .at = 300}},
         T, 9},
        {"a cycle that the start leads into",
         {{.type = OTHER, .seq = 1, .at = 100}, {.type = OTHER, .seq = 1, .at = 200}, {.type = OTHER, .seq = 1, .at = 300},
          {.type = OTHER, .seq = 1, .at = 400}, {.type = OTHER, .seq = 1, .next = 200, .at = 500}},
         T, 1},
    };
    for (const CycleCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(place(head100(), c.blocks));
        // There is no expected value in the rows because each must fail; without a working guard
        // the call would not return.
        EXPECT_EQ(r.find(100, c.type, c.wanted, &r.proc->textStream), -1);
    }
}

// A long cycle of equal-numbered blocks of the wanted type, found by the guard.
TEST(GotoBlockHdr, LongCycleEndsTheSearch) {
    std::vector<Blk> bs;
    // Number 1 stays below the wanted 2, so the numbering can never end this search.
    for (int i = 0; i < 1000; ++i) bs.push_back({.type = T, .seq = 1});
    std::vector<uint32_t> at;
    Bytes f = place(head100(), bs, &at);
    // The link sits 4 bytes into the header, after the magic. Pointing the last block at index 10
    // leaves ten blocks leading in and a cycle of 990.
    put32(f, at.back() + 4, at[10]);
    Reader r(std::move(f));
    EXPECT_EQ(r.find(100, T, 2, &r.proc->textStream), -1);
}

// The result is 1 when the magic matches and -1 when it does not, but the fields are filled in
// both cases.
TEST(GetBlockHdr, ReadsAllSixFieldsWhateverTheMagic) {
    struct HdrCase {
        Bytes bytes;
        int32_t result;
        BlockHeader want;
    };
    // Fields are little-endian in the order magic, link, type, flags, number, length, so 10 20 30
    // 40 reads as 0x40302010. In the third row one byte of the link exists, giving 0xFFFFFF01, and
    // the result is still 1 because the magic is whole.
    const std::vector<HdrCase> cases = {
        {{0x5A, 0xFE, 0xF0, 0x0D, 0x10, 0x20, 0x30, 0x40, 0x04, 0x01, 0, 0, 0x00, 0x80, 0x02, 0x00, 0x3E, 0, 0, 0},
         1,
         {BLOCK_MAGIC, 0x40302010, 0x104, 0x8000, 2, 0x3E}},
        {{0x5A, 0xFE, 0xF0, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         -1,
         {0x0EF0FE5A, -1, 0x04030201, 0x0605, 0x0807, 0x0C0B0A09}},
        // Cut short: missing bytes read as all ones.
        {{0x5A, 0xFE, 0xF0, 0x0D, 0x01}, 1, {BLOCK_MAGIC, int32_t(0xFFFFFF01u), 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF}},
        {{}, -1, {0xFFFFFFFF, -1, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF}},
    };
    for (const HdrCase &c : cases) {
        Reader r(c.bytes);
        // Filled beforehand with values that differ from the expected ones, so a field that is not
        // written shows up.
        r.proc->blockHdr = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(get_block_hdr(r.proc), c.result);
        const BlockHeader &h = r.proc->blockHdr;
        EXPECT_EQ(h.magic, c.want.magic);
        EXPECT_EQ(h.next, c.want.next);
        EXPECT_EQ(h.blockType, c.want.blockType);
        EXPECT_EQ(h.flags, c.want.flags);
        EXPECT_EQ(h.blockSeq, c.want.blockSeq);
        EXPECT_EQ(h.dataLength, c.want.dataLength);
    }
}
