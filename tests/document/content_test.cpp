// Text and token blocks: the index tables and reading tokens.
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fx;

namespace {

// A content chain whose index block holds, at every even offset o below 80, the
// word 2 + o / 2; blocks 2 to 41 follow, each holding its own number.
struct IndexFixture {
    // Declared before r because r's initializer writes the header offsets into it through
    // make(&at); in the reverse order, at would be written before it was constructed.
    std::vector<uint32_t> at;
    Reader r;

    static Bytes make(std::vector<uint32_t> *at) {
        Bytes idx;
        // Forty words go in, from 2 at offset 0 to 41 at offset 78, so every number in the index
        // belongs to a block that make() lays out.
        for (uint16_t o = 0; o < 80; o += 2) add16(idx, 2 + o / 2);
        std::vector<Blk> bs = {{.type = CONTENT, .seq = 1, .data = idx}};
        // The first data byte is the block's own number, so one decoded byte tells which block a
        // stream stands on.
        for (uint16_t n = 2; n <= 41; ++n) bs.push_back({.type = CONTENT, .seq = n, .data = {static_cast<uint8_t>(n), 0, 0, 0}});
        return place(Bytes(64, 0), bs, at);
    }
    IndexFixture() : r(make(&at)) {
        Proc *p = r.proc;
        // No open runs here, so the constructor sets by hand the type and scan start that the
        // block lookup needs, then puts infoStream on the index block.
        p->contentType = CONTENT;
        p->contentScanStart = at[0];
        EXPECT_EQ(r.find(at[0], CONTENT, 1, &p->infoStream), static_cast<int32_t>(at[0]));
    }
    // The header offset of block seq.
    int32_t header(uint16_t seq) const { return static_cast<int32_t>(at[seq - 1]); }
};

}  // namespace

// An entry takes 10 bytes and its first word is the block number, so the lookup reads at tablePos
// + index * 10. For {40, 2} that is offset 60, which holds 2 + 30 = 32; for {10, -1} it is offset
// 0, which holds 2.
TEST(NextTextBlock, ReadsTheEntryAtItsPosition) {
    struct Case {
        int16_t tablePos, index;
        uint16_t seq;  // block expected
    };
    for (Case c : std::vector<Case>{{40, 2, 32}, {0, 0, 2}, {10, -1, 2}, {0, 7, 37}, {20, 3, 27}}) {
        SCOPED_TRACE(testing::Message() << c.tablePos << " " << c.index);
        IndexFixture f;
        Proc *p = f.r.proc;
        p->textIndexPos = c.tablePos;
        p->textBlockIndex = c.index;
        EXPECT_EQ(next_text_block(p), f.header(c.seq));
        EXPECT_EQ(xbdgetc(&p->textStream, p), c.seq);
    }
}

// A table position past the index block's data names no block, wherever the
// stream stood (a restored position must find the same blocks as the first reading).
TEST(NextTextBlock, PositionPastTheIndexData) {
    IndexFixture f;
    Proc *p = f.r.proc;
    // Offset 20 holds the valid block number 12. A lookup that went on reading from here after a
    // refused seek would find block 12 instead of returning -1.
    ASSERT_EQ(xbdseek(20, 0, &p->infoStream, p), 0);
    p->textIndexPos = 1000;
    p->textBlockIndex = 0;
    EXPECT_EQ(next_text_block(p), -1);
    // Entry 1 lies at -20 + 10 = -10, before the data. The token lookup must also replace the 5
    // set below with 0, so that no tokens are read on an old count.
    p->tokenIndexPos = -20;
    p->tokenBlockIndex = 1;
    p->tokensLeft = 5;
    EXPECT_EQ(next_token_block(p), -1);
    EXPECT_EQ(p->tokensLeft, 0);
}

TEST(NextTextBlock, MissingBlockLeavesTheStreamOnItsBlock) {
    Bytes idx(20, 0);
    put16(idx, 10, 2);
    put16(idx, 12, 9);
    std::vector<uint32_t> at;
    Reader r(place(Bytes(64, 0),
                   {{.type = CONTENT, .seq = 1, .data = idx}, {.type = CONTENT, .seq = 2, .data = {'a', 'b'}},
                    {.type = CONTENT, .seq = 5, .data = {'c'}}},
                   &at));
    Proc *p = r.proc;
    p->contentType = CONTENT;
    p->contentScanStart = at[0];
    ASSERT_EQ(r.find(at[0], CONTENT, 1, &p->infoStream), static_cast<int32_t>(at[0]));
    p->textIndexPos = 10;
    p->textBlockIndex = 0;
    ASSERT_EQ(next_text_block(p), static_cast<int32_t>(at[1]));
    EXPECT_EQ(xbdgetc(&p->textStream, p), 'a');
    p->textBlockIndex = 1;
    EXPECT_EQ(next_text_block(p), -1);
    // The first read took 'a', so 'b' shows that the failed lookup kept both the block and the
    // position inside it.
    EXPECT_EQ(xbdgetc(&p->textStream, p), 'b');
}

