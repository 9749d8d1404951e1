// Damaged documents: every prefix of a multi-block document, every byte
// flipped in turn, and each kind of damage the writer makes. Each one opens
// and reads to a clean end, or is refused with -1.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

using robust::Bytes;
using robust::Outcome;
using robust::readThrough;
using robust::smallDoc;

TEST(Damage, EveryPrefixReadsToACleanEndOrIsRefused) {
    const Bytes &doc = smallDoc();
    for (size_t n = 0; n <= doc.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        Outcome o = readThrough(Bytes(doc.begin(), doc.begin() + static_cast<long>(n)));
        if (o.section == 0) {
            EXPECT_TRUE(o.ended);
        }
        if (n == doc.size()) {
            EXPECT_TRUE(o.ended);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// Two masks: the lowest bit (a count or link one off) and a high bit (a field
// turned negative or far away; the counts it makes stay in the megabytes).
TEST(Damage, EveryByteFlippedReadsToACleanEndOrIsRefused) {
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

TEST(Damage, EachKindOfDamageReadsToACleanEndOrIsRefused) {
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
        }
    }
}

}  // namespace
