// Whole documents made by the writer, read through the routine table: the
// section start of a real document, documents whose chains are laid out
// oddly, and every kind of damage.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "jwwriter.h"

namespace jw = jwwriter;

namespace {

jw::Run text(const std::string &t) {
    jw::Run r;
    r.text = t;
    return r;
}

jw::Paragraph para(uint16_t style, std::vector<jw::Run> content) {
    jw::Paragraph p;
    p.style = style;
    p.content = std::move(content);
    return p;
}

// A document with fonts, styles and enough text for several text and token blocks.
jw::Document sample(uint8_t version = 2) {
    jw::Document d;
    d.version = version;
    if (version > 0) {
        d.fonts = {{"Courier", 2}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", 0x11}, {"Tms Rmn", 0}};
        d.defaultFont = 1;
    }
    jw::Style two;
    two.number = 2;
    two.align = 3;
    two.leftIndent = 720;
    two.firstIndent = 360;
    jw::Tab tab;
    tab.position = 1440;
    tab.align = 2;
    tab.leader = '.';
    two.tabs = {tab};
    jw::Style five;
    five.number = 5;
    five.align = 4;
    five.rightIndent = 200;
    five.lineSpacing = 360;
    five.spaceBefore = 120;
    d.styles = {two, five};

    jw::Run bold = text("bold");
    bold.bold = true;
    jw::Run tabChar;
    tabChar.special = jw::Special::Tab;
    jw::Run inFont = text("Justified text in a ");
    if (version > 0) inFont.font = 0;
    jw::Run small = text("smaller");
    small.size = 18;
    d.paragraphs = {
        para(2, {text("First paragraph, "), bold, text(" and plain.")}),
        para(0, {text("A default paragraph"), tabChar, text("tabbed.")}),
        para(5, {inFont, small, text(" size.")}),
        para(2, {text("Back to style two.")}),
    };
    d.textBlockSize = 16;
    d.tokensPerBlock = 5;
    return d;
}

jw::Damage damage(jw::DamageKind kind, uint32_t block, uint32_t target = 0, uint32_t at = 0) {
    jw::Damage d;
    d.kind = kind;
    d.block = block;
    d.target = target;
    d.at = at;
    return d;
}

// Everything the filter sends for a document, or a note that open or section failed.
struct Outcome {
    int32_t open = -1, section = -1;
    std::string trace;
};

Outcome readAll(const std::vector<uint8_t> &bytes, int maxCalls = 10000) {
    testhost::Session s(bytes);
    Outcome o;
    o.open = s.open();
    if (o.open == 0) {
        o.section = s.section();
        if (o.section == 0) s.readToEnd(maxCalls);
    }
    o.trace = s.rec.joined();
    EXPECT_FALSE(s.rec.badUser);
    return o;
}

// The layout with its blocks after the first stored in the reverse order, linked
// as before: the first block (where every search starts) links to the end of the
// file, and every later link goes backwards.
std::vector<uint8_t> reversedInFile(const jw::Layout &l) {
    size_t n = l.blocks.size();
    jw::Layout r = l;
    // File position of link position i: 0 stays first, i > 0 goes to n - i.
    auto filePos = [n](size_t i) { return i == 0 ? 0 : n - i; };
    for (size_t i = 0; i < n; ++i) r.blocks[filePos(i)] = l.blocks[i];
    jw::Placement where;
    jw::encode(r, &where);  // next values do not move any offset
    for (size_t i = 0; i < n; ++i)
        r.blocks[filePos(i)].next = i + 1 < n ? static_cast<int32_t>(where.headerOffsets[filePos(i + 1)]) : 0;
    return jw::encode(r);
}

}  // namespace

TEST(WholeDocument, SectionStartOfAWrittenDocument) {
    testhost::Session s(jw::write(sample()));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    EXPECT_EQ(s.rec.joined(),
              "SOSectionBegin 0\n"
              "SOFontTableBegin\n"
              "SOFontEntry 0 0x1002 \"Courier\"\n"
              "SOFontEntry 1 0x1011 \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\"\n"
              "SOFontEntry 2 0x1000 \"Tms Rmn\"\n"
              "SOFontTableEnd\n");
    EXPECT_EQ(s.proc->fontId, 1);
    EXPECT_EQ(s.proc->paraStyle, 2);
    EXPECT_EQ(s.proc->loadedStyle, 2);
    EXPECT_EQ(s.proc->paraAlign, 3);
    EXPECT_EQ(s.proc->leftIndent, 720);
    EXPECT_EQ(s.proc->firstIndent, 360);
    EXPECT_GT(s.proc->textBlockCount, 1);
    EXPECT_GT(s.proc->tokenBlockCount, 1);
}

TEST(WholeDocument, EveryVersionReadsTheSameText) {
    std::string want;
    for (uint8_t v = 0; v <= 8; ++v) {
        for (bool ext : {false, true}) {
            if (v == 0 && ext) continue;
            SCOPED_TRACE(testing::Message() << "version " << int(v) << (ext ? " with extension" : ""));
            jw::Document d = sample(v);
            d.extension = ext;
            if (ext && v >= 2) {
                d.extLength = 10;
                d.preMagic = 7;
            }
            testhost::Session s(jw::write(d));
            ASSERT_TRUE(s.readAll());
            if (want.empty()) want = s.rec.text;
            EXPECT_EQ(s.rec.text, want);
            EXPECT_NE(want.find("Back to style two."), std::string::npos);
        }
    }
}

// Blocks stored in the reverse order of their links (every link but the first
// goes backwards) read exactly as the plain document.
TEST(WholeDocument, BackwardLinksStillRead) {
    jw::Layout l = jw::build(sample());
    Outcome plain = readAll(jw::encode(l));
    ASSERT_EQ(plain.section, 0);
    Outcome rev = readAll(reversedInFile(l));
    EXPECT_EQ(rev.open, 0);
    EXPECT_EQ(rev.section, 0);
    EXPECT_EQ(rev.trace, plain.trace);
}

// A style block more than 64 KiB after formatBase is still found: the output is
// that of the same document without the gap.
TEST(WholeDocument, FarStyleIsStillFound) {
    // Style 7 comes last, so formatScanStart lies past style 5's block.
    jw::Document d = sample();
    jw::Style seven;
    seven.number = 7;
    d.styles.push_back(seven);
    jw::Layout l = jw::build(d);
    Outcome plain = readAll(jw::encode(l));
    // Style 2 is formatBase's block; behind its record lie 70000 coded bytes the
    // decoder never reaches, which push style 5 out of the table's reach.
    auto s2 = std::find_if(l.blocks.begin(), l.blocks.end(), [](const jw::Block &b) { return b.type == 0x103 && b.seq == 2; });
    ASSERT_NE(s2, l.blocks.end());
    std::vector<uint8_t> coded = jw::rleEncode(s2->data);
    coded.resize(coded.size() + 70000, 0x41);
    s2->coded = coded;
    std::vector<uint8_t> bytes = jw::encode(l);

    testhost::Session s(bytes);
    ASSERT_EQ(s.open(), 0);
    EXPECT_TRUE(format_is_far(5, s.proc));
    EXPECT_EQ(s.proc->formatOffsets[5], FORMAT_NOT_RECORDED);
    Outcome far = readAll(bytes);
    EXPECT_EQ(far.trace, plain.trace);
}

// A cycle inside the content chain, met by a search for a block the chain lacks,
// ends that search; the read ends cleanly.
TEST(WholeDocument, LinkCycleEndsTheSearch) {
    jw::Layout l = jw::build(sample());
    size_t index = 0;
    while (!(l.blocks[index].type == 0x104 && l.blocks[index].seq == 1)) ++index;
    // Text entry 2 names a block no chain has; the last block links back to the index.
    jw::Block &ix = l.blocks[index];
    uint16_t textPos = static_cast<uint16_t>(ix.data[2] | ix.data[3] << 8);
    ix.data[textPos + 20] = 0xF0;
    ix.data[textPos + 21] = 0x7F;
    jw::Damage cycle = damage(jw::DamageKind::LinkCycle, static_cast<uint32_t>(l.blocks.size() - 1),
                              static_cast<uint32_t>(index));
    Outcome o = readAll(jw::encodeDamaged(l, cycle));
    EXPECT_EQ(o.open, 0);
    EXPECT_EQ(o.section, 0);
    EXPECT_NE(o.trace.find("SOBreak 2 0 -> 1"), std::string::npos);
}

// Every kind of damage the writer makes gives a clean -1 from open or section,
// or a document read to its end; never a hang or a sanitizer report.
TEST(WholeDocument, EveryDamageEndsCleanly) {
    for (uint8_t version : {uint8_t{0}, uint8_t{2}, uint8_t{8}}) {
        SCOPED_TRACE(testing::Message() << "version " << int(version));
        jw::Document d = sample(version);
        jw::Layout l = jw::build(d);
        std::vector<uint8_t> whole = jw::encode(l);
        uint32_t nBlocks = static_cast<uint32_t>(l.blocks.size());
        std::vector<jw::Damage> damages;
        for (uint32_t at = 0; at < whole.size(); ++at) damages.push_back(damage(jw::DamageKind::Truncate, 0, 0, at));
        for (uint32_t b = 0; b < nBlocks; ++b) {
            damages.push_back(damage(jw::DamageKind::MissingBlock, b));
            damages.push_back(damage(jw::DamageKind::WrongMagic, b));
            for (uint32_t t = 0; t <= b; ++t) damages.push_back(damage(jw::DamageKind::LinkCycle, b, t));
            for (uint32_t at : {0u, 1u, 7u, 173u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                static_cast<uint32_t>(whole.size()), static_cast<uint32_t>(whole.size() / 2)})
                damages.push_back(damage(jw::DamageKind::LinkElsewhere, b, 0, at));
        }
        for (uint32_t e = 0; e < 64; ++e) {
            damages.push_back(damage(jw::DamageKind::IndexMissingBlock, e));
            for (uint32_t at : {1u, 4u, 1000u}) damages.push_back(damage(jw::DamageKind::TokenCountTooLarge, e, 0, at));
        }
        size_t made = 0;
        for (const jw::Damage &dmg : damages) {
            std::vector<uint8_t> bytes;
            try {
                bytes = jw::encodeDamaged(l, dmg);
            } catch (const jw::Error &) {
                continue;  // does not apply to this layout (an entry past the table)
            }
            ++made;
            SCOPED_TRACE(testing::Message() << "damage " << int(dmg.kind) << " block " << dmg.block << " target "
                                            << dmg.target << " at " << dmg.at);
            Outcome o = readAll(bytes);
            if (o.open != 0 || o.section != 0) continue;
            // Read to the end within the bound: the last line is the answered end break.
            EXPECT_TRUE(o.trace.size() >= 17 && o.trace.compare(o.trace.size() - 17, 17, "SOBreak 2 0 -> 1\n") == 0);
        }
        EXPECT_GT(made, whole.size());
    }
}

// A host that delivers at most 7 bytes per read gives the same output.
TEST(WholeDocument, ShortReadsGiveTheSameOutput) {
    std::vector<uint8_t> bytes = jw::write(sample());
    Outcome plain = readAll(bytes);
    testhost::Session s(bytes);
    s.file.maxRead = 7;
    ASSERT_TRUE(s.readAll());
    EXPECT_EQ(s.rec.joined(), plain.trace);
}
