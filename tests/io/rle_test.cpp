// Run-length-coded streams: decoding, refills and their saved state, seeks
// in decoded bytes, cut files, and a reference decoder checked against the
// streams on random coded data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "fixture.h"

using iotest::Reader;
using testhost::FileCall;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t DATA_AT = 20;  // coded data starts here, behind filler bytes

// A file with filler, the coded bytes at DATA_AT, then trailing bytes that
// belong to no block.
Bytes block_file(const Bytes &coded, const Bytes &trailer = {}) {
    // The filler is neither zero nor the escape byte, so a stream that started before DATA_AT
    // would show stray 0x99 literals in the compared output.
    Bytes f(DATA_AT, 0x99);
    f.insert(f.end(), coded.begin(), coded.end());
    f.insert(f.end(), trailer.begin(), trailer.end());
    return f;
}

// The coding, decoded the plain way. A missing coded byte reads as -1: a
// literal 0xFF, or the end of a count; a missing run byte gives 0xFF runs.
// With toEnd, decoding stops where the coded bytes end instead.
Bytes ref_decode(const Bytes &coded, size_t offset, size_t length, bool toEnd = false) {
    // A nonzero offset lets the random test decode a second block straight out of the whole file,
    // running on past the block's own coded bytes where the length asks for it.
    size_t i = offset;
    // Past the end, i stays put, so repeated calls keep returning -1. The int result keeps that
    // apart from a real 0xFF byte, which comes back as 255.
    auto next = [&]() -> int { return i < coded.size() ? coded[i++] : -1; };
    Bytes out;
    // Without toEnd the loop still ends on short input, because a missing byte at the top of the
    // loop appends one 0xFF. SeekFixture passes SIZE_MAX with toEnd to learn how long its random
    // block decodes to.
    while (out.size() < length && !(toEnd && i >= coded.size())) {
        int c = next();
        if (c != 0xEE) {
            out.push_back(c < 0 ? 0xFF : static_cast<uint8_t>(c));
            continue;
        }
        // A zero means an escaped 0xEE in this first place alone; later zero groups are part of a
        // count. If the byte is missing, the count loop is skipped, the run is empty and the outer
        // loop pads with 0xFF: 0x41 0xEE at length 4 gives 0x41 and three 0xFF.
        int k = next();
        if (k == 0) {
            out.push_back(0xEE);
            continue;
        }
        uint64_t count = 0;
        uint64_t weight = 1;
        // Count groups hold seven bits, lowest first, with the top bit saying that another
        // follows. 0x85 0x01 is 5 + 1 * 128 = 133.
        while (k >= 0) {
            count += static_cast<uint64_t>(k & 0x7F) * weight;
            // Clamping after each addition keeps the sum small, and the weight stops growing at
            // 2^42, so 127 times the weight cannot overflow 64 bits. A nonzero group beyond 35
            // bits therefore still saturates the count, while zero groups may go on without end.
            if (count > INT32_MAX) count = INT32_MAX;
            if (weight < (uint64_t{1} << 40)) weight *= 128;
            if (!(k & 0x80)) break;
            // A missing group makes k -1 and ends the loop with the groups read so far. 0xEE 0x85
            // at the end of a file is a run of 5, and with no run byte either it yields 0xFF.
            k = next();
        }
        int b = next();
        // A run longer than the space left is cut here and its rest dropped. The streams keep such
        // a rest in runCount for the next fill, which is the difference the comparisons exercise.
        for (uint64_t n = 0; n < count && out.size() < length; ++n)
            out.push_back(b < 0 ? 0xFF : static_cast<uint8_t>(b));
    }
    return out;
}

// Appends a run of count copies of b, the count in groups, with extra zero
// groups as a writer may leave them.
void put_run(Bytes &coded, uint32_t count, uint8_t b, int extraGroups = 0) {
    // The lowest seven bits go first. For 300 the groups are 0x2C and 0x02, coded as 0xEE 0xAC
    // 0x02 and then b. The loop tests at its end so that a count of 0 still makes one group.
    Bytes groups;
    do {
        groups.push_back(static_cast<uint8_t>(count & 0x7F));
        count >>= 7;
    } while (count);
    // A run of no copies is therefore written as 0xEE 0x80 0x00 b.
    if (groups.size() == 1 && groups[0] == 0) groups.push_back(0);  // a lone 0 is an escaped 0xEE
    // Zero groups at the top leave the value unchanged: a count of 5 with one extra group becomes
    // 0x85 0x00.
    groups.insert(groups.end(), static_cast<size_t>(extraGroups), 0);
    coded.push_back(0xEE);
    // The continuation bit goes on each group but the last, so it can be set only now that the
    // padding groups are in place.
    for (size_t i = 0; i < groups.size(); ++i)
        coded.push_back(static_cast<uint8_t>(groups[i] | (i + 1 < groups.size() ? 0x80 : 0)));
    coded.push_back(b);
}

