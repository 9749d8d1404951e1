// Reading across text and token blocks: the block layout never shows in the
// output, and blocks that cannot be found end the document where they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

namespace {

// Reads the session's document to the end with answers from answer; every line after the section.
std::vector<std::string> readLines(testhost::Session &s, std::function<int32_t(uint16_t, size_t)> answer) {
    s.rec.answer = std::move(answer);
    EXPECT_EQ(s.open(), 0);
    EXPECT_EQ(s.section(), 0);
    size_t mark = s.rec.lines.size();
    s.readToEnd(1000);
    return {s.rec.lines.begin() + static_cast<std::ptrdiff_t>(mark), s.rec.lines.end()};
}

std::vector<std::string> readLines(const std::vector<uint8_t> &bytes,
                                   std::function<int32_t(uint16_t, size_t)> answer = tt::toTheEnd()) {
    testhost::Session s(bytes);
    return readLines(s, std::move(answer));
}

// The concatenated text data of the text blocks, in index order.
std::string allText(const jwwriter::Layout &l, size_t skip = SIZE_MAX) {
    tt::ContentIndex ci = tt::contentIndex(l);
    std::string t;
    for (size_t i = 0; i < ci.textBlocks.size(); ++i)
        if (i != skip) t.append(l.blocks[ci.textBlocks[i]].data.begin(), l.blocks[ci.textBlocks[i]].data.end());
    return t;
}

// Characters the host receives for some text bytes: 32 to 255 only.
std::string printable(const std::string &t) {
    std::string p;
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 32) p += c;
    return p;
}

jwwriter::Document smallBlocks(uint32_t textSize, uint32_t tokens) {
    jwwriter::Document d = tt::richDoc();
    d.textBlockSize = textSize;
    d.tokensPerBlock = tokens;
    return d;
}

TEST(Blocks, LayoutDoesNotShow) {
    std::vector<std::string> one = readLines(jwwriter::write(tt::richDoc()));
    for (auto [text, tokens] : {std::pair{1u, 3u}, {7u, 3u}, {512u, 5u}, {513u, 1024u}}) {
        SCOPED_TRACE(std::to_string(text) + " characters, " + std::to_string(tokens) + " tokens per block");
        jwwriter::Layout l = jwwriter::build(smallBlocks(text, tokens));
        ASSERT_GT(tt::contentIndex(l).textBlockCount + tt::contentIndex(l).tokenBlockCount, 2);
        EXPECT_EQ(readLines(jwwriter::encode(l)), one);
    }
}

// A token index entry that claims more tokens than its block holds: the block's data ends
// (code 0xFFFF) and reading goes on in the next block as if the count had been right.
TEST(Blocks, TokenDataEndsEarly) {
    jwwriter::Document d = smallBlocks(64, 4);
    std::vector<std::string> want = readLines(jwwriter::write(d));
    EXPECT_EQ(readLines(jwwriter::writeDamaged(d, {jwwriter::DamageKind::TokenCountTooLarge, 1, 0, 3})), want);
}

// A text block that cannot be found ends the document for that pass; a host that reads on
// gets the following blocks' text.
TEST(Blocks, MissingTextBlock) {
    jwwriter::Document d = smallBlocks(16, 1024);
    jwwriter::Layout l = jwwriter::build(d);
    ASSERT_GE(tt::contentIndex(l).textBlockCount, 4);
    testhost::Session s(jwwriter::writeDamaged(d, {jwwriter::DamageKind::IndexMissingBlock, 1, 0, 0}));
    std::string want = printable(allText(l, 1));
    // Read on through every end until the whole text has arrived.
    std::vector<std::string> lines = readLines(s, [&](uint16_t type, size_t) {
        return type == SO_BREAK_END && s.rec.text.size() >= want.size() ? 1 : 0;
    });
    EXPECT_EQ(s.rec.text, want);
    // The first end comes right after the first block's text.
    std::string first;
    for (const std::string &line : lines) {
        if (line.rfind("SOBreak 2", 0) == 0) break;
        if (line.rfind("SOChar ", 0) == 0) first += static_cast<char>(std::stoi(line.substr(7)));
    }
    EXPECT_EQ(first, printable(std::string(l.blocks[tt::contentIndex(l).textBlocks[0]].data.begin(),
                                           l.blocks[tt::contentIndex(l).textBlocks[0]].data.end())));
}

// A token block that cannot be found ends the token stream for good: the rest of the text
// comes without any formatting change.
TEST(Blocks, MissingTokenBlock) {
    jwwriter::Layout l = jwwriter::build(smallBlocks(4096, 6));
    tt::ContentIndex ci = tt::contentIndex(l);
    ASSERT_GE(ci.tokenBlockCount, 3);
    std::vector<uint8_t> &index = l.blocks[ci.indexBlock].data;
    size_t entry = static_cast<size_t>(ci.tokenIndexPos) + 10 * 2;
    index[entry] = 0xE7;  // a sequence number no block has
    index[entry + 1] = 0x03;
    testhost::Session s(jwwriter::encode(l));
    std::string want = printable(allText(l));
    std::vector<std::string> lines = readLines(s, [&](uint16_t type, size_t) {
        return type == SO_BREAK_END && s.rec.text.size() >= want.size() ? 1 : 0;
    });
    EXPECT_EQ(s.rec.text, want);
    bool ended = false;
    for (const std::string &line : lines) {
        if (line.rfind("SOBreak 2", 0) == 0) ended = true;
        if (ended) {
            EXPECT_TRUE(line.rfind("SOChar ", 0) == 0 || line.rfind("SOBreak 2 0 -> ", 0) == 0) << line;
        }
    }
    EXPECT_TRUE(ended);
}

}  // namespace
