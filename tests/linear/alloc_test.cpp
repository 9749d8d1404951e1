// No allocation while reading: VwStreamRead, VwStreamTell and VwStreamSeek over
// a whole document, with stops, snapshots and restores, allocate nothing.
// malloc, calloc and realloc are wrapped at link time and operator new is
// replaced, so that every allocation made by the filter's code is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "jwfilter.h"
#include "jwwriter.h"
#include "testhost.h"

namespace {
// Atomic, so that the compiler does not take a call of malloc to leave them alone.
std::atomic<bool> counting{false};  // count only inside the calls under test
// Tests set this to zero themselves before they count, since it is shared by the whole program.
std::atomic<size_t> allocations{0};
}  // namespace

// With the GNU linker's wrap option, calls to malloc in the linked objects go to __wrap_malloc,
// and __real_malloc names the library's own function. The wrappers must call the __real_ names, or
// they would call themselves.
extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__real_realloc(void *p, size_t size);
extern "C" void *__wrap_malloc(size_t size) {
    if (counting) ++allocations;
    return __real_malloc(size);
}
extern "C" void *__wrap_calloc(size_t n, size_t size) {
    if (counting) ++allocations;
    return __real_calloc(n, size);
}
// A realloc counts as one allocation even if the block is resized in place. Calls to free are not
// counted.
extern "C" void *__wrap_realloc(void *p, size_t size) {
    if (counting) ++allocations;
    return __real_realloc(p, size);
}

// These replace the global operators, so malloc under new and free under delete
// match; GCC, inlining both, takes free on a new'd pointer for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// This goes through malloc and therefore through the wrapper, so a new is counted there once;
// counting here too would double it. A size of 0 is raised to 1 because malloc(0) may return null,
// which would be mistaken for lack of memory.
void *operator new(size_t size) {
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
// Compilers may call the sized forms when they know the object's size, so these must lead to free
// as well.
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

// A host file and output routines that allocate nothing themselves.
struct QuietFile {
    BlockFileObject rtns;  // first: the BlockFile is its address
    const std::vector<uint8_t> *data;
    uint32_t pos;
};
// The cast holds only for a handle made from the address of a QuietFile's rtns member, as the test
// below passes it.
QuietFile *quiet(BlockFile f) { return reinterpret_cast<QuietFile *>(f); }
int32_t qClose(BlockFile) { return 0; }
int32_t qRead(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    QuietFile *q = quiet(f);
    uint32_t size = static_cast<uint32_t>(q->data->size());
    // The test comes before the subtraction because a seek may leave pos past the end, where size
    // - pos would wrap. At 90 of 100 bytes a request for 20 delivers 10; at the end it delivers 0,
    // still with a success result.
    uint32_t n = q->pos < size ? std::min(wanted, size - q->pos) : 0;
    if (n) std::memcpy(buf, q->data->data() + q->pos, n);
    q->pos += n;
    *delivered = n;
    return 0;
}
int32_t qSeek(BlockFile f, uint32_t origin, int32_t offset) {
    QuietFile *q = quiet(f);
    // Origin 2 counts from the end of the data and other values from its start. The sum is made in
    // 64 bits so that a negative target is seen and refused before pos changes.
    int64_t t = origin == 2 ? static_cast<int64_t>(q->data->size()) + offset : offset;
    if (t < 0) return -1;
    q->pos = static_cast<uint32_t>(t);
    return 0;
}
int32_t qTell(BlockFile f, uint32_t *pos) {
    *pos = quiet(f)->pos;
    return 0;
}
int32_t qOpen(BlockFile *, uint32_t, const void *, uint32_t) { return -1; }

// The callbacks are plain functions without a context argument, so their results are kept in
// globals.
size_t chars = 0, breaks = 0;
bool ended = false;
void onChar(uint16_t, uint32_t, uint32_t) { ++chars; }
void onAny2(uint32_t, uint32_t) {}
void onAny3(uint16_t, uint32_t, uint32_t) {}
void onAny4(uint16_t, uint16_t, uint32_t, uint32_t) {}
void onIndents(int16_t, int16_t, int16_t, uint32_t, uint32_t) {}
void onTab(const SoTabStop *, uint32_t, uint32_t) {}
void onSpacing(uint16_t, int32_t, int32_t, int32_t, uint32_t, uint32_t) {}
void onFont(uint16_t, uint16_t, const char *, uint32_t, uint32_t) {}
// Stops the call at every third break and at the end.
int32_t onBreak(uint16_t type, uint16_t, uint32_t, uint32_t) {
    // Stopping at every third break splits the document over many read calls, which gives the test
    // places to take snapshots. The end break stops the call whatever the count is.
    ++breaks;
    if (type == SO_BREAK_END) ended = true;
    return type == SO_BREAK_END || breaks % 3 == 0 ? SO_STOP : SO_CONTINUE;
}

template <typename F>
SoRtn so(F f) {
    // The cast hides the signature from the compiler, so each function registered has to match the
    // arguments the filter passes for that callback.
    return reinterpret_cast<SoRtn>(f);
}

jwwriter::Document document() {
    jwwriter::Document d;
    d.fonts = {{"Courier", 1}, {"Times", 2}};
    jwwriter::Style s;
    s.number = 2;
    s.tabs = {{720, 1, 0}, {1440, 4, '.'}};
    jwwriter::Style t;
    t.number = 3;
    t.align = 3;
    d.styles = {s, t};
    // Small text and token blocks make the 300 paragraphs span many of both, so the reading goes
    // through block changes and not just through buffered data.
    d.textBlockSize = 90;
    d.tokensPerBlock = 7;
    for (int i = 0; i < 300; ++i) {
        jwwriter::Paragraph p;
        // Every third paragraph has style 0; the others alternate between 2 and 3, the numbers of
        // the two styles defined above.
        p.style = static_cast<uint16_t>(i % 3 == 0 ? 0 : 2 + i % 2);
        jwwriter::Run a;
        a.text = "Paragraph " + std::to_string(i) + " with some words in it";
        jwwriter::Run b;
        b.text = " and a bold part";
        b.bold = true;
        b.font = static_cast<uint16_t>(i % 2);
        jwwriter::Run tab;
        tab.special = jwwriter::Special::Tab;
        p.content = {a, tab, b};
        d.paragraphs.push_back(p);
    }
    return d;
}

}  // namespace

