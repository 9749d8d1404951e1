// The wrappers over the host's file routines: argument order, results, and
// what reaches the caller when the host fails or over-reports.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

using testhost::FileCall;
using testhost::MemFile;

TEST(BlockSeek, PassesOriginBeforeOffsetAndMapsTheResult) {
    MemFile file(iotest::counting(600));
    EXPECT_EQ(VwBlockSeek(file.handle(), 100, 0), 0);
    // 600 - 10 puts the host at 590, yet the result is 0: success is reported as 0 and not as the
    // new position.
    EXPECT_EQ(VwBlockSeek(file.handle(), -10, 2), 0);
    ASSERT_EQ(file.calls.size(), 2u);
    EXPECT_EQ(file.calls[0].kind, FileCall::Seek);
    EXPECT_EQ(file.calls[0].a, 0u);    // origin
    EXPECT_EQ(file.calls[0].b, 100);   // offset
    EXPECT_EQ(file.calls[1].a, 2u);
    EXPECT_EQ(file.calls[1].b, -10);
    EXPECT_EQ(file.pos, 590u);

    // The value is the number of seeks to let through, so 0 refuses the next one although two have
    // already succeeded.
    file.failSeekAfter = 0;
    EXPECT_EQ(VwBlockSeek(file.handle(), 5, 0), -1);
    EXPECT_EQ(file.pos, 590u);
}

TEST(BlockTell, ReportsThePositionOrMinusOne) {
    MemFile file(iotest::counting(600));
    EXPECT_EQ(VwBlockTell(file.handle()), 0);
    file.pos = 123;
    EXPECT_EQ(VwBlockTell(file.handle()), 123);
    file.failTellAfter = 0;
    EXPECT_EQ(VwBlockTell(file.handle()), -1);
    // The refused tell is recorded too: two good calls and one failed.
    EXPECT_EQ(file.count(FileCall::Tell), 3);
}

TEST(BlockRead, CountAndResult) {
    // A failAt of -1 means no failure; other values are file offsets. A failed read still reports
    // its bytes: with 7 delivered, count is 7 while the result is -1.
    struct Case {
        const char *what;
        uint16_t size;
        int64_t failAt;
        uint32_t failDelivers;
        uint32_t overReport;
        uint16_t count;
        int32_t result;
    };
    const Case cases[] = {
        {"whole request", 100, -1, 0, 0, 100, 0},
        {"short at the end", 512, -1, 0, 0, 300, 0},
        {"fails after 7 bytes", 100, 10, 7, 0, 7, -1},
        {"fails delivering nothing", 100, 0, 0, 0, 0, -1},
        {"over-report is cut to the size", 100, -1, 0, 50, 100, 0},
        {"over-report past 65535 is cut to the size", 65535, -1, 0, 0x20000, 65535, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 512-byte request gets a file of only 300 bytes to make it run short; 70000 bytes are
        // enough for the largest request, 65535.
        MemFile file(iotest::counting(c.size == 512 ? 300 : 70000));
        file.failReadAt = c.failAt;
        file.failReadDelivers = c.failDelivers;
        file.overReport = c.overReport;
        std::vector<uint8_t> buf(c.size + 16u, 0xCC);
        // A preset that no case expects shows that count is written even when nothing was
        // delivered.
        uint16_t count = 0xBEEF;
        EXPECT_EQ(VwBlockRead(file.handle(), buf.data(), c.size, &count), c.result);
        EXPECT_EQ(count, c.count);
        ASSERT_EQ(file.calls.size(), 1u);
        EXPECT_EQ(file.calls[0].a, c.size);  // the size widened, not changed
        // The index is as wide as count, and the loop ends at 65535 before it could wrap.
        for (uint16_t i = 0; i < count; ++i) ASSERT_EQ(buf[i], i % 251) << i;
    }
}

TEST(BlockRead, EndOfFileIsZeroBytesAndSuccess) {
    MemFile file(iotest::counting(10));
    file.pos = 10;
    uint8_t buf[8];
    // The end of the file is told from the count alone, since the result is 0 as for a full read;
    // 99 proves that the 0 was stored.
    uint16_t count = 99;
    EXPECT_EQ(VwBlockRead(file.handle(), buf, sizeof buf, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(BlockClose, ReturnsZeroWhateverCloseReports) {
    for (int32_t r : {0, -1, 7}) {
        MemFile file;
        file.closeResult = r;
        EXPECT_EQ(VwBlockClose(file.handle()), 0);
        EXPECT_TRUE(file.closed);
        EXPECT_EQ(file.count(FileCall::Close), 1);
    }
}
