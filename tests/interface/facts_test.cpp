// The document's structure through VwGetInfo (VW_INFO_DOC_HEADER to VW_INFO_STYLE_NEXT):
// what the writer laid out comes back, a damaged chain says how it ends, the items
// are answered only between an open that read the header and a successful section,
// and asking them changes neither the reason nor what the section and reading send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs.h"
#include "jwwriter.h"
#include "testhost.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
bool ask(testhost::Session &s, uint16_t id, T &out) {
    return s.filter.getInfo(&out, id, s.proc) == 1;
}

// Every block of the chain, and how its walk ended.
std::vector<VwDocBlock> chain(testhost::Session &s, VwReason *end) {
    std::vector<VwDocBlock> blocks;
    VwDocBlock b{};
    for (bool more = ask(s, VW_INFO_BLOCK_FIRST, b); more; more = ask(s, VW_INFO_BLOCK_NEXT, b)) blocks.push_back(b);
    EXPECT_TRUE(ask(s, VW_INFO_CHAIN_END, *end));
    return blocks;
}

std::vector<uint16_t> styles(testhost::Session &s) {
    std::vector<uint16_t> out;
    uint16_t style = 0;
    for (bool more = ask(s, VW_INFO_STYLE_FIRST, style); more; more = ask(s, VW_INFO_STYLE_NEXT, style))
        out.push_back(style);
    return out;
}

TEST(Facts, TheWritersLayoutComesBack) {
    const jwwriter::Document doc = fuzzdocs::sample(2);
    const jwwriter::Layout layout = jwwriter::build(doc);
    jwwriter::Placement where;
    testhost::Session s(jwwriter::encode(layout, &where));
    ASSERT_EQ(s.open(), 0);

    VwDocHeader h{};
    ASSERT_TRUE(ask(s, VW_INFO_DOC_HEADER, h));
    EXPECT_EQ(h.version, doc.version);
    EXPECT_EQ(h.fontFields, 1);
    EXPECT_EQ(h.extension, 0);
    EXPECT_EQ(h.fontCount, doc.fonts.size());
    EXPECT_EQ(h.defaultFont, doc.defaultFont);
    EXPECT_EQ(h.docInfoType, doc.docInfoType);
    EXPECT_EQ(h.fontType, doc.fontType);
    EXPECT_EQ(h.blockAreaStart, where.blockAreaStart);

    VwReason end{};
    std::vector<VwDocBlock> blocks = chain(s, &end);
    ASSERT_EQ(blocks.size(), layout.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(blocks[i].offset, where.headerOffsets[i]);
        EXPECT_EQ(blocks[i].type, layout.blocks[i].type);
        EXPECT_EQ(blocks[i].seq, layout.blocks[i].seq);
    }
    EXPECT_EQ(end.code, VW_REASON_NONE);

    VwDocValues v{};
    ASSERT_TRUE(ask(s, VW_INFO_DOC_VALUES, v));
    EXPECT_EQ(v.pageWidth, doc.pageWidth);
    EXPECT_EQ(v.leftMargin, doc.leftMargin);
    EXPECT_EQ(v.rightMargin, doc.rightMargin);
    EXPECT_EQ(v.defaultTab, doc.defaultTab);
    EXPECT_EQ(v.formatType, doc.formatType);
    EXPECT_EQ(v.contentType, doc.contentType);

    uint16_t fonts = 0;
    ASSERT_TRUE(ask(s, VW_INFO_FONT_COUNT, fonts));
    ASSERT_EQ(fonts, doc.fonts.size());
    // In any order: each entry is found by its number.
    for (size_t k = doc.fonts.size(); k-- > 0;) {
        VwDocFont f{};
        f.number = static_cast<uint16_t>(k);
        ASSERT_TRUE(ask(s, VW_INFO_FONT, f));
        EXPECT_EQ(std::string(f.name), doc.fonts[k].name.substr(0, 30));
        EXPECT_EQ(f.family, doc.fonts[k].family);
    }
    VwDocFont past{};
    past.number = fonts;
    EXPECT_FALSE(ask(s, VW_INFO_FONT, past));

    VwDocContent c{};
    ASSERT_TRUE(ask(s, VW_INFO_CONTENT, c));
    EXPECT_GT(c.textBlockCount, 1);
    EXPECT_GT(c.tokenBlockCount, 1);

    // One paragraph-style token per paragraph, in reading order.
    std::vector<uint16_t> want;
    for (const jwwriter::Paragraph &p : doc.paragraphs) want.push_back(p.style);
    EXPECT_EQ(styles(s), want);
}