// Random coded data: literals, escaped 0xEE and runs of 0 to 700 bytes.
Bytes random_coded(std::mt19937 &rng, size_t items) {
    Bytes coded;
    // Kinds 0 to 4 make a literal, 5 an escaped 0xEE and 6 to 9 a run, so half the items are
    // literals but most decoded bytes come from runs. Runs of up to 700 bytes are longer than the
    // 80-byte and 128-byte stream buffers and so stay pending over several fills.
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), count(0, 700), extra(0, 2);
    for (size_t n = 0; n < items; ++n) {
        int k = kind(rng);
        if (k < 5) {
            int b = byte(rng);
            // A bare 0xEE would begin an escape and swallow the item after it, so another literal
            // takes its place. The run byte below needs no such care, since 0xEE has no special
            // meaning there.
            coded.push_back(static_cast<uint8_t>(b == 0xEE ? 0x41 : b));
        } else if (k == 5) {
            coded.push_back(0xEE);
            coded.push_back(0x00);
        } else {
            // Only kind 9 draws padding groups, so runs with the shortest count form and runs with
            // a padded one both occur.
            put_run(coded, static_cast<uint32_t>(count(rng)), static_cast<uint8_t>(byte(rng)),
                    k == 9 ? extra(rng) : 0);
        }
    }
    return coded;
}

// Everything a refused seek or skip must leave alone.
struct StreamState {
    // Copying the stream copies its save pointer, which still leads to the live RleSave. The
    // second member holds the contents as they were, or a changed save would compare equal to
    // itself.
    RleStream s;
    RleSave save;
};
StreamState state(const RleStream &s) { return {s, *s.save}; }
// bufPtr is compared as an address, so both states must come from the same stream. The bytes in
// the buffer are not compared.
void expect_same(const StreamState &a, const StreamState &b) {
    EXPECT_EQ(a.s.bufLeft, b.s.bufLeft);
    EXPECT_EQ(a.s.bufCount, b.s.bufCount);
    EXPECT_EQ(a.s.bufPos, b.s.bufPos);
    EXPECT_EQ(a.s.bufPtr, b.s.bufPtr);
    EXPECT_EQ(a.s.filePos, b.s.filePos);
    EXPECT_EQ(a.s.dataLeft, b.s.dataLeft);
    EXPECT_EQ(a.s.runCount, b.s.runCount);
    EXPECT_EQ(a.s.runByte, b.s.runByte);
    EXPECT_EQ(std::memcmp(&a.save, &b.save, sizeof(RleSave)), 0);
}

