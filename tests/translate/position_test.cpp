// Position save and restore: snapshots taken at every break give back the same
// output from there on; snapshots that do not describe a position inside the
// buffers they rebuild are refused without touching either stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "helpers.h"
#include "proc.h"

namespace {

constexpr size_t TEXT = offsetof(Proc, textSave);
constexpr size_t TOKEN = offsetof(Proc, tokenSave);
constexpr size_t DATA_LENGTH = offsetof(RleSave, dataLength);
constexpr size_t FILL_FILE_POS = offsetof(RleSave, fillFilePos);
constexpr size_t FILL_DATA_LEFT = offsetof(RleSave, fillDataLeft);
constexpr size_t FILL_RUN_COUNT = offsetof(RleSave, fillRunCount);
constexpr size_t SAVED_POS = offsetof(RleSave, savedPos);
const std::string END = "SOBreak 2 0 -> 1";

uint32_t get32(const std::vector<uint8_t> &s, size_t at) {
    uint32_t v;
    std::memcpy(&v, &s[at], sizeof v);
    return v;
}
void put32(std::vector<uint8_t> &s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, sizeof v); }
void put16(std::vector<uint8_t> &s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, sizeof v); }

// What a stream holds, compared field by field.
struct StreamView {
    int16_t bufLeft, bufCount;
    int32_t bufPos;
    const uint8_t *bufPtr;
    uint32_t filePos;
    int32_t dataLeft, runCount;
    uint8_t runByte;
    std::vector<uint8_t> buf;
    bool operator==(const StreamView &) const = default;
};
StreamView view(const RleStream &s) {
    return {s.bufLeft, s.bufCount, s.bufPos, s.bufPtr, s.filePos, s.dataLeft, s.runCount, s.runByte,
            std::vector<uint8_t>(s.buf, s.buf + s.bufSize)};
}

// A first reading, one break per call, with a snapshot before every call.
struct Reading {
    std::vector<std::vector<uint8_t>> snaps;  // snaps[i]: before call i (snaps[0] right after the section)
    std::vector<size_t> marks;                // lines recorded before call i
    std::vector<std::string> lines;           // everything recorded
    bool sawEmptyBuffer = false;              // a snapshot was taken with the text buffer used up
};

Reading firstReading(testhost::Session &s) {
    Reading r;
    s.rec.answer = tt::everyBreak();
    EXPECT_EQ(s.open(), 0);
    EXPECT_EQ(s.section(), 0);
    for (int calls = 0; calls < 2000; ++calls) {
        r.snaps.push_back(s.snapshot());
        r.marks.push_back(s.rec.lines.size());
        if (s.proc->textStream.bufLeft == 0 && s.proc->textStream.bufCount > 0) r.sawEmptyBuffer = true;
        s.read();
        if (s.rec.lines.back() == END) break;
    }
    r.lines = s.rec.lines;
    return r;
}

// The output from a restore of snap to the end of the document.
std::vector<std::string> replay(testhost::Session &s, const std::vector<uint8_t> &snap) {
    size_t mark = s.rec.lines.size();
    EXPECT_EQ(s.restore(snap), 0);
    for (int calls = 0; calls < 2000; ++calls) {
        s.read();
        if (s.rec.lines.back() == END) break;
    }
    return {s.rec.lines.begin() + static_cast<std::ptrdiff_t>(mark), s.rec.lines.end()};
}

std::vector<std::string> from(const Reading &r, size_t call) {
    return {r.lines.begin() + static_cast<std::ptrdiff_t>(r.marks[call]), r.lines.end()};
}

// A paragraph of 511 characters and its 13 use up the first text buffer exactly.
jwwriter::Document bufferEdge() {
    jwwriter::Document d = tt::baseDoc();
    d.paragraphs = {{2, {tt::run(tt::varied(511 - 511 / 10, 7))}}, {3, {tt::run("second")}}, {2, {tt::run(tt::varied(600, 9))}}, {3, {tt::run("last")}}};
    return d;
}

jwwriter::Document manyBlocks() {
    jwwriter::Document d = tt::richDoc();
    d.textBlockSize = 11;
    d.tokensPerBlock = 3;
    return d;
}

// Enough paragraphs that both streams move past their first buffer.
jwwriter::Document longDoc() {
    jwwriter::Document d = tt::baseDoc();
    d.paragraphs.clear();
    for (int i = 0; i < 80; ++i) {
        jwwriter::Run bold = tt::run("bold"), italic = tt::run("italic");
        bold.bold = true;
        italic.italic = true;
        d.paragraphs.push_back({static_cast<uint16_t>(2 + i % 2), {tt::run("Paragraph " + std::to_string(i) + " "), bold,
                                                                   tt::run(" and "), italic}});
    }
    return d;
}

