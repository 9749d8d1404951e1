// Entries called out of order or with null arguments: every stream entry of the
// routine table returns -1 and changes nothing (not a byte of the record, no
// call on the host's file or output routines), and the entries without a result
// do nothing. The sanitizer build runs these too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "docs.h"
#include "jwwriter.h"
#include "proc.h"
#include "testhost.h"

namespace {

const std::vector<uint8_t> &document() {
    static const std::vector<uint8_t> doc = jwwriter::write(fuzzdocs::sample(2));
    return doc;
}

// The states in which only VwStreamOpen may run (and, after a failed section, another
// section), each reached on a fresh session.
struct WrongState {
    const char *name;
    std::function<void(testhost::Session &)> reach;
    bool sectionMayRun = false;
};

const WrongState kWrongStates[] = {
    {"a new record", [](testhost::Session &) {}},
    {"after a failed open",
     [](testhost::Session &s) {
         s.file.data.resize(5);  // cut inside the header
         ASSERT_EQ(s.open(), -1);
     }},
    {"after a failed section",
     [](testhost::Session &s) {
         s.file.data.resize(600);  // cut inside the content
         ASSERT_EQ(s.open(), 0);
         ASSERT_EQ(s.section(), -1);
     },
     true},
    {"after close",
     [](testhost::Session &s) {
         ASSERT_TRUE(s.readAll());
         s.filter.streamClose(s.cf, s.proc);
     }},
};

// A stream entry that returns a result.
struct StreamEntry {
    const char *name;
    std::function<int32_t(testhost::Session &, CharFile *, Proc *)> call;
};

const StreamEntry kStreamEntries[] = {
    {"VwStreamSection", [](testhost::Session &s, CharFile *cf, Proc *p) { return s.filter.streamSection(cf, p); }},
    {"VwStreamRead", [](testhost::Session &s, CharFile *cf, Proc *p) { return s.filter.streamRead(cf, p); }},
    {"VwStreamTell", [](testhost::Session &s, CharFile *cf, Proc *p) { return s.filter.streamTell(cf, p); }},
    {"VwStreamSeek", [](testhost::Session &s, CharFile *cf, Proc *p) { return s.filter.streamSeek(cf, p); }},
};

// What a call may not change: the whole record, the host's file calls and the output.
struct Unchanged {
    std::vector<uint8_t> record;
    size_t fileCalls;
    size_t lines;
    explicit Unchanged(const testhost::Session &s)
        : record(reinterpret_cast<const uint8_t *>(s.proc), reinterpret_cast<const uint8_t *>(s.proc) + sizeof(Proc)),
          fileCalls(s.file.calls.size()), lines(s.rec.lines.size()) {}
    void check(const testhost::Session &s) const {
        EXPECT_EQ(std::memcmp(record.data(), s.proc, sizeof(Proc)), 0);
        EXPECT_EQ(s.file.calls.size(), fileCalls);
        EXPECT_EQ(s.rec.lines.size(), lines);
    }
};

TEST(Order, StreamEntriesOutOfOrderReturnMinusOneAndChangeNothing) {
    for (const WrongState &state : kWrongStates) {
        for (const StreamEntry &entry : kStreamEntries) {
            if (state.sectionMayRun && std::string(entry.name) == "VwStreamSection") continue;
            SCOPED_TRACE(std::string(entry.name) + " " + state.name);
            testhost::Session s(document());
            state.reach(s);
            Unchanged before(s);
            EXPECT_EQ(entry.call(s, s.cf, s.proc), -1);
            before.check(s);
        }
    }
}

TEST(Order, AFreshOpenAfterAWrongStateReadsTheDocument) {
    for (const WrongState &state : kWrongStates) {
        SCOPED_TRACE(state.name);
        testhost::Session s(document());
        state.reach(s);
        s.file.data = document();
        s.rec.lines.clear();
        EXPECT_TRUE(s.readAll());
        VwReason r{};
        ASSERT_EQ(s.filter.getInfo(&r, VW_INFO_REASON, s.proc), 1);
        EXPECT_EQ(r.code, VW_REASON_NONE);  // the open forgets the earlier failure
    }
}

TEST(Order, ReadTellAndSeekNeedTheSection) {
    testhost::Session s(document());
    ASSERT_EQ(s.open(), 0);
    for (const StreamEntry &entry : kStreamEntries) {
        if (std::string(entry.name) == "VwStreamSection") continue;
        SCOPED_TRACE(entry.name);
        Unchanged before(s);
        EXPECT_EQ(entry.call(s, s.cf, s.proc), -1);
        before.check(s);
    }
    EXPECT_EQ(s.section(), 0);
}

// The entries that read through the handle refuse a null one; VwStreamSection and
// VwStreamTell do not use theirs (the section reads through the handle the open
// stored), so a null handle gives them the same result as the real one.
TEST(Order, NullCharFileIsRefusedOnlyWhereTheHandleIsUsed) {
    testhost::Session s(document());
    EXPECT_EQ(s.filter.streamOpen(nullptr, JW_FILEID_JUSTWRITE1, nullptr, nullptr, s.proc), -1);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.filter.streamSection(nullptr, s.proc), 0);
    const std::string withNull = s.rec.joined();
    for (const StreamEntry &entry : kStreamEntries) {
        std::string name = entry.name;
        if (name == "VwStreamSection" || name == "VwStreamTell") continue;
        SCOPED_TRACE(name);
        Unchanged before(s);
        EXPECT_EQ(entry.call(s, nullptr, s.proc), -1);
        before.check(s);
    }
    EXPECT_GT(s.readToEnd(), 0);
    const std::string whole = s.rec.joined();