TEST(NoAllocation, TheCountingHookSeesAllocations) {
    counting = true;
    allocations = 0;
    // The volatile pointers keep the compiler from removing the unused malloc and new. The
    // expected count is 2, one for each, and it shows that the zero in the next test is not due to
    // a wrapper that was never linked in.
    void *volatile p = std::malloc(16);
    int *volatile q = new int(3);
    counting = false;
    std::free(p);
    delete q;
    EXPECT_EQ(allocations.load(), 2u);
}

TEST(NoAllocation, ReadingTellingAndRestoringAllocateNothing) {
    std::vector<uint8_t> bytes = jwwriter::write(document());
    testhost::Filter f = testhost::Filter::linked();
    QuietFile file{{qClose, qRead, nullptr, qSeek, qTell, nullptr, qOpen}, &bytes, 0};
    Proc *proc = f.allocProc();
    CharFile *cf = nullptr;
    f.localUp(&file.rtns, &cf, proc);
    ASSERT_NE(cf, nullptr);
    f.setSoRtn(SO_CHAR, so(onChar), proc);
    f.setSoRtn(SO_BREAK, so(onBreak), proc);
    f.setSoRtn(SO_SPECIALCHAR, so(onAny4), proc);
    f.setSoRtn(SO_CHARATTR, so(onAny4), proc);
    f.setSoRtn(SO_CHARHEIGHT, so(onAny3), proc);
    f.setSoRtn(SO_CHARFONT, so(onAny3), proc);
    f.setSoRtn(SO_PARAALIGN, so(onAny3), proc);
    f.setSoRtn(SO_PARAINDENTS, so(onIndents), proc);
    f.setSoRtn(SO_PARASPACING, so(onSpacing), proc);
    f.setSoRtn(SO_TABSBEGIN, so(onAny2), proc);
    f.setSoRtn(SO_TABSEND, so(onAny2), proc);
    f.setSoRtn(SO_TAB, so(onTab), proc);
    f.setSoRtn(SO_MARGINS, so(onAny4), proc);
    f.setSoRtn(SO_SECTIONBEGIN, so(onAny3), proc);
    f.setSoRtn(SO_FONTTABLEBEGIN, so(onAny2), proc);
    f.setSoRtn(SO_FONTENTRY, so(onFont), proc);
    f.setSoRtn(SO_FONTTABLEEND, so(onAny2), proc);
    ASSERT_EQ(f.streamOpen(cf, JW_FILEID_JUSTWRITE2, nullptr, nullptr, proc), 0);
    ASSERT_EQ(f.streamSection(cf, proc), 0);

    // The snapshots go into a fixed array used as a ring of four, because a growing container
    // would allocate while counting is on.
    uint8_t snaps[4][VW_SAVE_SIZE] = {};
    int taken = 0, restores = 0;
    allocations = 0;
    // Opening and the first section are done before this loop and may allocate. The bound on calls
    // turns a reading that never ends into a failure of the ended check.
    for (int call = 0; call < 100000 && !ended; ++call) {
        counting = true;
        f.streamRead(cf, proc);
        if (call % 5 == 0) {
            f.streamTell(cf, proc);
            f.getData(snaps[taken % 4], proc);
            ++taken;
        }
        if (call % 13 == 12 && restores < 30) {
            // This slot holds the third newest snapshot. At call 12 there are three, from calls 0,
            // 5 and 10, and (3 + 1) % 4 picks the one from call 0. A restore goes back 10 to 14
            // calls and comes every 13 calls, so the cap of 30 is what lets the reading reach the
            // end.
            f.setData(snaps[(taken + 1) % 4], proc);
            f.streamSeek(cf, proc);
            ++restores;
        }
        counting = false;
    }
    EXPECT_TRUE(ended);
    // Without these lower bounds a filter that did almost nothing would also pass with zero
    // allocations. The document holds about 15,000 characters, before those read again after a
    // restore.
    EXPECT_GT(chars, 10000u);
    EXPECT_GT(restores, 10);
    EXPECT_EQ(allocations.load(), 0u);

    BlockFile back = nullptr;
    f.localDown(cf, &back, proc);
    f.freeProc(proc);
}
