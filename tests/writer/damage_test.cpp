// Every damage kind breaks the file the way it says, and nothing else; a
// damage that does not apply is refused.
#include <gtest/gtest.h>

#include "file_reader.h"
#include "jwwriter.h"

using namespace jwwriter;
using namespace wtest;

namespace {

// Encodes one small document whole and again with a single damage, then compares the two. Fixture
// keeps the undamaged layout and bytes, the header offsets the encoder reports, and the blocks
// found by walking the links. The tests of the single kinds damage that same layout and check
// either raw bytes, through onlyChanged, or the blocks and index read back. A Damage is written as
// kind, block, target, at, and the kinds use those fields differently. The final test covers the
// text form taken by parseDamage.
Document sample() {
    Document d;
    d.fonts = {{"Courier", 1}};
    Style s;
    s.number = 2;
    d.styles = {s};
    for (const char *t : {"first paragraph", "second one", "third"}) {
        jwwriter::Run r;
        r.text = t;
        d.paragraphs.push_back({2, {r}});
    }
    // The texts have 15 + 10 + 5 characters, and one end character per paragraph makes 33: four
    // full blocks and a fifth with one character. The refusals below rely on these sizes, as text
    // entry 5 and token block 2 are the first that do not exist.
    d.textBlockSize = 8;  // 5 text blocks
    d.tokensPerBlock = 3; // 2 token blocks
    return d;
}

// The member order matters: encode fills where while file is being initialised, and blocks then
// needs where.blockAreaStart. Moving where behind file would hand encode an object whose own
// initialisation is still to come.
struct Fixture {
    Layout layout = build(sample());
    Placement where;
    Bytes file = encode(layout, &where);
    std::vector<FileBlock> blocks = walk(file, where.blockAreaStart);
};

// The bytes differ from the undamaged file only inside [from, from + n).
void onlyChanged(const Bytes &a, const Bytes &b, size_t from, size_t n) {
    ASSERT_EQ(a.size(), b.size());
    // A pass does not prove that the range itself changed, so the callers check the new value
    // there on their own.
    for (size_t i = 0; i < a.size(); ++i)
        if (i < from || i >= from + n) {
            ASSERT_EQ(a[i], b[i]) << "byte " << i;
        }
}

TEST(Damage, Truncate) {
    Fixture f;
    // Here at is the length that remains. The fourth value cuts inside header 3, one byte before
    // its link field ends; a cut at the full size would remove nothing, so it is refused.
    for (uint32_t at : {0u, 1u, 11u, f.where.headerOffsets[3] + 7, static_cast<uint32_t>(f.file.size() - 1)}) {
        const Bytes cut = encodeDamaged(f.layout, {DamageKind::Truncate, 0, 0, at});
        ASSERT_EQ(cut.size(), at);
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), f.file.begin()));
    }
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::Truncate, 0, 0, static_cast<uint32_t>(f.file.size())}), Error);
}

TEST(Damage, LinkElsewhere) {
    Fixture f;
    const Bytes d = encodeDamaged(f.layout, {DamageKind::LinkElsewhere, 2, 0, 1000});
    // The link sits 4 bytes into the header and takes the value of at unchanged, whether or not a
    // block starts there.
    EXPECT_EQ(u32(d, f.where.headerOffsets[2] + 4), 1000u);
    onlyChanged(d, f.file, f.where.headerOffsets[2] + 4, 4);
}

TEST(Damage, LinkCycle) {
    Fixture f;
    // Block 6 gets the file offset of header 2 as its link. The walk then lists blocks 0 to 6 once
    // and stops on meeting block 2 again, hence 7.
    const Bytes d = encodeDamaged(f.layout, {DamageKind::LinkCycle, 6, 2, 0});
    EXPECT_EQ(u32(d, f.where.headerOffsets[6] + 4), f.where.headerOffsets[2]);
    onlyChanged(d, f.file, f.where.headerOffsets[6] + 4, 4);
    EXPECT_EQ(walk(d, f.where.blockAreaStart).size(), 7u);  // the walk comes back to block 2
    // A block may link to itself; a link forward is no cycle.
    EXPECT_EQ(u32(encodeDamaged(f.layout, {DamageKind::LinkCycle, 4, 4, 0}), f.where.headerOffsets[4] + 4),
              f.where.headerOffsets[4]);
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::LinkCycle, 2, 3, 0}), Error);
}

TEST(Damage, MissingBlock) {
    Fixture f;
    const size_t gone = 5;
    const Bytes d = encodeDamaged(f.layout, {DamageKind::MissingBlock, gone, 0, 0});
    const std::vector<FileBlock> bs = walk(d, f.where.blockAreaStart);
    ASSERT_EQ(bs.size(), f.blocks.size() - 1);
    // Only kept blocks advance j. The sequence numbers must match the old ones, so the blocks
    // after the gap are not renumbered.
    for (size_t i = 0, j = 0; i < f.blocks.size(); ++i) {
        if (i == gone) continue;
        EXPECT_EQ(bs[j].type, f.blocks[i].type);
        EXPECT_EQ(bs[j].seq, f.blocks[i].seq);
        EXPECT_EQ(bs[j].data, f.blocks[i].data);
        ++j;
    }
}