    testhost::Session real(document());
    ASSERT_EQ(real.open(), 0);
    ASSERT_EQ(real.section(), 0);
    EXPECT_EQ(real.rec.joined(), withNull);
    real.readToEnd();
    EXPECT_EQ(real.rec.joined(), whole);
}

// A snapshot taken with a null handle is the one taken with the real handle, and it
// restores: the reading from it on is the same.
TEST(Order, TellWithANullHandleRecordsThePosition) {
    testhost::Session s(document());
    s.rec.answer = [](uint16_t, size_t) { return SO_STOP; };
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    ASSERT_EQ(s.read(), 0);
    ASSERT_EQ(s.filter.streamTell(nullptr, s.proc), 0);
    std::vector<uint8_t> withNull(VW_SAVE_SIZE);
    s.filter.getData(withNull.data(), s.proc);
    EXPECT_EQ(s.snapshot(), withNull);
    const size_t mark = s.rec.lines.size();
    ASSERT_EQ(s.read(), 0);
    const std::string after = s.rec.joined(mark);
    ASSERT_EQ(s.restore(withNull), 0);
    const size_t again = s.rec.lines.size();
    ASSERT_EQ(s.read(), 0);
    EXPECT_EQ(s.rec.joined(again), after);
}

// A section that failed on a host read that fails once may be called again: it starts
// the section anew, and the document then reads as if nothing had failed. The host
// delivers 32 bytes a read, so that the section reads bytes the open has not; every
// 16th offset of the file is tried for the failing read, and those that the open
// passes and the section meets are the cases.
TEST(Order, ASectionAfterAFailedOneStartsAnew) {
    testhost::Session clean(document());
    ASSERT_TRUE(clean.readAll());
    const std::string expected = clean.rec.joined();
    int cases = 0;
    for (size_t at = 0; at < document().size(); at += 16) {
        testhost::Session s(document());
        s.file.maxRead = 32;
        s.file.failReadAt = static_cast<int64_t>(at);
        s.file.failReadOnce = true;
        if (s.open() != 0) continue;
        if (s.section() == 0) continue;
        SCOPED_TRACE("read fails once at " + std::to_string(at));
        ++cases;
        VwReason r{};
        ASSERT_EQ(s.filter.getInfo(&r, VW_INFO_REASON, s.proc), 1);
        EXPECT_EQ(r.code, VW_REASON_READ_FAILED);
        EXPECT_EQ(s.read(), -1);  // the failed section readied nothing to read
        s.rec.lines.clear();
        ASSERT_EQ(s.section(), 0);
        s.readToEnd();
        EXPECT_EQ(s.rec.joined(), expected);
        ASSERT_EQ(s.filter.getInfo(&r, VW_INFO_REASON, s.proc), 1);
        EXPECT_EQ(r.code, VW_REASON_NONE);  // the earlier section's failure no longer holds
        EXPECT_EQ(r.offset, -1);
    }
    EXPECT_GT(cases, 0);
}

