// The 512-byte byte reader: refills, positioning inside and outside the
// buffer, the integer readers on short data, and failing hosts.
#include <gtest/gtest.h>

#include "fixture.h"

using iotest::counting;
using iotest::Reader;
using testhost::FileCall;

namespace {

// The reader's fields that a refused seek must leave alone.
struct ReaderState {
    int16_t bufLeft, bufCount;
    int32_t bufPos;
    // The pointer is compared by address, so two states can be equal only if they were taken from
    // the same record.
    const uint8_t *bufPtr;
    bool operator==(const ReaderState &) const = default;
};
ReaderState state(const Proc *p) { return {p->bufLeft, p->bufCount, p->bufPos, p->bufPtr}; }

}  // namespace

TEST(Reader, EmptyFile) {
    Reader r({});
    // Each missing byte reads as -1, whose bits fill the integers with ones; this is why get_int
    // and get_long give -1 as well.
    EXPECT_EQ(xbgetc(r.proc), -1);
    EXPECT_EQ(get_int(r.proc), -1);
    EXPECT_EQ(get_long(r.proc), -1);
}

TEST(Reader, SixHundredBytesInSequence) {
    Reader r(counting(600));
    for (int i = 0; i < 600; ++i) ASSERT_EQ(xbgetc(r.proc), i % 251) << i;
    EXPECT_EQ(xbtell(r.proc), 600);
    EXPECT_EQ(xbgetc(r.proc), -1);

    auto reads = r.calls(FileCall::Read);
    ASSERT_EQ(reads.size(), 3u);
    // The second buffer is short, 600 - 512 = 88 bytes, and the third starts at the end of the
    // file and gets nothing. The request stays 512 each time.
    const int64_t at[] = {0, 512, 600};
    const uint32_t got[] = {512, 88, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reads[i].a, 512u);
        EXPECT_EQ(reads[i].b, at[i]);
        EXPECT_EQ(reads[i].delivered, got[i]);
    }
    // Every refill seeks first, to where the buffer must start.
    auto seeks = r.calls(FileCall::Seek);
    ASSERT_EQ(seeks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seeks[i].a, 0u);
        EXPECT_EQ(seeks[i].b, at[i]);
    }
}

TEST(Reader, ExhaustedStaysAtMinusOneAndRetries) {
    Reader r(counting(600));
    ASSERT_EQ(xbseek(600, 0, r.proc), 0);
    // bufLeft has 16 bits, so 70000 further decrements would wrap it to a positive count and stale
    // bytes would be served. It has to stop at -1.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(xbgetc(r.proc), -1);
    EXPECT_EQ(r.proc->bufLeft, -1);
    EXPECT_EQ(xbtell(r.proc), 601);  // one past the end
    auto reads = r.calls(FileCall::Read);
    // No end-of-file state is remembered: each call asks the host again, and at 600, not at the
    // 601 that xbtell reports.
    EXPECT_EQ(reads.size(), 70000u);
    EXPECT_EQ(reads.back().b, 600);
    // A seek brings it back.
    ASSERT_EQ(xbseek(599, 0, r.proc), 0);
    EXPECT_EQ(xbgetc(r.proc), 599 % 251);
}

TEST(Reader, FailedReadIsRetriedAtTheSameOffset) {
    Reader r(counting(600));
    r.file.failReadAt = 0;
    r.file.failReadOnce = true;
    r.file.failReadDelivers = 7;  // a failed read's bytes are not used
    EXPECT_EQ(xbgetc(r.proc), -1);
    // The position moves to 1 as if a byte had been read, but the retry starts at 0 again, so the
    // next two calls return bytes 0 and 1 and nothing is skipped.
    EXPECT_EQ(xbtell(r.proc), 1);
    EXPECT_EQ(xbgetc(r.proc), 0);
    EXPECT_EQ(xbgetc(r.proc), 1);
    auto reads = r.calls(FileCall::Read);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].b, 0);
}

TEST(Reader, OverReportingHostNeverFillsPastTheBuffer) {
    Reader r(counting(1100));
    // If the surplus were believed, bytes beyond buf would be served and the second read would not
    // start at 512. The 1024 bytes below span exactly two full buffers.
    r.file.overReport = 100;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(xbgetc(r.proc), i % 251) << i;
    EXPECT_LE(r.proc->bufCount, READER_BUF_SIZE);
    auto reads = r.calls(FileCall::Read);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].b, 512);
}

TEST(Reader, ShortReadsGiveTheSameBytes) {
    // A short read does not mean the end of the file; only a read of zero bytes does. With a limit
    // of 1, each byte needs its own refill.
    for (uint32_t maxRead : {1u, 7u, 13u}) {
        SCOPED_TRACE(maxRead);
        Reader r(counting(600));
        r.file.maxRead = maxRead;
        for (int i = 0; i < 600; ++i) ASSERT_EQ(xbgetc(r.proc), i % 251) << i;
        EXPECT_EQ(xbgetc(r.proc), -1);
    }
}

