// The character reader over a CharFile and the secondary-file operations,
// checked through the MemFile's recorded calls.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

using iotest::counting;
using testhost::FileCall;
using testhost::MemFile;

namespace {

// A CharFile over a MemFile, freed at the end.
struct Chars {
    // The file must be declared before cf, because members are initialised in this order and cf
    // wraps the file's handle. The destructor body then frees the CharFile while the file still
    // exists.
    MemFile file;
    CharFile *cf;
    explicit Chars(std::vector<uint8_t> bytes) : file(std::move(bytes)), cf(VwBlockToChar(file.handle())) {}
    ~Chars() { VwCharToBlock(cf); }
    // A copy would free the same CharFile a second time.
    Chars(const Chars &) = delete;
    Chars &operator=(const Chars &) = delete;
    int32_t getc() { return VW_CHAR_GETC(cf); }
    // The host calls since from, one letter each: Close, Read, Seek, Tell, Open.
    std::string kinds(size_t from = 0) const {
        std::string k;
        // The letters are indexed by the value of FileCall::Kind, so their order must follow that
        // enum; reordering it would change what these strings mean.
        for (size_t i = from; i < file.calls.size(); ++i) k += "CRSTO"[file.calls[i].kind];
        return k;
    }
};

}  // namespace

TEST(CharFile, FreshFileTellsZero) {
    Chars c(counting(10));
    EXPECT_EQ(VwCharTell(c.cf), 0);
}

TEST(CharFile, ReadsInSequenceWithoutSeeking) {
    Chars c(counting(5000));
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(c.getc(), i % 251) << i;
    EXPECT_EQ(c.getc(), -1);
    // The host stands where each buffer must start: tell and read, never seek.
    EXPECT_EQ(c.kinds(), "TRTRTRTR");
    // 2048 + 2048 + 904 makes 5000. The fourth read delivers nothing, and that is what turns into
    // the final -1.
    const uint32_t got[] = {2048, 2048, 904, 0};
    int n = 0;
    for (const FileCall &call : c.file.calls)
        if (call.kind == FileCall::Read) {
            EXPECT_EQ(call.a, 2048u);
            EXPECT_EQ(call.delivered, got[n++]);
        }
}

TEST(CharFile, ExhaustedStaysAtMinusOne) {
    Chars c(counting(100));
    for (int i = 0; i < 100; ++i) c.getc();
    // The count exceeds 65536 on purpose: a 16-bit counter lowered at each failed call would wrap
    // and seem to hold characters again.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(c.getc(), -1);
    EXPECT_EQ(c.cf->charLeft, -1);
    // The position moves by one for the first failed read and then stays, so it is 101 and not
    // 70100.
    EXPECT_EQ(VwCharTell(c.cf), 101);  // one past the end
    ASSERT_EQ(VwCharSeek(c.cf, 99, 0), 0);
    EXPECT_EQ(c.getc(), 99);
}

TEST(CharFile, RefillSeeksWhenTheHostIsElsewhereOrCannotTell) {
    Chars c(counting(5000));
    c.getc();
    c.file.pos = 17;  // the host moved its file
    ASSERT_EQ(VwCharSeek(c.cf, 2048, 0), 0);
    size_t from = c.file.calls.size();
    // The seek has just placed the host at 2048. Moving it away again makes the refill's tell
    // answer 3, so the refill has to seek before it reads.
    c.file.pos = 3;
    EXPECT_EQ(c.getc(), 2048 % 251);
    EXPECT_EQ(c.kinds(from), "TSR");
    EXPECT_EQ(c.file.calls[from + 1].b, 2048);

    // The host will stand at 4096 already, but a refill that cannot confirm this seeks anyway.
    c.file.failTellAfter = 0;
    ASSERT_EQ(VwCharSeek(c.cf, 4096, 0), 0);
    from = c.file.calls.size();
    EXPECT_EQ(c.getc(), 4096 % 251);
    EXPECT_EQ(c.kinds(from), "TSR");
    EXPECT_EQ(c.file.calls[from + 1].b, 4096);
}

TEST(CharFile, FailedOrOverReportedReads) {
    Chars c(counting(5000));
    c.file.failReadAt = 0;
    c.file.failReadOnce = true;
    // The 9 bytes that come with the failure must not be served, hence the charCount of 0 below.
    c.file.failReadDelivers = 9;
    EXPECT_EQ(c.getc(), -1);
    EXPECT_EQ(c.cf->charCount, 0u);
    EXPECT_EQ(c.getc(), 0);  // tried again from offset 0
    // The host now claims more than it was asked for. The count must be held to the buffer's size,
    // or later reads would serve memory beyond it.
    c.file.overReport = 5000;
    ASSERT_EQ(VwCharSeek(c.cf, 2048, 0), 0);
    EXPECT_EQ(c.getc(), 2048 % 251);
    EXPECT_EQ(c.cf->charCount, static_cast<uint32_t>(JW_CHARBUF_SIZE));
}

