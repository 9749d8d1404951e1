// A host whose file routines fail, read short, or report more than they
// delivered; and the host's own buffers, which the filter must not write past
// what it was asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "interface/interface.h"
#include "proc.h"

namespace {

using robust::Bytes;
using robust::Outcome;
using robust::readThrough;
using robust::smallDoc;
using testhost::FileCall;
using testhost::Session;

// The reading of the unharmed document, for comparison.
const Outcome &reference() {
    static const Outcome o = readThrough(smallDoc());
    return o;
}

TEST(Faults, TheReferenceReadsToTheEnd) {
    const Outcome &o = reference();
    ASSERT_EQ(o.open, 0);
    ASSERT_EQ(o.section, 0);
    EXPECT_TRUE(o.ended);
    EXPECT_NE(o.trace.find("SOChar"), std::string::npos);
}

// A read that fails at every offset in turn, once or for good, and delivering
// nothing or part of what was asked: every call still returns a sound result
// and the reading ends.
TEST(Faults, ReadFailsAtEveryOffset) {
    const Bytes &doc = smallDoc();
    for (uint32_t delivers : {0u, 7u}) {
        for (bool once : {true, false}) {
            for (size_t at = 0; at <= doc.size(); ++at) {
                SCOPED_TRACE("offset " + std::to_string(at) + (once ? " once" : " for good") + ", delivers " +
                             std::to_string(delivers));
                Session s(doc);
                s.file.failReadAt = static_cast<int64_t>(at);
                s.file.failReadOnce = once;
                s.file.failReadDelivers = delivers;
                Outcome o = readThrough(s);
                if (o.section == 0) {
                    EXPECT_TRUE(o.ended);
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// Seeks, then tells, that fail once so many have succeeded, for every count
// up to what the unharmed reading makes. After the reading, the host's own
// character reader works the same file, so that tell failures reach it too.
TEST(Faults, SeekAndTellFailAfterEveryCount) {
    Session ref(smallDoc());
    readThrough(ref);
    const int seeks = ref.file.count(FileCall::Seek);
    ASSERT_GT(seeks, 0);
    for (bool tell : {false, true}) {
        for (int n = 0; n <= (tell ? 4 : seeks + 1); ++n) {
            SCOPED_TRACE(std::string(tell ? "tell" : "seek") + " fails after " + std::to_string(n));
            Session s(smallDoc());
            (tell ? s.file.failTellAfter : s.file.failSeekAfter) = n;
            Outcome o = readThrough(s);
            if (o.section == 0) {
                EXPECT_TRUE(o.ended);
            }
            // The character reader: to the end (a tell), then back, then a character.
            int32_t r = VwCharSeek(s.cf, 0, 2);
            EXPECT_TRUE(r == 0 || r == -1);
            if (r == 0) {
                EXPECT_EQ(VW_CHAR_GETC(s.cf), -1);
            }
            r = VwCharSeek(s.cf, 100, 0);
            EXPECT_TRUE(r == 0 || r == -1);
            int32_t c = VW_CHAR_GETC(s.cf);
            if (tell) {
                // Seeks work: the failing tell only costs a seek the refill might have saved.
                EXPECT_EQ(r, 0);
                EXPECT_EQ(c, smallDoc()[100]);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Short host reads deliver the same document.
TEST(Faults, ShortReadsGiveTheSameOutput) {
    for (uint32_t n : {1u, 7u, 13u}) {
        SCOPED_TRACE("reads of at most " + std::to_string(n));
        Session s(smallDoc());
        s.file.maxRead = n;
        EXPECT_EQ(readThrough(s).trace, reference().trace);
    }
}

// A read that reports more bytes than it was asked for: the filter takes at most
// its buffer's worth, so its counters never point past its buffers.
TEST(Faults, OverReportingReadsStayInsideTheBuffers) {
    for (uint32_t extra : {1u, 100u, 70000u}) {
        SCOPED_TRACE("reports " + std::to_string(extra) + " more");
        Session s(smallDoc());
        s.file.overReport = extra;
        if (s.open() != 0 || s.section() != 0) continue;
        for (int i = 0; i < robust::kMaxReadCalls; ++i) {
            s.read();
            const Proc *p = s.proc;
            ASSERT_GE(p->bufCount, 0);
            ASSERT_LE(p->bufCount, READER_BUF_SIZE);
            ASSERT_LE(p->bufLeft, p->bufCount);
            for (const RleStream *st : {&p->formatStream, &p->infoStream, &p->textStream, &p->tokenStream}) {
                ASSERT_LE(st->bufCount, st->bufSize);
                ASSERT_LE(st->bufLeft, st->bufCount);
            }
        }
        uint16_t count = 0;
        uint8_t buf[64];
        ASSERT_EQ(VwBlockSeek(s.file.handle(), 0, 0), 0);
        EXPECT_EQ(VwBlockRead(s.file.handle(), buf, sizeof buf, &count), 0);
        EXPECT_EQ(count, sizeof buf);
        // The character reader's buffer, which the host fills itself.
        EXPECT_EQ(VwCharSeek(s.cf, 0, 0), 0);
        EXPECT_EQ(VW_CHAR_GETC(s.cf), smallDoc()[0]);
        EXPECT_LE(s.cf->charCount, uint32_t{JW_CHARBUF_SIZE});
    }
}

// Host buffers the filter writes into, padded with guard bytes: nothing past
// what the entry writes may change.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kPad = 32;

size_t untouchedFrom(const uint8_t *b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != kGuard) return i;
    return to;
}

TEST(Guards, GetInfoWritesOnlyItsItem) {
    const struct {
        uint16_t id;
        size_t size;
    } items[] = {{0, 0}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 6}, {8, 12},
                 {9, 9}, {10, 2}, {11, 2}, {12, 4}, {13, 0}, {0xFFFF, 0}};
    for (const auto &it : items) {
        alignas(8) uint8_t buf[kPad];
        std::memset(buf, kGuard, sizeof buf);
        VwGetInfo(buf, it.id, nullptr);
        EXPECT_EQ(untouchedFrom(buf, it.size, sizeof buf), sizeof buf) << "id " << it.id;
    }
}

TEST(Guards, GetDataWritesEightyBytes) {
    Session s(smallDoc());
    ASSERT_EQ(s.open(), 0);
    alignas(8) uint8_t buf[VW_SAVE_SIZE + kPad];
    std::memset(buf, kGuard, sizeof buf);
    s.filter.getData(buf, s.proc);
    EXPECT_EQ(untouchedFrom(buf, VW_SAVE_SIZE, sizeof buf), sizeof buf);
}

TEST(Guards, FileInfoGetsOnlyItsCodeAndName) {
    Session s(smallDoc());
    alignas(8) uint8_t buf[sizeof(FileInfo) + kPad];
    std::memset(buf, kGuard, sizeof buf);
    s.open(JW_FILEID_QAWRITE3, reinterpret_cast<FileInfo *>(buf));
    EXPECT_EQ(untouchedFrom(buf, 0, 2), 2u);
    EXPECT_EQ(untouchedFrom(buf, 4 + sizeof "JustWrite 1.0", sizeof buf), sizeof buf);
}

TEST(Guards, GetRtnsFillsOnlyTheSlotsItIsGiven) {
    for (uint16_t n : {uint16_t{18}, uint16_t{19}}) {
        alignas(8) uint8_t buf[VW_RTN_COUNT * sizeof(VwRtn) + kPad];
        std::memset(buf, kGuard, sizeof buf);
        VwGetRtns(reinterpret_cast<VwRtn *>(buf), n);
        EXPECT_EQ(untouchedFrom(buf, n * sizeof(VwRtn), sizeof buf), sizeof buf) << n;
    }
}

TEST(Guards, BlockReadCountIsSixteenBits) {
    Session s(smallDoc());
    alignas(8) uint8_t cnt[2 + kPad];
    std::memset(cnt, kGuard, sizeof cnt);
    uint8_t buf[16];
    EXPECT_EQ(VwBlockRead(s.file.handle(), buf, sizeof buf, reinterpret_cast<uint16_t *>(cnt)), 0);
    EXPECT_EQ(untouchedFrom(cnt, 2, sizeof cnt), sizeof cnt);
}

}  // namespace