TEST(Reader, SeekInsideOrOutsideTheBuffer) {
    struct Case {
        int32_t target;
        bool buffered;
    };
    // 511 and 512 lie on either side of the buffer's end. A target past the end of the file, 5000,
    // is accepted, and only the read that follows gives -1.
    const Case cases[] = {{0, true}, {100, true}, {511, true}, {512, false}, {599, false}, {5000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Reader r(counting(600));
        ASSERT_EQ(xbgetc(r.proc), 0);  // buffer: 0 to 511
        size_t before = r.file.calls.size();
        ASSERT_EQ(xbseek(c.target, 0, r.proc), 0);
        EXPECT_EQ(xbtell(r.proc), c.target);
        if (c.buffered) {
            EXPECT_EQ(r.file.calls.size(), before);
            EXPECT_EQ(r.proc->bufCount, 512);
        } else {
            ASSERT_EQ(r.file.calls.size(), before + 1);
            EXPECT_EQ(r.file.calls.back().kind, FileCall::Seek);
            EXPECT_EQ(r.file.calls.back().a, 0u);
            EXPECT_EQ(r.file.calls.back().b, c.target);
            EXPECT_EQ(r.proc->bufCount, 0);
            EXPECT_EQ(r.proc->bufLeft, 0);
            EXPECT_EQ(r.proc->bufPos, c.target);
        }
        EXPECT_EQ(xbgetc(r.proc), c.target < 600 ? c.target % 251 : -1);
    }
}

TEST(Reader, StepBackFourWithinOrAcrossARefill) {
    // Four bytes read inside one buffer: served from it.
    Reader r(counting(600));
    for (int i = 0; i < 4; ++i) xbgetc(r.proc);
    size_t before = r.file.calls.size();
    ASSERT_EQ(xbseek(-4, 1, r.proc), 0);
    EXPECT_EQ(r.file.calls.size(), before);
    EXPECT_EQ(xbgetc(r.proc), 0);

    // Four bytes that crossed the refill at 512: the host is sought and read again.
    Reader s(counting(600));
    // 512 bytes come from the first buffer and two from the second, so the position is 514. Four
    // back is 510, which the refill has already overwritten.
    for (int i = 0; i < 514; ++i) xbgetc(s.proc);
    ASSERT_EQ(xbseek(-4, 1, s.proc), 0);
    EXPECT_EQ(xbtell(s.proc), 510);
    EXPECT_EQ(s.file.calls.back().kind, FileCall::Seek);
    EXPECT_EQ(s.file.calls.back().b, 510);
    EXPECT_EQ(xbgetc(s.proc), 510 % 251);
    // The new buffer starts at the target itself; buffers are not aligned to multiples of 512.
    EXPECT_EQ(s.calls(FileCall::Read).back().b, 510);
}

TEST(Reader, SeekFromTheEnd) {
    Reader r(counting(600));
    ASSERT_EQ(xbseek(-10, 2, r.proc), 0);
    EXPECT_EQ(xbtell(r.proc), 590);
    EXPECT_EQ(xbgetc(r.proc), 590 % 251);
    auto seeks = r.calls(FileCall::Seek);
    // The xbgetc above adds a seek of its own when it refills, so only a minimum is asserted.
    ASSERT_GE(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].a, 2u);
    EXPECT_EQ(seeks[0].b, -10);
    EXPECT_EQ(seeks[1].a, 0u);
    EXPECT_EQ(seeks[1].b, 590);
}

TEST(Reader, SeekFromTheEndIntoTheBuffer) {
    Reader r(counting(600));
    ASSERT_EQ(xbgetc(r.proc), 0);  // buffer: 0 to 511
    size_t from = r.file.calls.size();
    // 600 - 590 = 10, which the buffer holds. The host is left at 10 as well, but each refill
    // seeks for itself, so this does not disturb later reads.
    ASSERT_EQ(xbseek(-590, 2, r.proc), 0);
    // The host was moved to the end and told; the buffer serves the target.
    ASSERT_EQ(r.file.calls.size(), from + 2);
    EXPECT_EQ(r.file.calls[from].kind, FileCall::Seek);
    EXPECT_EQ(r.file.calls[from + 1].kind, FileCall::Tell);
    EXPECT_EQ(xbtell(r.proc), 10);
    EXPECT_EQ(xbgetc(r.proc), 10);
}