TEST(Facts, ADamagedChainSaysHowItEnds) {
    using jwwriter::DamageKind;
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    jwwriter::Placement where;
    jwwriter::encode(layout, &where);
    auto at = [&](uint32_t block) { return int32_t(where.headerOffsets[block]); };
    struct Case {
        const char *what;
        jwwriter::Damage damage;
        size_t blocks;
        uint16_t code;
        int32_t offset;
    } cases[] = {
        {"a loop back to block 6", {DamageKind::LinkCycle, 12, 6, 0}, 13, VW_REASON_CHAIN_LOOPS, at(6)},
        {"a block linking to itself", {DamageKind::LinkCycle, 4, 4, 0}, 5, VW_REASON_CHAIN_LOOPS, at(4)},
        {"a link past the end", {DamageKind::LinkElsewhere, 8, 0, 0x7FFFFFF0u}, 9, VW_REASON_LINK_PAST_END, 0x7FFFFFF0},
        {"a wrong magic", {DamageKind::WrongMagic, 9, 0, 0}, 9, VW_REASON_NO_BLOCK_HEADER, at(9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::Session s(jwwriter::encodeDamaged(layout, c.damage));
        s.open();
        VwReason end{};
        EXPECT_EQ(chain(s, &end).size(), c.blocks);
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(end.offset, c.offset);
    }
}

// The items run between an open that read the header and a section that succeeded.
TEST(Facts, AnsweredOnlyBetweenTheOpenAndTheSection) {
    const Bytes doc = jwwriter::write(fuzzdocs::sample(2));
    VwDocHeader h{};
    {
        testhost::Session s(doc);
        EXPECT_FALSE(ask(s, VW_INFO_DOC_HEADER, h));  // a new record
        ASSERT_EQ(s.open(), 0);
        EXPECT_TRUE(ask(s, VW_INFO_DOC_HEADER, h));
        ASSERT_EQ(s.section(), 0);
        EXPECT_FALSE(ask(s, VW_INFO_DOC_HEADER, h));
        EXPECT_FALSE(s.filter.getInfo(&h, VW_INFO_DOC_HEADER, nullptr));
    }
    {
        testhost::Session s(Bytes(doc.begin(), doc.begin() + 5));  // no header
        ASSERT_EQ(s.open(), -1);
        EXPECT_FALSE(ask(s, VW_INFO_DOC_HEADER, h));
    }
    {
        // The open fails on the missing document-information block, after the header.
        using jwwriter::DamageKind;
        testhost::Session s(
            jwwriter::encodeDamaged(jwwriter::build(fuzzdocs::sample(2)), {DamageKind::MissingBlock, 0, 0, 0}));
        ASSERT_EQ(s.open(), -1);
        EXPECT_TRUE(ask(s, VW_INFO_DOC_HEADER, h));
        VwDocValues v{};
        EXPECT_FALSE(ask(s, VW_INFO_DOC_VALUES, v));
        VwReason end{};
        EXPECT_EQ(chain(s, &end).size(), 13u);
    }
}

// Asking every item, the styles walk broken off halfway, leaves the record as the open
// left it: the reason, and every call the section and the reading send.
TEST(Facts, AskingThemChangesNothingTheReadingSees) {
    for (const Bytes &doc : {jwwriter::write(fuzzdocs::sample(2)), jwwriter::write(fuzzdocs::sample(8, true))}) {
        testhost::Session plain(doc);
        ASSERT_TRUE(plain.readAll());
        testhost::Session asked(doc);
        ASSERT_EQ(asked.open(), 0);
        VwReason end{};
        chain(asked, &end);
        styles(asked);
        uint16_t style = 0;
        ask(asked, VW_INFO_STYLE_FIRST, style);
        VwDocFont f{};
        ask(asked, VW_INFO_FONT, f);
        EXPECT_FALSE(ask(asked, VW_INFO_STYLE_NEXT, style));  // the font ended the styles walk
        VwDocContent c{};
        ask(asked, VW_INFO_CONTENT, c);
        VwReason r{};
        ASSERT_TRUE(ask(asked, VW_INFO_REASON, r));
        EXPECT_EQ(r.code, VW_REASON_NONE);
        ASSERT_EQ(asked.section(), 0);
        asked.readToEnd();
        EXPECT_EQ(asked.rec.joined(), plain.rec.joined());
    }
}

}  // namespace
