// Faults the fuzz targets found in the filter, each on the smallest document
// that shows it.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "io/io.h"

namespace {

using robust::Bytes;

// A paragraph-format chain that holds a block numbered 0: style 0 stays the
// default format, as loadedStyle 0 says, so a paragraph of style 0 after one of
// another style, and a position restored into it, get the defaults.
TEST(Fixes, StyleZeroIsTheDefaultFormatEvenWithABlockNumberedZero) {
    jwwriter::Document d = fuzzdocs::sample(2);
    d.paragraphs[3].style = 0;  // after two paragraphs of style 2
    jwwriter::Layout plain = jwwriter::build(d);
    jwwriter::Layout odd = plain;
    const auto style2 = jwwriter::findBlock(odd, d.formatType, 2);
    ASSERT_TRUE(style2.has_value());
    jwwriter::Block zero = odd.blocks[*style2];
    zero.seq = 0;
    odd.blocks.insert(odd.blocks.begin() + static_cast<long>(*style2) + 1, zero);

    const std::string want = robust::readThrough(jwwriter::encode(plain)).trace;
    testhost::Session s(jwwriter::encode(odd));
    EXPECT_EQ(robust::readThrough(s).trace, want);

    // A snapshot at the first break, restored after the end of the reading.
    testhost::Session r(jwwriter::encode(odd));
    r.rec.answer = [](uint16_t, size_t i) { return i == 0 ? 1 : 0; };
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.section(), 0);
    r.read();
    const size_t mark = r.rec.lines.size();
    const std::vector<uint8_t> snap = r.snapshot();
    r.rec.answer = [](uint16_t type, size_t) { return type == SO_BREAK_END ? 1 : 0; };
    r.read();
    const std::string after = r.rec.joined(mark);
    const size_t end = r.rec.lines.size();
    ASSERT_EQ(r.restore(snap), 0);
    r.read();
    EXPECT_EQ(r.rec.joined(end), after);
}

// A stream opened on a block whose decoded length does not fit its signed
// counters reads as a block without data, and a snapshot taken on it restores.
TEST(Fixes, ABlockLongerThanTwoGigabytesReadsAsEmptyAndRestores) {
    testhost::Session s(robust::smallDoc());
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    Proc *p = s.proc;
    rle_open(&p->textStream, 20, 0x80000000u, p);
    EXPECT_EQ(xbdgetc(&p->textStream, p), -1);
    const std::vector<uint8_t> snap = s.snapshot();
    EXPECT_EQ(s.restore(snap), 0);
    EXPECT_EQ(xbdgetc(&p->textStream, p), -1);
    EXPECT_EQ(xbdseek(0, 0, &p->textStream, p), -1);
}

}  // namespace