struct DocCase {
    const char *name;
    jwwriter::Document (*doc)();
};
void PrintTo(const DocCase &c, std::ostream *os) { *os << c.name; }

const DocCase kDocs[] = {
    {"rich", tt::richDoc},
    {"many_blocks", manyBlocks},
    {"buffer_edge", bufferEdge},
    {"long", longDoc},
};

class EveryBreak : public ::testing::TestWithParam<DocCase> {};

// Restore every snapshot, latest first, and read to the end: the same output as the first
// time from that point on. Then the same snapshot twice in a row.
TEST_P(EveryBreak, RestoreGivesTheSameOutput) {
    testhost::Session s(jwwriter::write(GetParam().doc()));
    Reading r = firstReading(s);
    ASSERT_GT(r.snaps.size(), 3u);
    if (std::string(GetParam().name) == "buffer_edge") {
        EXPECT_TRUE(r.sawEmptyBuffer);
    }
    for (size_t i = r.snaps.size(); i-- > 0;) {
        SCOPED_TRACE("snapshot before call " + std::to_string(i));
        EXPECT_EQ(replay(s, r.snaps[i]), from(r, i));
    }
    size_t mid = r.snaps.size() / 2;
    EXPECT_EQ(replay(s, r.snaps[mid]), from(r, mid));
    EXPECT_EQ(replay(s, r.snaps[mid]), from(r, mid));
}

INSTANTIATE_TEST_SUITE_P(Docs, EveryBreak, ::testing::ValuesIn(kDocs),
                         [](const auto &info) { return std::string(info.param.name); });

// Right after the section the snapshot holds the first text byte and the byte after the
// three opening tokens; taking it twice changes nothing.
TEST(Tell, AfterSectionAndTwice) {
    testhost::Session s(jwwriter::write(tt::richDoc()));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    std::vector<uint8_t> a = s.snapshot();
    std::vector<uint8_t> b = s.snapshot();
    EXPECT_EQ(a, b);
    EXPECT_EQ(get32(a, TEXT + SAVED_POS), 0u);
    EXPECT_EQ(get32(a, TOKEN + SAVED_POS), 12u);
}

// After the end the text stream stands one byte past its last buffer; that snapshot restores
// a stream that ends at once, however often the exhausted stream was read before.
TEST(Restore, OnePastTheEnd) {
    testhost::Session s(jwwriter::write(tt::richDoc()));
    Reading r = firstReading(s);
    s.rec.breaks = 0;
    s.rec.answer = tt::stopAt(5);
    s.read();  // five more type-2 breaks on the exhausted stream
    std::vector<uint8_t> end = s.snapshot();
    uint32_t length = get32(end, TEXT + DATA_LENGTH);
    EXPECT_EQ(get32(end, TEXT + SAVED_POS), length + 1);
    s.rec.answer = tt::toTheEnd();
    size_t mark = s.rec.lines.size();
    ASSERT_EQ(s.restore(end), 0);
    EXPECT_EQ(s.proc->textStream.bufLeft, -1);
    s.read();
    std::vector<std::string> got(s.rec.lines.begin() + static_cast<std::ptrdiff_t>(mark), s.rec.lines.end());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), END);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string &l) { return l.rfind("SOChar ", 0) == 0; }),
              0);
    // And an earlier snapshot still brings the text back.
    s.rec.answer = tt::everyBreak();
    EXPECT_EQ(replay(s, r.snaps[1]), from(r, 1));
}

// Snapshots whose positions lie outside the buffers they rebuild.
struct Garbage {
    const char *name;
    void (*spoil)(std::vector<uint8_t> &snap, size_t stream);
    int32_t result = -1;                  // what the restore gives
    uint16_t code = VW_REASON_SNAPSHOT_REFUSED;  // and the reason it records
};

// The record's failure reason.
VwReason reasonOf(testhost::Session &s) {
    VwReason r{};
    EXPECT_EQ(s.filter.getInfo(&r, VW_INFO_REASON, s.proc), 1);
    return r;
}
void PrintTo(const Garbage &g, std::ostream *os) { *os << g.name; }

// The decoded offset of the buffer a snapshot's stream rebuilds.
uint32_t bufPosOf(const std::vector<uint8_t> &s, size_t stream) {
    return get32(s, stream + DATA_LENGTH) - get32(s, stream + FILL_DATA_LEFT);
}