TEST(CharFile, SeekInsideTheBufferCallsNoHostRoutine) {
    Chars c(counting(5000));
    c.getc();
    size_t calls = c.file.calls.size();
    // 2047 is the last byte buffered and 0 the first. Reading at 2047 uses the buffer up, yet its
    // contents still serve the seek back to 0.
    for (int32_t target : {2047, 0, 1000}) {
        ASSERT_EQ(VwCharSeek(c.cf, target, 0), 0);
        EXPECT_EQ(VwCharTell(c.cf), target);
        EXPECT_EQ(c.getc(), target % 251);
    }
    // Origin 1 counts from the reader's own position, 1001 after the last read, and not from the
    // host's, which is 2048.
    ASSERT_EQ(VwCharSeek(c.cf, -1, 1), 0);  // relative: back to 1000
    EXPECT_EQ(c.getc(), 1000 % 251);
    EXPECT_EQ(c.file.calls.size(), calls);
}

TEST(CharFile, SeekOutsideTheBuffer) {
    Chars c(counting(5000));
    c.getc();
    size_t from = c.file.calls.size();
    // 2048 is the first offset past a buffer holding 0 to 2047. Only the seek goes to the host;
    // the read waits for the next character.
    ASSERT_EQ(VwCharSeek(c.cf, 2048, 0), 0);
    EXPECT_EQ(c.kinds(from), "S");
    EXPECT_EQ(c.file.calls.back().a, 0u);
    EXPECT_EQ(c.file.calls.back().b, 2048);
    EXPECT_EQ(c.cf->charCount, 0u);
    EXPECT_EQ(VwCharTell(c.cf), 2048);

    // A failed seek still empties the buffer and keeps the target for the next refill.
    c.file.failSeekAfter = c.file.count(FileCall::Seek);
    EXPECT_EQ(VwCharSeek(c.cf, 3000, 0), -1);
    EXPECT_EQ(c.cf->charPos, 3000u);
    EXPECT_EQ(c.cf->charCount, 0u);
    c.file.failSeekAfter = -1;
    // With the host at 0, the refill finds the wrong position and repeats the seek to 3000 itself.
    c.file.pos = 0;
    EXPECT_EQ(c.getc(), 3000 % 251);
}

TEST(CharFile, SeekFromTheEnd) {
    Chars c(counting(5000));
    c.getc();
    size_t from = c.file.calls.size();
    ASSERT_EQ(VwCharSeek(c.cf, 0, 2), 0);
    // The first seek and the tell turn the end-relative target into the absolute 5000. That lies
    // outside the buffer, so a second, absolute seek follows.
    EXPECT_EQ(c.kinds(from), "STS");
    EXPECT_EQ(c.file.calls[from].a, 2u);
    EXPECT_EQ(c.file.calls[from + 1].delivered, 5000u);
    EXPECT_EQ(c.file.calls[from + 2].a, 0u);
    EXPECT_EQ(c.file.calls[from + 2].b, 5000);
    EXPECT_EQ(c.getc(), -1);

    // Back inside the first 2048 bytes from the end: still a host seek and tell.
    ASSERT_EQ(VwCharSeek(c.cf, -4999, 2), 0);
    EXPECT_EQ(c.getc(), 1);
}

TEST(CharFile, FailedSeekFromTheEndChangesNothing) {
    for (bool tellFails : {false, true}) {
        SCOPED_TRACE(tellFails ? "tell fails" : "seek fails");
        Chars c(counting(5000));
        c.getc();
        // Setting the limit to the calls made so far lets the very next one fail. The tell comes
        // after a seek that worked, so in that case the host has moved although the reader has
        // not.
        if (tellFails) c.file.failTellAfter = c.file.count(FileCall::Tell);
        else c.file.failSeekAfter = c.file.count(FileCall::Seek);
        EXPECT_EQ(VwCharSeek(c.cf, -10, 2), -1);
        EXPECT_EQ(VwCharTell(c.cf), 1);
        // The target is unknown until both calls succeed, so the buffer and position stay and the
        // next character comes from memory.
        EXPECT_EQ(c.cf->charCount, 2048u);
        EXPECT_EQ(c.getc(), 1);
    }
}

TEST(BlockOpen, EmptyNameCallsNoOpen) {
    MemFile file;
    EXPECT_EQ(VwBlockOpen(file.handle(), "", 0), VW_BLOCKFILE_FAILED);
    EXPECT_EQ(VwBlockOpen(file.handle(), nullptr, 0), VW_BLOCKFILE_FAILED);
    EXPECT_TRUE(file.calls.empty());
}