TEST(NextTokenBlock, SetsTheCountEvenWhenTheBlockIsMissing) {
    // With no text entries the token table follows the five header words directly, at offset 10.
    // Its second entry names block 9, which the file does not have.
    Bytes idx = contentIndex({}, {{2, 3}, {9, 17}, {3, -4}});
    std::vector<uint32_t> at;
    Reader r(place(Bytes(64, 0),
                   {{.type = CONTENT, .seq = 1, .data = idx}, {.type = CONTENT, .seq = 2, .data = tokens({{5, 1, 2}})},
                    {.type = CONTENT, .seq = 3, .data = tokens({{6, 1, 2}})}},
                   &at));
    Proc *p = r.proc;
    p->contentType = CONTENT;
    p->contentScanStart = at[0];
    ASSERT_EQ(r.find(at[0], CONTENT, 1, &p->infoStream), static_cast<int32_t>(at[0]));
    p->tokenIndexPos = 10;
    p->tokenBlockIndex = 0;
    ASSERT_EQ(next_token_block(p), static_cast<int32_t>(at[1]));
    EXPECT_EQ(p->tokensLeft, 3);
    p->tokenBlockIndex = 1;
    EXPECT_EQ(next_token_block(p), -1);
    // The count comes from the index entry and is stored although block 9 is not found, so the
    // return value has to be checked before tokensLeft is used.
    EXPECT_EQ(p->tokensLeft, 17);
    EXPECT_EQ(xbdgetc(&p->tokenStream, p), 5);  // still on block 2
    p->tokenBlockIndex = 2;
    ASSERT_EQ(next_token_block(p), static_cast<int32_t>(at[2]));
    EXPECT_EQ(p->tokensLeft, -4);
    get_token(p);
    EXPECT_EQ(p->token.tokCode, TOKEN_BLOCK_USED_UP);  // a negative count reads nothing
}

// A stored token is four bytes: code, byte, then the value with its low byte first. The calls go
// on past the end in some cases to show that the end marker repeats and that the last byte and
// value stay in place.
TEST(GetToken, ReadsTokensUntilTheCountOrTheDataEnds) {
    struct Want {
        uint16_t code;
        uint8_t byte;
        uint16_t value;
    };
    struct Case {
        const char *name;
        Bytes data;
        int16_t count;
        std::vector<Want> want;  // one per call
    };
    // In the cut token the value's low byte 09 is present and the missing high byte reads as -1,
    // which gives 0xFF09; the token is still delivered under its own code 7.
    const std::vector<Case> cases = {
        {"stored bytes 05 03 34 12", {0x05, 0x03, 0x34, 0x12}, 1, {{5, 3, 0x1234}, {TOKEN_BLOCK_USED_UP, 3, 0x1234}}},
        {"count 3: the fourth call marks the block used up",
         tokens({{1, 2, 3}, {0xEE, 0xFF, 0xFFFF}, {0x41, 12, 3}}), 3,
         {{1, 2, 3}, {0xEE, 0xFF, 0xFFFF}, {0x41, 12, 3}, {TOKEN_BLOCK_USED_UP, 12, 3}, {TOKEN_BLOCK_USED_UP, 12, 3}}},
        {"two tokens stored, three counted", tokens({{1, 2, 3}, {4, 5, 6}}), 3,
         {{1, 2, 3}, {4, 5, 6}, {TOKEN_DATA_ENDED, 0xFF, 0xFFFF}, {TOKEN_BLOCK_USED_UP, 0xFF, 0xFFFF}}},
        {"data cut inside a token's value", {7, 8, 9}, 1, {{7, 8, 0xFF09}}},
        {"count 0", tokens({{1, 2, 3}}), 0, {{TOKEN_BLOCK_USED_UP, 0x5A, 0x5A5A}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(place(Bytes(30, 0), {{.type = CONTENT, .seq = 3, .data = c.data}}));
        Proc *p = r.proc;
        ASSERT_EQ(r.find(30, CONTENT, 3, &p->tokenStream), 30);
        p->tokensLeft = c.count;
        // The 0x5A pattern shows which fields a call leaves alone: with count 0 the code changes
        // while byte and value keep the pattern.
        p->token = {0x5A5A, 0x5A, 0x5A5A};
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i);
            // The return value is 0 even when the tokens have run out, so a caller learns of the
            // end from tokCode.
            EXPECT_EQ(get_token(p), 0);
            EXPECT_EQ(p->token.tokCode, c.want[i].code);
            EXPECT_EQ(p->token.tokByte, c.want[i].byte);
            EXPECT_EQ(p->token.tokValue, c.want[i].value);
            // The count drops by one per call and stops at 0: from 3 it goes 2, 1, 0, 0, 0.
            EXPECT_EQ(p->tokensLeft, std::max<int>(0, c.count - static_cast<int>(i) - 1));
        }
    }
}