const Garbage kGarbage[] = {
    {"position before the buffer",
     [](std::vector<uint8_t> &s, size_t at) { put32(s, at + SAVED_POS, bufPosOf(s, at) - 1); }},
    {"position two past the buffer",
     [](std::vector<uint8_t> &s, size_t at) {
         uint32_t left = get32(s, at + FILL_DATA_LEFT);
         put32(s, at + SAVED_POS, bufPosOf(s, at) + (left < 512 ? left : 512) + 2);
     }},
    {"position far away", [](std::vector<uint8_t> &s, size_t at) { put32(s, at + SAVED_POS, 0x7FFFFFF0u); }},
    {"negative data left", [](std::vector<uint8_t> &s, size_t at) { put32(s, at + FILL_DATA_LEFT, 0xFFFFFFFFu); }},
    {"data left beyond the length",
     [](std::vector<uint8_t> &s, size_t at) { put32(s, at + FILL_DATA_LEFT, get32(s, at + DATA_LENGTH) + 1); }},
    {"buffer beyond 32-bit positions",
     [](std::vector<uint8_t> &s, size_t at) {
         put32(s, at + DATA_LENGTH, 0xFFFFFFFFu);
         put32(s, at + FILL_DATA_LEFT, 0);
         put32(s, at + SAVED_POS, 0xFFFFFFFFu);
     }},
    {"buffer at the last 32-bit position",
     [](std::vector<uint8_t> &s, size_t at) {
         put32(s, at + DATA_LENGTH, 0x7FFFFFFFu);
         put32(s, at + FILL_DATA_LEFT, 0);
         put32(s, at + SAVED_POS, 0x7FFFFFFFu);
     }},
};

class Refused : public ::testing::TestWithParam<std::tuple<Garbage, size_t>> {};

// Refused with -1, both streams exactly as they were, and a good snapshot restores afterwards.
TEST_P(Refused, LeavesTheStreamsAlone) {
    auto [garbage, stream] = GetParam();
    testhost::Session s(jwwriter::write(longDoc()));
    Reading r = firstReading(s);
    // A snapshot whose buffers both start past the first, so that "before" has room.
    size_t mid = 1;
    while (mid < r.snaps.size() && (bufPosOf(r.snaps[mid], TEXT) == 0 || bufPosOf(r.snaps[mid], TOKEN) == 0)) ++mid;
    ASSERT_LT(mid, r.snaps.size());
    EXPECT_EQ(replay(s, r.snaps[mid]), from(r, mid));
    std::vector<uint8_t> bad = r.snaps[mid];
    garbage.spoil(bad, stream);
    StreamView text = view(s.proc->textStream), token = view(s.proc->tokenStream);
    EXPECT_EQ(s.restore(bad), -1);
    EXPECT_TRUE(view(s.proc->textStream) == text);
    EXPECT_TRUE(view(s.proc->tokenStream) == token);
    VwReason why = reasonOf(s);
    EXPECT_EQ(why.code, VW_REASON_SNAPSHOT_REFUSED);
    EXPECT_EQ(why.stage, VW_STAGE_RESTORE);
    EXPECT_EQ(replay(s, r.snaps[mid - 1]), from(r, mid - 1));
}