TEST(Reader, IntegerAcrossAReadThatFailedOnce) {
    // The low byte is lost to a failed read; the retry delivers the high one.
    Reader r({0x12, 0x34});
    r.file.failReadAt = 0;
    r.file.failReadOnce = true;
    // The failed read gives -1, so the low byte is 0xFF. The retry starts at offset 0 again and
    // makes 0x12 the high byte; 0x34 stays unread.
    EXPECT_EQ(get_int(r.proc), 0x12FF);
}

TEST(Reader, RefusedSeeksChangeNothing) {
    struct Case {
        const char *what;
        int32_t offset;
        int16_t origin;
        int failSeekAfter, failTellAfter;
    };
    // All cases start at position 10. Offset -11 leads to -1, INT32_MAX + 10 does not fit 31 bits,
    // and 600 - 601 is again -1. In the last two columns, 0 makes the next such call fail and -1
    // means no failure.
    const Case cases[] = {
        {"negative absolute", -1, 0, -1, -1},
        {"relative before the start", -11, 1, -1, -1},
        {"relative past 31 bits", INT32_MAX, 1, -1, -1},
        {"from the end before the start", -601, 2, -1, -1},
        {"from the end, seek fails", 0, 2, 0, -1},
        {"from the end, tell fails", 0, 2, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(counting(600));
        for (int i = 0; i < 10; ++i) xbgetc(r.proc);
        ReaderState before = state(r.proc);
        // Filling the buffer has already used a seek, so the case's value is added to the count so
        // far.
        r.file.failSeekAfter = c.failSeekAfter < 0 ? -1 : r.file.count(FileCall::Seek) + c.failSeekAfter;
        r.file.failTellAfter = c.failTellAfter;
        EXPECT_EQ(xbseek(c.offset, c.origin, r.proc), -1);
        EXPECT_EQ(state(r.proc), before);
        EXPECT_EQ(xbgetc(r.proc), 10);
    }
}

TEST(Reader, FailedHostSeekStillResetsTheReader) {
    Reader r(counting(600));
    xbgetc(r.proc);
    r.file.failSeekAfter = r.file.count(FileCall::Seek);
    // Unlike the refused seeks above, a valid target that the host fails to reach is kept. After
    // -1 a caller therefore cannot assume that the old position still holds.
    EXPECT_EQ(xbseek(550, 0, r.proc), -1);
    EXPECT_EQ(r.proc->bufPos, 550);
    EXPECT_EQ(r.proc->bufCount, 0);
    EXPECT_EQ(xbtell(r.proc), 550);
    r.file.failSeekAfter = -1;
    EXPECT_EQ(xbgetc(r.proc), 550 % 251);  // the refill seeks to the target again
}

TEST(Reader, UngetAfterTheFirstByteOfABuffer) {
    Reader r(counting(600));
    ASSERT_EQ(xbgetc(r.proc), 0);
    // One step back restores both the pointer and the count, so the byte is served again from the
    // buffer.
    xbungetc(r.proc);
    EXPECT_EQ(r.proc->bufPtr, r.proc->buf);
    EXPECT_EQ(r.proc->bufLeft, r.proc->bufCount);
    EXPECT_EQ(xbtell(r.proc), 0);
    EXPECT_EQ(xbgetc(r.proc), 0);
}

TEST(Reader, IntegersOnShortData) {
    struct Case {
        std::vector<uint8_t> bytes;
        // get_int reads 16 bits with a sign, so the bytes 0x5A, 0xFE give 0xFE5A, which is -422.
        int32_t asInt;    // get_int on the bytes
        uint32_t asLong;  // get_long on the bytes
    };
    // Bytes come low first, and each missing one is filled with 0xFF. The single byte 0x12 gives
    // 0xFF12 as an integer and 0xFFFFFF12 as a long; three bytes lack only the top one, giving
    // 0xFF030201.
    const Case cases[] = {
        {{}, -1, 0xFFFFFFFFu},
        {{0x12}, static_cast<int16_t>(0xFF12), 0xFFFFFF12u},
        {{0x34, 0x12}, 0x1234, 0xFFFF1234u},
        {{0xFE, 0xFF}, -2, 0xFFFFFFFEu},
        {{0x01, 0x02, 0x03}, 0x0201, 0xFF030201u},
        {{0x5A, 0xFE, 0xF0, 0x0D}, static_cast<int16_t>(0xFE5A), 0x0DF0FE5Au},
        {{0x00, 0x80, 0x00, 0x80}, -32768, 0x80008000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Reader a(c.bytes);
        EXPECT_EQ(get_int(a.proc), c.asInt);
        // A second reader is needed because get_int has already consumed the first bytes of the
        // other.
        Reader b(c.bytes);
        EXPECT_EQ(static_cast<uint32_t>(get_long(b.proc)), c.asLong);
    }
}