TEST(Damage, IndexMissingBlock) {
    Fixture f;
    // For this kind, block counts entries of the text index and not blocks of the file, so 5 is
    // one past the last entry.
    const Bytes d = encodeDamaged(f.layout, {DamageKind::IndexMissingBlock, 1, 0, 0});
    const std::vector<FileBlock> bs = walk(d, f.where.blockAreaStart);
    const FileContent before = readContent(f.blocks, 0x104), after = readContent(bs, 0x104);
    ASSERT_EQ(after.textSeqs.size(), before.textSeqs.size());
    EXPECT_FALSE(find(bs, 0x104, after.textSeqs[1])) << "entry 1 names " << after.textSeqs[1];
    for (size_t i = 0; i < after.textSeqs.size(); ++i)
        if (i != 1) {
            EXPECT_EQ(after.textSeqs[i], before.textSeqs[i]);
        }
    EXPECT_EQ(after.tokenSeqs, before.tokenSeqs);
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::IndexMissingBlock, 5, 0, 0}), Error);
}

TEST(Damage, WrongMagic) {
    Fixture f;
    // The wrong value itself is left open; the test asks only that it differs from the right one
    // and that no byte outside the field changes.
    for (uint32_t b : {0u, 3u}) {
        const Bytes d = encodeDamaged(f.layout, {DamageKind::WrongMagic, b, 0, 0});
        EXPECT_NE(u32(d, f.where.headerOffsets[b]), 0x0DF0FE5Au);
        onlyChanged(d, f.file, f.where.headerOffsets[b], 4);
    }
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::WrongMagic, 99, 0, 0}), Error);
}

TEST(Damage, TokenCountTooLarge) {
    Fixture f;
    // Here block counts token blocks and at is the amount added to the stored count. Adding 0
    // would damage nothing, and adding 40000 is refused for its size.
    const Bytes d = encodeDamaged(f.layout, {DamageKind::TokenCountTooLarge, 1, 0, 2});
    const std::vector<FileBlock> bs = walk(d, f.where.blockAreaStart);
    const FileContent before = readContent(f.blocks, 0x104), after = readContent(bs, 0x104);
    EXPECT_EQ(after.tokenCounts[0], before.tokenCounts[0]);
    EXPECT_EQ(after.tokenCounts[1], before.tokenCounts[1] + 2);
    EXPECT_EQ(after.tokens, before.tokens);  // the data is as it was
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::TokenCountTooLarge, 1, 0, 0}), Error);
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::TokenCountTooLarge, 2, 0, 1}), Error);
    EXPECT_THROW(encodeDamaged(f.layout, {DamageKind::TokenCountTooLarge, 0, 0, 40000}), Error);
}

TEST(Damage, WriteDamagedIsBuildThenEncodeDamaged) {
    const Damage d{DamageKind::LinkCycle, 3, 1, 0};
    // Each side builds sample() for itself, so this also needs build and encode to give the same
    // bytes every time.
    EXPECT_EQ(writeDamaged(sample(), d), encodeDamaged(build(sample()), d));
}

// jwmake --damage: every kind by its name, the fields in any order, and each
// malformed text refused with the part that is wrong.
TEST(Damage, ParseNamesEveryKindAndItsFields) {
    const std::vector<std::string> names = damageKindNames();
    // This holds only while TokenCountTooLarge is the last enumerator; a kind added after it must
    // take its place here. The names must also follow the enum's order, because the position is
    // cast to the kind.
    ASSERT_EQ(names.size(), static_cast<size_t>(DamageKind::TokenCountTooLarge) + 1);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(parseDamage(names[i]).kind, static_cast<DamageKind>(i)) << names[i];
    const Damage d = parseDamage("link-cycle,at=7,block=3,target=1");
    EXPECT_EQ(d.kind, DamageKind::LinkCycle);
    EXPECT_EQ(d.block, 3u);
    EXPECT_EQ(d.target, 1u);
    EXPECT_EQ(d.at, 7u);
    EXPECT_EQ(parseDamage("truncate,at=4294967295").at, 4294967295u);

    // -1 must not wrap round to 4294967295, 4294967296 is one above what 32 bits hold, and digits
    // followed by other characters are refused as a whole. A trailing comma counts as an empty
    // field.
    const struct {
        const char *text;
        const char *names;  // a part of the message
    } bad[] = {
        {"", "unknown kind \"\""},           {"wrong_magic", "unknown kind \"wrong_magic\""},
        {"truncate,at", "\"at\" is not"},    {"truncate,size=3", "\"size=3\" is not"},
        {"truncate,at=", "at: \"\""},        {"truncate,at=-1", "at: \"-1\""},
        {"truncate,at=4294967296", "at: \"4294967296\""}, {"truncate,at=1x", "at: \"1x\""},
        {"truncate,", "\"\" is not"},
    };
    for (const auto &c : bad) {
        try {
            parseDamage(c.text);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

}  // namespace