// Reads a stream to its end (at most limit bytes).
Bytes drain(RleStream *s, Proc *p, size_t limit = 1 << 20) {
    // The limit ends the loop if a faulty stream never reports its end; the comparison with the
    // expected bytes then fails instead of the test hanging. A decoded 0xFF arrives as 255 and
    // does not stop the loop.
    Bytes out;
    for (int32_t c; out.size() < limit && (c = xbdgetc(s, p)) != -1;) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// The invariants every operation keeps, checked against the decoded data.
void expect_invariants(const RleStream &s, const Bytes &decoded) {
    const RleSave &v = *s.save;
    // Bytes before the buffer, bytes in it and bytes still to decode add up to the block's decoded
    // length. After the first fill of the 136-byte example that is 0 + 128 + 8.
    EXPECT_EQ(static_cast<int64_t>(s.bufPos) + s.bufCount + s.dataLeft, static_cast<int64_t>(v.dataLength));
    // fillDataLeft is what was still to be decoded before the current fill, so it also fixes where
    // the buffer starts: 136 - 8 = 128 for the second fill of that example.
    EXPECT_EQ(s.bufPos, static_cast<int32_t>(v.dataLength) - v.fillDataLeft);
    // This one is fatal because the memcmp below would read past the decoded bytes. It leaves only
    // this helper, so a caller that has to stop must wrap the call.
    ASSERT_LE(static_cast<size_t>(s.bufPos) + s.bufCount, decoded.size());
    EXPECT_EQ(std::memcmp(s.buf, decoded.data() + s.bufPos, static_cast<size_t>(s.bufCount)), 0);
    // The pointer is checked only while unread bytes remain; at the end of a stream bufLeft can be
    // -1. With 80 bytes buffered and 30 left, it must stand at buf + 50.
    if (s.bufLeft > 0) {
        EXPECT_EQ(s.bufPtr, s.buf + (s.bufCount - s.bufLeft));
    }
}

// Rebuilds a stream from its RleSave as a position restore does.
void rebuild(RleStream *s, Proc *p) {
    RleSave *v = s->save;
    // The position has to be taken first, since xbdtell works from the stream's fields and the
    // lines below overwrite them.
    v->savedPos = static_cast<uint32_t>(xbdtell(s, p));
    // Old contents are wiped so that bytes left from before cannot pass for the ones fill_rle
    // decodes again.
    std::memset(s->buf, 0xA5, static_cast<size_t>(s->bufSize));
    xbseek(static_cast<int32_t>(v->fillFilePos), 0, p);
    s->filePos = v->fillFilePos;
    // The decoder goes back to its state before the last fill, including a run that was still
    // pending then. fill_rle continues from these fields, so they must be set before the call.
    s->dataLeft = v->fillDataLeft;
    s->runCount = v->fillRunCount;
    s->runByte = v->fillRunByte;
    s->bufPos = static_cast<int32_t>(v->dataLength) - v->fillDataLeft;
    s->bufCount = fill_rle(s, p);
    // The unread part is the buffer's end minus the saved position. If the fill began at 128 and
    // gave 8 bytes, position 130 leaves 128 + 8 - 130 = 6 unread, and bufPtr lands on buf + 2.
    s->bufLeft = static_cast<int16_t>(s->bufPos + s->bufCount - static_cast<int32_t>(v->savedPos));
    s->bufPtr = s->buf + (s->bufCount - s->bufLeft);
}

}  // namespace

TEST(Rle, WorkedExampleThroughA128ByteStream) {
    // This decodes to 0x41, 0xEE, 133 times 0x20 and 0x42, which is 136 bytes. The trailer behind
    // it would show up in the output if the decoded length were not respected.
    const Bytes coded = {0x41, 0xEE, 0x00, 0xEE, 0x85, 0x01, 0x20, 0x42};
    Reader r(block_file(coded, {0x43, 0x44}));
    RleStream *s = &r.proc->infoStream;
    rle_open(s, DATA_AT, 136, r.proc);

    EXPECT_EQ(xbdgetc(s, r.proc), 0x41);
    EXPECT_EQ(s->bufCount, 128);
    EXPECT_EQ(s->buf[1], 0xEE);
    for (int i = 2; i < 128; ++i) ASSERT_EQ(s->buf[i], 0x20) << i;
    // The first fill takes two single bytes and 126 of the run's 133 copies, so 7 stay pending.
    // The 8 bytes still to decode are those 7 and the final 0x42.
    EXPECT_EQ(s->runCount, 7);
    EXPECT_EQ(s->runByte, 0x20);
    EXPECT_EQ(s->dataLeft, 8);
    EXPECT_EQ(s->filePos, DATA_AT + 7);  // just after the run byte

    // These 127 reads use up the buffer, so the next call is the one that has to refill.
    for (int i = 1; i < 128; ++i) xbdgetc(s, r.proc);
    EXPECT_EQ(xbdgetc(s, r.proc), 0x20);  // the second fill
    EXPECT_EQ(s->bufCount, 8);
    EXPECT_EQ(s->bufPos, 128);
    // The saved fill state is the one before this fill: the run still pending.
    EXPECT_EQ(s->save->fillFilePos, DATA_AT + 7);
    EXPECT_EQ(s->save->fillDataLeft, 8);
    EXPECT_EQ(s->save->fillRunCount, 7);
    EXPECT_EQ(s->save->fillRunByte, 0x20);
    Bytes rest = drain(s, r.proc);
    EXPECT_EQ(rest, (Bytes{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x42}));
    EXPECT_EQ(xbdgetc(s, r.proc), -1);
    // The read that returned -1 moved the position to one past the length of 136. The random
    // test's model follows the same rule.
    EXPECT_EQ(xbdtell(s, r.proc), 137);
}

