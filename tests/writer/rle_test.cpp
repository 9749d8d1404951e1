// The run-length code: the encoder's output decodes to its input, runs are
// used only where they pay off, and hand-made codes decode as the format says.
#include <gtest/gtest.h>

#include <random>

#include "jwwriter.h"

using jwwriter::rleDecode;
using jwwriter::rleEncode;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes roundTrip(const Bytes &in) { return rleDecode(rleEncode(in), static_cast<uint32_t>(in.size())); }

Bytes repeat(size_t n, uint8_t b) { return Bytes(n, b); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Rle, RoundTripsRandomStrings) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 300; ++i) {
        const size_t n = rng() % 2000;
        // Small alphabets make runs and 0xEE common; the full alphabet makes literals.
        const int alphabet = i % 3 == 0 ? 2 : i % 3 == 1 ? 4 : 256;
        const uint8_t pick[] = {0xEE, 0x00, 0x20, 0x41};
        Bytes in(n);
        for (auto &b : in) b = alphabet == 256 ? static_cast<uint8_t>(rng()) : pick[rng() % alphabet];
        ASSERT_EQ(roundTrip(in), in) << "case " << i;
    }
}

TEST(Rle, RoundTripsRunsAcrossCountWidths) {
    // Run lengths at the edges of one, two and three count bytes, of plain bytes and of 0xEE.
    for (uint8_t b : {uint8_t{0x20}, uint8_t{0xEE}, uint8_t{0x00}, uint8_t{0xFF}})
        for (size_t n : {1, 2, 3, 4, 5, 127, 128, 129, 255, 256, 16383, 16384, 16385, 100000, 2097152})
            ASSERT_EQ(roundTrip(concat({{0x41}, repeat(n, b), {0x42}})), concat({{0x41}, repeat(n, b), {0x42}}))
                << "byte " << int(b) << " run " << n;
}

TEST(Rle, CodesAsExpected) {
    struct Case {
        Bytes in, coded;
    } cases[] = {
        {{}, {}},
        {{0x41, 0x42}, {0x41, 0x42}},
        {{0xEE}, {0xEE, 0x00}},
        {{0xEE, 0xEE}, {0xEE, 0x02, 0xEE}},          // a run of two 0xEE pays off
        {{0x2D, 0x2D, 0x2D}, {0x2D, 0x2D, 0x2D}},    // three literals cost no more than a run
        {{0x2D, 0x2D, 0x2D, 0x2D}, {0xEE, 0x04, 0x2D}},
        {repeat(127, 0x20), {0xEE, 0x7F, 0x20}},
        {repeat(128, 0x20), {0xEE, 0x80, 0x01, 0x20}},
        {repeat(133, 0x20), {0xEE, 0x85, 0x01, 0x20}},
        {repeat(16384, 0x20), {0xEE, 0x80, 0x80, 0x01, 0x20}},
    };
    for (const Case &c : cases) EXPECT_EQ(rleEncode(c.in), c.coded) << "input of " << c.in.size() << " bytes";
}

TEST(Rle, DecodesHandMadeCodes) {
    struct Case {
        Bytes coded;
        uint32_t length;
        Bytes out;
    } cases[] = {
        // 0x41, an escaped 0xEE, 133 spaces (5 + 1 x 128), 0x42.
        {{0x41, 0xEE, 0x00, 0xEE, 0x85, 0x01, 0x20, 0x42}, 136, concat({{0x41, 0xEE}, repeat(133, 0x20), {0x42}})},
        {{0xEE, 0x03, 0x2D}, 3, {0x2D, 0x2D, 0x2D}},
        {{0xEE, 0x80, 0x00, 0x41, 0x42}, 1, {0x42}},   // a run of zero copies
        {{0xEE, 0x0A, 0x58}, 5, repeat(5, 0x58)},       // cut by the decoded length
        {{0x41}, 3, {0x41, 0xFF, 0xFF}},                // missing bytes read as 0xFF
        {{0xEE, 0x04}, 4, repeat(4, 0xFF)},             // a missing run byte
    };
    for (const Case &c : cases) EXPECT_EQ(rleDecode(c.coded, c.length), c.out);
}

}  // namespace