TEST(BlockOpen, FirstAttemptOpensTheNameAsGiven) {
    MemFile file;
    file.openable["C:\\DOCS\\STYLE.DAT"] = {1, 2, 3};
    BlockFile bf = VwBlockOpen(file.handle(), "C:\\DOCS\\STYLE.DAT", 0);
    ASSERT_NE(bf, VW_BLOCKFILE_FAILED);
    // The base name is tried only after a failure, so a name that opens as given costs one call.
    ASSERT_EQ(file.calls.size(), 1u);
    EXPECT_EQ(file.calls[0].a, static_cast<uint32_t>(JW_OPEN_BY_NAME));
    EXPECT_EQ(file.calls[0].name, "C:\\DOCS\\STYLE.DAT");
    ASSERT_EQ(file.opened.size(), 1u);
    EXPECT_EQ(bf, file.opened[0]->handle());
}

TEST(BlockOpen, SecondAttemptTakesTheBaseName) {
    struct Case {
        const char *name;
        const char *base;
    };
    // The base starts after the last backslash, slash or colon, whichever comes later: a/b:c gives
    // c. A separator in first place does not count, so /NAME stays whole, while dir/ leaves an
    // empty name that still goes to the host.
    const Case cases[] = {
        {"C:\\DOCS\\STYLE.DAT", "STYLE.DAT"}, {"a/b:c", "c"}, {"NAME", "NAME"},
        {"/NAME", "/NAME"}, {"dir/", ""}, {"x", "x"}, {"\\\\srv\\share\\f", "f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemFile file;  // nothing openable: both attempts fail
        EXPECT_EQ(VwBlockOpen(file.handle(), c.name, 0), VW_BLOCKFILE_FAILED);
        // The second attempt is made even when the base equals the full name, because the open
        // mode differs.
        ASSERT_EQ(file.calls.size(), 2u);
        EXPECT_EQ(file.calls[0].a, static_cast<uint32_t>(JW_OPEN_BY_NAME));
        EXPECT_EQ(file.calls[0].name, c.name);
        EXPECT_EQ(file.calls[1].a, static_cast<uint32_t>(JW_OPEN_RELATIVE));
        EXPECT_EQ(file.calls[1].name, c.base);
    }
}

TEST(BlockOpen, SecondAttemptFindsTheFileBesideTheOpenOne) {
    MemFile file;
    file.openable["STYLE.DAT"] = {7, 8, 9};
    BlockFile bf = VwBlockOpen(file.handle(), "C:\\DOCS\\STYLE.DAT", 0);
    ASSERT_NE(bf, VW_BLOCKFILE_FAILED);
    ASSERT_EQ(file.opened.size(), 1u);
    EXPECT_EQ(bf, file.opened[0]->handle());
    EXPECT_EQ(file.calls.back().result, 0);
}

TEST(BlockOpen, BaseNameLengthLimit) {
    // The limit of 255 applies to the base alone: with the prefix the full name is 259 characters
    // and is still passed on. At 256 the second attempt is dropped, since a shortened name could
    // open another file.
    for (size_t length : {255u, 256u, 1000u}) {
        SCOPED_TRACE(length);
        MemFile file;
        std::string base(length, 'n');
        std::string name = "dir\\" + base;
        EXPECT_EQ(VwBlockOpen(file.handle(), name.c_str(), 0), VW_BLOCKFILE_FAILED);
        if (length <= 255) {
            ASSERT_EQ(file.calls.size(), 2u);
            EXPECT_EQ(file.calls[1].name, base);
        } else {
            EXPECT_EQ(file.calls.size(), 1u);  // refused, not cut
        }
    }
}

TEST(CharBlockOpen, WrapsReadsAndCloses) {
    MemFile file;
    file.openable["side.dat"] = {'h', 'i'};
    CharFile *main = VwBlockToChar(file.handle());
    // The full path is not openable, so the base name finds the file. The test host matches
    // SIDE.DAT with side.dat, so its lookup ignores case.
    CharFile *side = VwCharBlockOpen(main, "c:\\x\\SIDE.DAT", 0);
    ASSERT_NE(side, VW_CHARFILE_FAILED);
    ASSERT_EQ(file.opened.size(), 1u);
    MemFile *opened = file.opened[0];
    EXPECT_EQ(side->blockFile, opened->handle());
    EXPECT_EQ(VwCharTell(side), 0);
    EXPECT_EQ(VW_CHAR_GETC(side), 'h');
    EXPECT_EQ(VW_CHAR_GETC(side), 'i');
    EXPECT_EQ(VW_CHAR_GETC(side), -1);
    // A failing close is not passed on to the caller. VwCharBlockClose takes the secondary file
    // and its wrapper together, so only main is left to unwrap at the end.
    opened->closeResult = -1;
    EXPECT_EQ(VwCharBlockClose(side), 0);
    EXPECT_TRUE(opened->closed);
    EXPECT_FALSE(file.closed);

    EXPECT_EQ(VwCharBlockOpen(main, "missing", 0), VW_CHARFILE_FAILED);
    EXPECT_EQ(VwCharBlockOpen(main, "", 0), VW_CHARFILE_FAILED);
    VwCharToBlock(main);
}