TEST(Rle, RestoreRightAfterOpening) {
    // A snapshot taken before the first read rebuilds from the opened state.
    const Bytes coded = {0x41, 0xEE, 0x00, 0xEE, 0x85, 0x01, 0x20, 0x42};
    Reader r(block_file(coded));
    RleStream *s = &r.proc->infoStream;
    rle_open(s, DATA_AT, 136, r.proc);
    // Nothing has been read yet, so this works only if rle_open itself puts the opening state into
    // the RleSave.
    rebuild(s, r.proc);
    EXPECT_EQ(xbdtell(s, r.proc), 0);
    EXPECT_EQ(drain(s, r.proc), ref_decode(coded, 0, 136));
}

TEST(Rle, HexCases) {
    struct Case {
        const char *what;
        Bytes coded;
        uint32_t length;
        Bytes decoded;
    };
    const Bytes ff3(3, 0xFF), x58(5, 0x58), z128(128, 0x5A);
    // The run of zero copies still consumes its run byte: 0xEE 0x80 0x00 0x41 yields nothing, and
    // 0x42 is the first decoded byte. The 128-byte run is longer than this stream's 80-byte
    // buffer, so it also crosses a refill.
    const Case cases[] = {
        {"literals", {0x41, 0x42, 0x43}, 3, {0x41, 0x42, 0x43}},
        {"escaped escape", {0xEE, 0x00}, 1, {0xEE}},
        {"run of three", {0xEE, 0x03, 0x2D}, 3, {0x2D, 0x2D, 0x2D}},
        {"run of zero copies", {0xEE, 0x80, 0x00, 0x41, 0x42}, 1, {0x42}},
        {"run cut by the decoded length", {0xEE, 0x0A, 0x58}, 5, x58},
        {"two-byte count", {0xEE, 0x80, 0x01, 0x5A}, 128, z128},
        {"run of the escape byte", {0xEE, 0x02, 0xEE, 0x41}, 3, {0xEE, 0xEE, 0x41}},
        {"decoded length shorter than the data", {0x41, 0x42, 0x43}, 2, {0x41, 0x42}},
        {"file cut before the end", {0x41}, 3, {0x41, 0xFF, 0xFF}},
        {"file cut after an escape", {0x41, 0xEE}, 4, {0x41, 0xFF, 0xFF, 0xFF}},
        {"file cut inside a count", {0xEE, 0x85}, 3, ff3},
        {"file cut before the run byte", {0xEE, 0x02}, 3, ff3},
        {"no data", {0x41}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ref_decode(c.coded, 0, c.length), c.decoded);  // the reference agrees
        // No trailer is added here, so in the cut cases the file really ends at the last coded
        // byte.
        Reader r(block_file(c.coded));
        RleStream *s = &r.proc->formatStream;
        rle_open(s, DATA_AT, c.length, r.proc);
        EXPECT_EQ(drain(s, r.proc), c.decoded);
        EXPECT_EQ(xbdgetc(s, r.proc), -1);
    }
}