TEST(Order, NullProcIsRefusedByEveryEntry) {
    testhost::Session s(document());
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    const testhost::Filter &f = s.filter;
    Unchanged before(s);
    FileInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(f.streamOpen(s.cf, JW_FILEID_JUSTWRITE1, nullptr, &info, nullptr), -1);
    EXPECT_EQ(info.infoCode, 0x5A5A);  // not even the file information is written
    for (const StreamEntry &entry : kStreamEntries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.call(s, s.cf, nullptr), -1);
    }
    uint8_t buf[VW_SAVE_SIZE];
    std::memset(buf, 0x33, sizeof buf);
    EXPECT_EQ(f.getInfo(buf, VW_INFO_REASON, nullptr), 0);
    EXPECT_EQ(f.getInfo(buf, VW_INFO_SAVE_SIZE, nullptr), 1);  // the fixed items need no record
    f.getData(buf, nullptr);
    f.setData(buf, nullptr);
    f.setUser(1, 2, nullptr);
    f.setSoRtn(SO_CHAR, nullptr, nullptr);
    f.streamClose(s.cf, nullptr);
    f.streamReadRecord(s.cf, 0, nullptr);
    f.doSpecial(s.cf, 0, 0, 0, 0, nullptr);
    CharFile *cf = reinterpret_cast<CharFile *>(&buf);
    f.localUp(s.file.handle(), &cf, nullptr);
    EXPECT_EQ(cf, nullptr);  // no CharFile is made for no record
    BlockFile back = s.file.handle();
    f.localDown(nullptr, &back, nullptr);
    EXPECT_EQ(back, nullptr);
    f.localDown(nullptr, nullptr, nullptr);
    f.localUp(s.file.handle(), nullptr, s.proc);
    f.getData(nullptr, s.proc);
    f.setData(nullptr, s.proc);
    EXPECT_EQ(f.getInfo(nullptr, VW_INFO_REASON, s.proc), 0);
    f.freeProc(nullptr);
    before.check(s);
    EXPECT_GT(s.readToEnd(), 0);
}

// The exported block and character-file entries give their failure result for null files.
TEST(Order, FileEntriesRefuseNullFiles) {
    uint8_t buf[4];
    uint16_t count = 7;
    EXPECT_EQ(VwBlockRead(nullptr, buf, sizeof buf, &count), -1);
    EXPECT_EQ(VwBlockSeek(nullptr, 0, ORIGIN_START), -1);
    EXPECT_EQ(VwBlockTell(nullptr), -1);
    EXPECT_EQ(VwBlockClose(nullptr), -1);
    EXPECT_EQ(VwCharSeek(nullptr, 0, ORIGIN_START), -1);
    EXPECT_EQ(VwCharTell(nullptr), -1);
    EXPECT_EQ(vxfilbuf(nullptr), -1);
    EXPECT_EQ(VwBlockOpen(nullptr, "x.jw", 0), VW_BLOCKFILE_FAILED);
    EXPECT_EQ(VwCharBlockOpen(nullptr, "x.jw", 0), VW_CHARFILE_FAILED);
    EXPECT_EQ(VwCharBlockClose(nullptr), -1);
    EXPECT_EQ(VwBlockToChar(nullptr), nullptr);
    EXPECT_EQ(VwCharToBlock(nullptr), nullptr);
}

}  // namespace