std::string streamCaseName(const ::testing::TestParamInfo<std::tuple<Garbage, size_t>> &info) {
    std::string n = std::get<1>(info.param) == TEXT ? "text_" : "token_";
    for (const char *c = std::get<0>(info.param).name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Snapshots, Refused, ::testing::Combine(::testing::ValuesIn(kGarbage), ::testing::Values(TEXT, TOKEN)),
                         streamCaseName);

// Snapshots that pass the position checks but hold nonsense elsewhere: whatever they
// restore, reading stays inside the buffers and comes to an end.
const Garbage kNonsense[] = {
    {"huge pending run", [](std::vector<uint8_t> &s, size_t at) { put32(s, at + FILL_RUN_COUNT, 0x7FFFFFFFu); },
     0, VW_REASON_NONE},
    {"negative pending run", [](std::vector<uint8_t> &s, size_t at) { put32(s, at + FILL_RUN_COUNT, 0xFFFFFFF9u); },
     0, VW_REASON_NONE},
    // Restored, but the rebuild finds no byte there: the restore reads in part.
    {"coded data past the file", [](std::vector<uint8_t> &s, size_t at) { put32(s, at + FILL_FILE_POS, 0x00FFFFF0u); },
     0, VW_REASON_FILE_ENDS},
    // No file has such an offset.
    {"coded data at a negative offset",
     [](std::vector<uint8_t> &s, size_t at) { put32(s, at + FILL_FILE_POS, 0xFFFFFFF0u); }, -1,
     VW_REASON_SNAPSHOT_REFUSED},
    {"position one past a full buffer",
     [](std::vector<uint8_t> &s, size_t at) {
         uint32_t left = get32(s, at + FILL_DATA_LEFT);
         put32(s, at + SAVED_POS, bufPosOf(s, at) + (left < 512 ? left : 512) + 1);
     },
     0, VW_REASON_NONE},
};

class Nonsense : public ::testing::TestWithParam<std::tuple<Garbage, size_t>> {};

TEST_P(Nonsense, ReadingStaysSafe) {
    auto [garbage, stream] = GetParam();
    testhost::Session s(jwwriter::write(manyBlocks()));
    Reading r = firstReading(s);
    std::vector<uint8_t> bad = r.snaps[r.snaps.size() / 2];
    garbage.spoil(bad, stream);
    EXPECT_EQ(s.restore(bad), garbage.result);
    VwReason why = reasonOf(s);
    EXPECT_EQ(why.code, garbage.code) << VwReasonText(why.code) << " at " << why.offset;
    if (garbage.code != VW_REASON_NONE) {
        EXPECT_EQ(why.stage, VW_STAGE_RESTORE);
    }
    s.rec.answer = tt::toTheEnd();
    EXPECT_LT(s.readToEnd(50), 50);
}

INSTANTIATE_TEST_SUITE_P(Streams, Nonsense, ::testing::Combine(::testing::ValuesIn(kNonsense), ::testing::Values(TEXT, TOKEN)),
                         streamCaseName);

// The counters of the save area, which belong to neither stream.
const Garbage kCounters[] = {
    {"counters out of range",
     [](std::vector<uint8_t> &s, size_t) {
         put16(s, offsetof(Proc, textBlockIndex), 0x8000);
         put16(s, offsetof(Proc, tokenBlockIndex), 0x7FFF);
         put32(s, offsetof(Proc, runLeft), 0x80000000u);
         put16(s, offsetof(Proc, tokensLeft), 0x7FFF);
         put16(s, offsetof(Proc, paraStyle), 0xFFFF);
         s[offsetof(Proc, attrFlags)] = 0xFF;
         put16(s, offsetof(Proc, fontSize), 0x8000);
     },
     0, VW_REASON_NO_STYLE},  // style 0xFFFF has no format block
    {"tokens left in a used-up block",
     [](std::vector<uint8_t> &s, size_t) {
         put16(s, offsetof(Proc, tokensLeft), 0x7FFF);
         put32(s, offsetof(Proc, runLeft), 0);
     },
     0, VW_REASON_NONE},
};

INSTANTIATE_TEST_SUITE_P(Counters, Nonsense, ::testing::Combine(::testing::ValuesIn(kCounters), ::testing::Values(TEXT)),
                         streamCaseName);

// The host's file refuses the seek that rebuilding the text stream needs: -1, and neither
// stream changes. Once the file behaves again, the same snapshot restores.
TEST(Restore, FailedSeekChangesNothing) {
    testhost::Session s(jwwriter::write(tt::richDoc()));
    Reading r = firstReading(s);
    const std::vector<uint8_t> &snap = r.snaps[1];
    int32_t target = static_cast<int32_t>(get32(snap, TEXT + FILL_FILE_POS));
    ASSERT_FALSE(target >= s.proc->bufPos && target < s.proc->bufPos + s.proc->bufCount)
        << "the rebuild must need the host's seek";
    StreamView text = view(s.proc->textStream), token = view(s.proc->tokenStream);
    s.file.failSeekAfter = s.file.count(testhost::FileCall::Seek);
    EXPECT_EQ(s.restore(snap), -1);
    EXPECT_TRUE(view(s.proc->textStream) == text);
    EXPECT_TRUE(view(s.proc->tokenStream) == token);
    VwReason why = reasonOf(s);
    EXPECT_EQ(why.code, VW_REASON_SEEK_FAILED);
    EXPECT_EQ(why.offset, target);
    s.file.failSeekAfter = -1;
    EXPECT_EQ(replay(s, snap), from(r, 1));
}

}  // namespace

namespace {

// The format is loaded on a restore only when the snapshot's style is not the loaded one.
TEST(Restore, LoadsTheFormatOnlyForAnotherStyle) {
    testhost::Session s(jwwriter::write(tt::richDoc()));
    Reading r = firstReading(s);  // ends in style 2; snaps[1] comes before the style-3 paragraph
    ASSERT_EQ(s.proc->loadedStyle, 2);
    std::vector<uint8_t> same = r.snaps.back(), other = r.snaps[1];
    ASSERT_EQ(same[offsetof(Proc, paraStyle)], 2);
    ASSERT_EQ(other[offsetof(Proc, paraStyle)], 3);
    s.proc->leftIndent = 999;  // a marker that only a load would replace
    ASSERT_EQ(s.restore(same), 0);
    EXPECT_EQ(s.proc->leftIndent, 999);
    ASSERT_EQ(s.restore(other), 0);
    EXPECT_EQ(s.proc->loadedStyle, 3);
    EXPECT_EQ(s.proc->leftIndent, 720);
}

}  // namespace