TEST(Rle, CountsFoldAndSaturate) {
    struct Case {
        const char *what;
        Bytes count;
        int32_t value;
    };
    // These are groups with the continuation bit and a value of zero. Followed by 0x01 they put a
    // one far beyond 35 bits; placed between 0x81 and 0x00 they leave the count at 1.
    const Bytes zeros(1000, 0x80);
    Bytes manyThenOne = zeros, manyThenZero = {0x81}, longCut = zeros;
    manyThenOne.push_back(0x01);
    manyThenZero.insert(manyThenZero.end(), zeros.begin(), zeros.end());
    manyThenZero.push_back(0x00);
    // The edge lies in the fifth group, whose weight is 2^28. Four full groups give 2^28 - 1, and
    // 7 * 2^28 more makes exactly 2^31 - 1; an 8 there gives 2^31, one too many.
    const Case cases[] = {
        {"one byte", {0x05}, 5},
        {"two bytes", {0x85, 0x01}, 133},
        {"largest that fits", {0xFF, 0xFF, 0xFF, 0xFF, 0x07}, INT32_MAX},
        {"2^31 saturates", {0x80, 0x80, 0x80, 0x80, 0x08}, INT32_MAX},
        {"all groups full saturates", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
        {"a group past 35 bits saturates", manyThenOne, INT32_MAX},
        {"zero groups past 35 bits add nothing", manyThenZero, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes coded = {0xEE};
        coded.insert(coded.end(), c.count.begin(), c.count.end());
        coded.push_back(0x5A);
        Reader r(block_file(coded));
        RleStream *s = &r.proc->textStream;
        // A decoded length of 1 takes a single copy of the run, which leaves the rest of the
        // folded count visible in runCount as value - 1.
        rle_open(s, DATA_AT, 1, r.proc);
        EXPECT_EQ(xbdgetc(s, r.proc), 0x5A);
        EXPECT_EQ(s->runCount, c.value - 1);
        // The whole count must be consumed even after it has saturated; otherwise leftover groups
        // would be decoded as data.
        EXPECT_EQ(s->filePos, DATA_AT + coded.size());
    }
}

TEST(Rle, FileCutInsideALongCount) {
    Bytes coded = {0x41, 0xEE};
    coded.insert(coded.end(), 300, 0x80);  // the file ends inside the count
    Reader r(block_file(coded));
    RleStream *s = &r.proc->textStream;
    rle_open(s, DATA_AT, 4, r.proc);
    EXPECT_EQ(drain(s, r.proc), (Bytes{0x41, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s->runCount, 0);  // the cut count ended with the groups read: zero
}

TEST(Rle, ExhaustedStreamStaysAtMinusOne) {
    Reader r(block_file({0xEE, 0x0A, 0x58}));
    RleStream *s = &r.proc->tokenStream;
    rle_open(s, DATA_AT, 5, r.proc);
    EXPECT_EQ(drain(s, r.proc).size(), 5u);
    // More calls than a 16-bit counter has values: if each read at the end lowered bufLeft
    // further, it would wrap and the stream would seem to hold data again.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(xbdgetc(s, r.proc), -1);
    EXPECT_EQ(s->bufLeft, -1);
    EXPECT_EQ(xbdtell(s, r.proc), 6);  // one past the end
    // An exhausted stream can still be moved back. From position 2, three of the five bytes
    // remain.
    ASSERT_EQ(xbdseek(2, 0, s, r.proc), 0);
    EXPECT_EQ(drain(s, r.proc), Bytes(3, 0x58));
}

TEST(Rle, BlockWithoutData) {
    Reader r(block_file({0x41, 0x42}));
    RleStream *s = &r.proc->textStream;
    rle_open(s, 0, 0, r.proc);
    EXPECT_EQ(r.proc->textSave.dataStart, 0u);
    EXPECT_EQ(r.proc->textSave.dataLength, 0u);
    EXPECT_EQ(xbdgetc(s, r.proc), -1);
    EXPECT_EQ(xbdgetc(s, r.proc), -1);
    // A seek target must lie below the decoded length, so an empty block has no valid target, not
    // even 0.
    EXPECT_EQ(xbdseek(0, 0, s, r.proc), -1);
    EXPECT_EQ(get_d_int(s, r.proc), -1);
}

TEST(Rle, IntegersOnShortData) {
    struct Case {
        Bytes decoded;
        int32_t asInt;
        uint32_t asLong;
    };
    // Integers are stored low byte first and a missing byte counts as 0xFF. A lone 0x12 becomes
    // 0xFF12, sign-extended from 16 bits, and three bytes 01 02 03 become 0xFF030201.
    const Case cases[] = {
        {{}, -1, 0xFFFFFFFFu},
        {{0x12}, static_cast<int16_t>(0xFF12), 0xFFFFFF12u},
        {{0xFE, 0xFF}, -2, 0xFFFFFFFEu},
        {{0x01, 0x02, 0x03}, 0x0201, 0xFF030201u},
        {{0x5A, 0xFE, 0xF0, 0x0D}, static_cast<int16_t>(0xFE5A), 0x0DF0FE5Au},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.decoded));
        // The bytes as literals, then more data that the decoded length excludes.
        Bytes coded = c.decoded;
        // If a stream read beyond its decoded length, 0x77 would appear in the upper bytes instead
        // of 0xFF.
        coded.insert(coded.end(), {0x77, 0x77, 0x77, 0x77});
        Reader r(block_file(coded));
        rle_open(&r.proc->textStream, DATA_AT, static_cast<uint32_t>(c.decoded.size()), r.proc);
        // A second stream on the same block lets the long be read from the first byte without
        // seeking back after the int.
        rle_open(&r.proc->tokenStream, DATA_AT, static_cast<uint32_t>(c.decoded.size()), r.proc);
        EXPECT_EQ(get_d_int(&r.proc->textStream, r.proc), c.asInt);
        EXPECT_EQ(static_cast<uint32_t>(get_d_long(&r.proc->tokenStream, r.proc)), c.asLong);
    }
}

// A block of a few thousand decoded bytes with runs across buffer boundaries.
struct SeekFixture : ::testing::Test {
    Bytes coded;
    Bytes decoded;
    std::unique_ptr<Reader> r;
    RleStream *s = nullptr;

    void SetUp() override {
        std::mt19937 rng(7);
        coded = random_coded(rng, 60);
        // Decoding to the end of the coded bytes gives the block's true length, which is then used
        // to open the stream. The trailer added to the file must stay out of reach.
        decoded = ref_decode(coded, 0, SIZE_MAX, true);
        // The fixed seek targets, 400 among them, need a block well beyond a few buffers, and they
        // must not fall together with length / 2 or length - 2.
        ASSERT_GT(decoded.size(), 1000u);
        r = std::make_unique<Reader>(block_file(coded, {0x5A, 0xFE, 0xF0, 0x0D}));
        s = &r->proc->formatStream;  // 80 bytes: many buffers
        rle_open(s, DATA_AT, static_cast<uint32_t>(decoded.size()), r->proc);
    }
    void read(size_t n) {
        for (size_t i = 0; i < n; ++i) xbdgetc(s, r->proc);
    }
};

TEST_F(SeekFixture, EndsOfTheBlock) {
    const int32_t length = static_cast<int32_t>(decoded.size());
    read(5);
    StreamState before = state(*s);
    // The position is 5 here, so -6 relative lands on -1 and length - 5 lands exactly on the
    // length, the first refused target. INT32_MAX relative does not fit 32 bits when added to 5
    // and must be refused rather than wrap to a negative position.
    for (auto [offset, origin] : {std::pair{length, 0}, std::pair{length + 100, 0}, std::pair{-1, 0},
                                  std::pair{INT32_MIN, 0}, std::pair{-6, 1}, std::pair{length - 5, 1},
                                  std::pair{INT32_MAX, 1}}) {
        SCOPED_TRACE(::testing::Message() << offset << " from " << origin);
        EXPECT_EQ(xbdseek(offset, static_cast<int16_t>(origin), s, r->proc), -1);
        expect_same(state(*s), before);
    }
    EXPECT_EQ(xbdgetc(s, r->proc), decoded[5]);
    ASSERT_EQ(xbdseek(length - 1, 0, s, r->proc), 0);
    EXPECT_EQ(xbdgetc(s, r->proc), decoded.back());
    EXPECT_EQ(xbdgetc(s, r->proc), -1);
}

TEST_F(SeekFixture, InsideTheBufferTouchesOnlyTheBuffer) {
    // One fill of 80 bytes serves all 50 reads, so positions 0 to 79 are buffered and both seeks
    // below stay inside.
    read(50);
    RleSave saved = *s->save;
    size_t calls = r->file.calls.size();
    ASSERT_EQ(xbdseek(3, 0, s, r->proc), 0);
    EXPECT_EQ(std::memcmp(&saved, s->save, sizeof saved), 0);
    EXPECT_EQ(r->file.calls.size(), calls);
    EXPECT_EQ(xbdtell(s, r->proc), 3);
    EXPECT_EQ(xbdgetc(s, r->proc), decoded[3]);
    ASSERT_EQ(xbdseek(70, 1, s, r->proc), 0);  // 74: still in the first 80 bytes
    EXPECT_EQ(xbdgetc(s, r->proc), decoded[74]);
    EXPECT_EQ(std::memcmp(&saved, s->save, sizeof saved), 0);
}

TEST_F(SeekFixture, ForwardAndBackwardLeaveAnEmptyBufferAtTheTarget) {
    const int32_t length = static_cast<int32_t>(decoded.size());
    // The order matters. After the read at 0 the buffer holds 0 to 79, so 81 lies beyond it; after
    // the read at 81 it starts there, so 79 lies just before it. 80 comes last, once length / 2
    // has moved the buffer away.
    for (int32_t target : {400, length - 2, 0, 81, 79, length / 2, 80}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(xbdseek(target, 0, s, r->proc), 0);
        ASSERT_EQ(s->bufCount, 0);  // none of the targets is buffered
        EXPECT_EQ(s->bufLeft, 0);
        EXPECT_EQ(xbdtell(s, r->proc), target);
        EXPECT_EQ(s->bufPos, static_cast<int32_t>(s->save->dataLength) - s->save->fillDataLeft);
        expect_invariants(*s, decoded);
        EXPECT_EQ(xbdgetc(s, r->proc), decoded[target]);
        expect_invariants(*s, decoded);
    }
}

TEST_F(SeekFixture, SkipRefusesCountsNotBelowDataLeft) {
    const int32_t left = s->dataLeft;
    StreamState before = state(*s);
    size_t calls = r->file.calls.size();
    // On a freshly opened stream dataLeft is the whole decoded length. Skipping that much would
    // leave no byte to read, so it is refused, and before the file is touched.
    EXPECT_EQ(skip_rle(left, s, r->proc), -1);
    EXPECT_EQ(skip_rle(left + 1, s, r->proc), -1);
    EXPECT_EQ(skip_rle(INT32_MAX, s, r->proc), -1);
    expect_same(state(*s), before);
    EXPECT_EQ(r->file.calls.size(), calls);

    // skip_rle decodes from wherever the shared reader stands, so the caller has to put the reader
    // at the stream's filePos first.
    xbseek(static_cast<int32_t>(s->filePos), 0, r->proc);
    EXPECT_EQ(skip_rle(left - 1, s, r->proc), 0);
    EXPECT_EQ(s->dataLeft, 1);
    // skip_rle leaves the position fields and the RleSave to its caller.
    EXPECT_EQ(s->filePos, before.s.filePos);
    EXPECT_EQ(s->bufPos, before.s.bufPos);
    EXPECT_EQ(s->bufCount, before.s.bufCount);
    EXPECT_EQ(std::memcmp(&before.save, s->save, sizeof(RleSave)), 0);
}

TEST(Rle, SkipIntoARunLeavesTheRestPending) {
    Reader r(block_file({0xEE, 0x0A, 0x58, 0x41}));
    RleStream *s = &r.proc->textStream;
    rle_open(s, DATA_AT, 11, r.proc);
    xbseek(DATA_AT, 0, r.proc);
    ASSERT_EQ(skip_rle(3, s, r.proc), 0);
    // Three of the run's ten copies are skipped and 7 remain, to be delivered before 0x41.
    // dataLeft drops by the same three, from 11 to 8.
    EXPECT_EQ(s->runCount, 7);
    EXPECT_EQ(s->runByte, 0x58);
    EXPECT_EQ(s->dataLeft, 8);
}

// Random reads, seeks and restores on two streams sharing the reader, checked
// against the reference decoder; the trace of results must not depend on how
// many bytes the host delivers per read.
TEST(Rle, RandomCodedDataAgainstTheReference) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 gen(seed);
        Bytes a = random_coded(gen, 200), b = random_coded(gen, 40);
        // Block a's decoded length may end inside its data, or run on into
        // block b and past the end of the file.
        size_t aLength = std::uniform_int_distribution<size_t>(1, 30000)(gen);
        Bytes file = block_file(a);
        uint32_t bAt = static_cast<uint32_t>(file.size());
        file.insert(file.end(), b.begin(), b.end());
        // The reference decodes from the whole file rather than from a alone, because a long
        // aLength carries the stream into b's bytes and then into 0xFF padding.
        Bytes aDecoded = ref_decode(file, DATA_AT, aLength);
        Bytes bDecoded = ref_decode(file, bAt, 3000);

        std::vector<int64_t> traces[4];
        const uint32_t maxReads[4] = {0, 1, 7, 13};
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(::testing::Message() << "maxRead " << maxReads[t]);
            Reader r(file);
            r.file.maxRead = maxReads[t];
            // Both streams move the one file position of the Proc, so a refill that relied on the
            // reader still being where it left it would fail here.
            RleStream *sa = &r.proc->textStream, *sb = &r.proc->formatStream;
            rle_open(sa, DATA_AT, static_cast<uint32_t>(aLength), r.proc);
            rle_open(sb, bAt, 3000, r.proc);
            std::mt19937 rng(seed * 1000 + 1);  // the same operations for every host
            const int64_t length = static_cast<int64_t>(aLength);
            int64_t pos = 0, bPos = 0;
            auto &trace = traces[t];
            // The model's next byte; past the end -1, and the position rests one past the end.
            auto take = [&]() -> int32_t {
                if (pos >= length) {
                    pos = length + 1;
                    return -1;
                }
                return aDecoded[static_cast<size_t>(pos++)];
            };
            for (int op = 0; op < 400; ++op) {
                int what = std::uniform_int_distribution<int>(0, 9)(rng);
                if (what <= 3) {
                    int n = std::uniform_int_distribution<int>(1, 700)(rng);
                    for (int i = 0; i < n; ++i) {
                        int64_t at = pos;
                        int32_t want = take();
                        int32_t c = xbdgetc(sa, r.proc);
                        ASSERT_EQ(c, want) << "at " << at;
                        trace.push_back(c);
                    }
                } else if (what <= 5) {
                    int16_t origin = static_cast<int16_t>(what - 4);
                    // Half the targets near the ends of the block, where the end test bites.
                    int64_t offset = std::uniform_int_distribution<int64_t>(-10, length + 10)(rng);
                    if (rng() % 2) offset = (rng() % 2 ? length : 0) + std::uniform_int_distribution<int64_t>(-10, 10)(rng);
                    // The drawn value is an absolute target. For origin 1 it is turned into a
                    // distance from the current position, so both origins aim at the same spread
                    // of places.
                    if (origin == 1) offset -= pos;
                    int64_t target = origin == 1 ? pos + offset : offset;
                    int32_t got = xbdseek(static_cast<int32_t>(offset), origin, sa, r.proc);
                    ASSERT_EQ(got, target >= 0 && target < length ? 0 : -1) << target;
                    // A refused seek leaves the model where it was, and the tell at the end of the
                    // round checks that the stream did the same.
                    if (got == 0) pos = target;
                    trace.push_back(got);
                } else if (what == 6) {
                    int32_t v = get_d_int(sa, r.proc);
                    // A missing low byte is masked to 0xFF. A missing high byte is all ones, and
                    // the cast to 16 bits below cuts it to 0xFF00.
                    uint32_t lo = static_cast<uint32_t>(take()) & 0xFF;
                    uint32_t hi = static_cast<uint32_t>(take());
                    ASSERT_EQ(v, static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo)));
                    trace.push_back(v);
                } else if (what == 7) {
                    int n = std::uniform_int_distribution<int>(1, 100)(rng);
                    for (int i = 0; i < n; ++i) {
                        int32_t c = xbdgetc(sb, r.proc);
                        ASSERT_EQ(c, bPos < 3000 ? bDecoded[static_cast<size_t>(bPos)] : -1);
                        if (bPos < 3000) ++bPos;
                        trace.push_back(c);
                    }
                } else if (what == 8 && pos <= length) {
                    // Positions past the end are left out: at length + 1 the subtraction in
                    // rebuild would give a bufLeft of -1 and put bufPtr beyond the filled bytes.
                    rebuild(sa, r.proc);
                    ASSERT_EQ(xbdtell(sa, r.proc), pos);
                } else if (what == 9) {
                    int32_t v = get_d_long(sa, r.proc);
                    uint32_t want = 0;
                    // A missing byte ORs ones into its own place and those above it. That is
                    // harmless, as the bytes after a missing one are missing too.
                    for (int i = 0; i < 4; ++i) want |= static_cast<uint32_t>(take()) << (8 * i);
                    ASSERT_EQ(static_cast<uint32_t>(v), want);
                    trace.push_back(v);
                }
                // The fatal check inside the helper returns from the helper alone; this wrapper
                // makes it end the test, before later operations add misleading failures.
                ASSERT_NO_FATAL_FAILURE(expect_invariants(*sa, aDecoded));
                ASSERT_EQ(xbdtell(sa, r.proc), pos);
            }
        }
        for (int t = 1; t < 4; ++t) EXPECT_EQ(traces[t], traces[0]) << "maxRead " << maxReads[t];
    }
}
