// The reading loop, driven through the test host on documents whose token and
// text streams are written by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "helpers.h"
#include "proc.h"

using namespace std::string_literals;
using tt::ch;
using tt::S;
using tt::T;
using tt::Tok;

namespace {

const std::string B1 = "SOBreak 1 0 -> 0";   // a paragraph break, read on
const std::string B2 = "SOBreak 2 0 -> 0";   // the end, read on
const std::string END = "SOBreak 2 0 -> 1";  // the end, stop

struct ReadCase {
    const char *name;
    std::vector<Tok> toks;          // after the two opening tokens; the first names the style
    std::string text;
    std::vector<std::string> want;  // tt::body of the reading
    size_t stopAt = SIZE_MAX;       // breaks answered 0 before the first 1; SIZE_MAX: to the end
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> repeat(const std::string &line, size_t n) { return std::vector<std::string>(n, line); }

// Every control character but 5 and 13: consumed and counted, never sent.
std::string controls() {
    std::string s;
    for (int c = 0; c < 32; ++c)
        if (c != 5 && c != 13) s += static_cast<char>(c);
    return s;
}

// Every token code that is consumed without output.
std::vector<Tok> silentCodes() {
    std::vector<Tok> v;
    for (int c = 0; c < 256; ++c) {
        bool meaningful = c == 0 || c == 14 || c == 15 || c == 16 || c == 22 || c == 23 || c == 26 ||
                          (c >= 34 && c <= 39) || c == 41 || c == 42 || (c & 0x40);
        if (!meaningful) v.push_back(T(static_cast<uint8_t>(c), 0, 1));
    }
    return v;
}

std::vector<Tok> operator+(std::vector<Tok> a, const std::vector<Tok> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const ReadCase kCases[] = {
    // Characters.
    {"characters under one token", {S(2, 3)}, "Hi\r", {ch('H'), ch('i'), B1, END}},
    {"printable range", {S(2, 3)}, "\x20\xff\x7f", {ch(32), ch(255), ch(127), END}},
    {"control characters are counted but not sent", {S(2, 30), T(34, 1, 1)}, controls() + "A",
     {"SOCharAttr 2 1", ch('A'), END}},
    {"paragraph end character", {S(2, 3)}, "a\rb", {ch('a'), B1, ch('b'), END}},
    {"character 5 after token 48", {S(2, 0), T(48, 1, 2), T(48, 1, 4), T(48, 1, 7), T(48, 1, 3), T(48, 1, 0)},
     "\5\5\5\5\5", {"SOSpecialChar 8 1", "SOSpecialChar 10 1", "SOSpecialChar 9 1", END}},
    {"character 5 after another token", {S(2, 0), T(48, 0, 4), T(24, 1, 0), T(5, 1, 4)}, "\5\5", {END}},
    {"character 5 under the opening token", {S(2, 1)}, "\5", {END}},

    // Tokens that end the pass, and paragraph styles.
    {"tokens 14 and 15 end the pass after one more character", {S(2, 1), T(14, 0), T(15, 2)}, "xyz",
     {ch('x'), ch('y'), B1, ch('z'), END}},
    {"style change after token 14", {S(2, 1), T(14, 0), S(3, 5)}, "xabcde",
     std::vector<std::string>{ch('x'), ch('a'), B1} + tt::style3Props() +
         std::vector<std::string>{ch('b'), ch('c'), ch('d'), ch('e'), END}},
    {"style token naming the loaded style sends nothing", {S(2, 1), S(2, 1), T(0x7F, 1, 2), T(0xC0, 1, 2)}, "abc",
     {ch('a'), ch('b'), ch('c'), END}},
    {"style properties follow the break, even the last one", {S(2, 1), T(0x80, 1, 3), T(0xC0, 1, 3)}, "abc",
     std::vector<std::string>{ch('a'), ch('b'), ch('c'), B2} + tt::style3Props() + std::vector<std::string>{END},
     1},
    {"missing style loads the default format", {S(3, 1), T(14, 0), S(9, 1)}, "ab",
     std::vector<std::string>{ch('a'), ch('b'), B1} + tt::style2Props() + std::vector<std::string>{END}},

    // Attributes.
    {"attributes on and off",
     {S(2, 0), T(34, 0, 1), T(34, 0, 0), T(34, 0, 7), T(35, 0, 1), T(35, 0, 0), T(36, 0, 1), T(36, 0, 2),
      T(36, 0, 3), T(39, 0, 1), T(39, 0, 0x100), T(24, 1)},
     "a",
     {"SOCharAttr 2 1", "SOCharAttr 2 0", "SOCharAttr 2 0", "SOCharAttr 3 1", "SOCharAttr 3 0", "SOCharAttr 4 1",
      "SOCharAttr 4 1", "SOCharAttr 4 0", "SOCharAttr 12 1", "SOCharAttr 12 0", ch('a'), END}},
    {"token 41 sends offs only for bits that are on",
     {S(2, 0), T(41, 0, 0), T(41, 0, 1), T(41, 0, 2), T(41, 0, 0xFFFF), T(41, 0, 1), T(41, 0, 1), T(41, 0, 0),
      T(41, 0, 0), T(41, 0, 2), T(41, 0, 3), T(24, 1)},
     "a",
     {"SOCharAttr 11 1", "SOCharAttr 11 0", "SOCharAttr 10 1", "SOCharAttr 10 1", "SOCharAttr 10 0",
      "SOCharAttr 11 1", "SOCharAttr 11 1", "SOCharAttr 11 0", "SOCharAttr 10 1", "SOCharAttr 10 0", ch('a'), END}},

    // Fonts, sizes, special characters, silent codes.
    {"font and size",
     {S(2, 0), T(37, 0, 5), T(38, 0, 0), T(38, 0, 4), T(38, 0, 5), T(38, 0, 100), T(38, 0, 119), T(38, 0, 121),
      T(38, 0, 65535), T(24, 1)},
     "a",
     {"SOCharFont 5", "SOCharHeight 24", "SOCharHeight 24", "SOCharHeight 1", "SOCharHeight 20", "SOCharHeight 23",
      "SOCharHeight 24", "SOCharHeight 13107", ch('a'), END}},
    {"special character tokens", {S(2, 0), T(16, 0), T(22, 0), T(23, 0), T(26, 0), T(42, 0), T(24, 1)}, "a",
     {"SOSpecialChar 4 1", "SOSpecialChar 7 1", "SOSpecialChar 3 1", "SOSpecialChar 6 1", "SOSpecialChar 1 1",
      ch('a'), END}},
    {"codes without meaning", std::vector<Tok>{S(2, 0)} + silentCodes() + std::vector<Tok>{T(24, 1)}, "a",
     {ch('a'), END}},

    // Code-0 runs.
    {"code 0 without 0xAA covers no character", {S(2, 0), T(0, 7, 0), T(34, 1, 1), T(0, 0xAA, 0), T(35, 2, 1)},
     "abc", {"SOCharAttr 2 1", ch('a'), "SOCharAttr 3 1", ch('b'), ch('c'), END}},
    {"code 0 with 0xAA covers its value", {S(2, 0), T(0, 0xAA, 300), T(34, 1, 1)}, std::string(300, 'a') + "b",
     repeat(ch('a'), 300) + std::vector<std::string>{"SOCharAttr 2 1", ch('b'), END}},

    // The end of the document.
    {"end via tokens: the rest of the text is sent plain", {S(2, 2)}, "abcd\refg",
     {ch('a'), ch('b'), ch('c'), B2, ch('d'), B2, ch('e'), ch('f'), ch('g'), B2, B2, END}, 4},
    {"end via text: tokens due are handled, then every pass ends", {S(2, 2), T(34, 3, 1), T(35, 0, 1)}, "ab",
     {ch('a'), ch('b'), "SOCharAttr 2 1", B2, B2, END}, 2},
    {"both streams end together; breaks after the end read nothing", {S(2, 2)}, "ab",
     {ch('a'), ch('b'), B2, B2, END}, 2},
    {"token 14 at the very end", {S(2, 1), T(14, 0)}, "a", {ch('a'), END}},
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, Body) {
    const ReadCase &c = GetParam();
    testhost::Session s(tt::handMade(c.toks, c.text));
    if (c.stopAt != SIZE_MAX) s.rec.answer = tt::stopAt(c.stopAt);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(tt::body(s.rec), c.want);
    EXPECT_FALSE(s.rec.badUser);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTable, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (const char *c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
});

// Lines recorded since mark.
std::vector<std::string> since(const testhost::Session &s, size_t mark) {
    return {s.rec.lines.begin() + static_cast<std::ptrdiff_t>(mark), s.rec.lines.end()};
}

std::vector<std::string> twelveDefaultStops() {
    std::vector<std::string> v;
    for (int p = 720; p < 9360; p += 720) v.push_back("SOTab 1 46 0 " + std::to_string(p));
    return v;
}

// The first call sends margins, size, font and no attribute, then the style's properties
// with the twelve default stops, before any character.
TEST(ReadCalls, FirstCallSendsTheWholeState) {
    jwwriter::Document d = tt::baseDoc();
    d.defaultTab = 720;
    d.defaultFont = 1;
    testhost::Session s(tt::handMade({S(2, 2)}, "ok", d));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    size_t mark = s.rec.lines.size();
    s.read();
    std::vector<std::string> want = {"SOMargins 1440 10800", "SOCharHeight 24", "SOCharFont 1",
                                     "SOParaIndents 0 0 0",  "SOParaAlign 1",   "SOParaSpacing 2 240 0 0",
                                     "SOTabsBegin"};
    want = want + twelveDefaultStops() + std::vector<std::string>{"SOTabsEnd", ch('o'), ch('k'), END};
    EXPECT_EQ(since(s, mark), want);
}

// Every call re-sends the formatting in force: attributes in bit order, size, font, and the
// paragraph properties of the style in force.
TEST(ReadCalls, EveryCallResendsTheState) {
    testhost::Session s(tt::handMade({S(3, 0), T(34, 0, 1), T(34, 0, 1), T(41, 0, 2), T(39, 0, 1), T(38, 0, 100),
                                      T(37, 0, 1), T(36, 4, 1)},
                                     "a\rb\r"));
    s.rec.answer = tt::everyBreak();
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.read();
    size_t mark = s.rec.lines.size();
    s.read();
    std::vector<std::string> want = {"SOMargins 1440 10800", "SOCharHeight 20", "SOCharFont 1", "SOCharAttr 2 1",
                                     "SOCharAttr 4 1",       "SOCharAttr 12 1", "SOCharAttr 10 1"};
    want = want + tt::style3Props() + std::vector<std::string>{ch('b'), "SOBreak 1 0 -> 1"};
    EXPECT_EQ(since(s, mark), want);
}

// A call after the end sends the state and the properties, then only type-2 breaks until the
// host answers 1; the block indexes never pass their counts, so the end stays the end.
TEST(ReadCalls, EndedDocumentStaysEnded) {
    testhost::Session s(tt::handMade({S(2, 1)}, "a"));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.read();
    ASSERT_EQ(s.rec.lines.back(), END);
    size_t mark = s.rec.lines.size();
    constexpr size_t kMany = 70000;  // more than a 16-bit index could count
    s.rec.breaks = 0;
    s.rec.answer = tt::stopAt(kMany);
    s.read();
    std::vector<std::string> got = since(s, mark);
    std::vector<std::string> want = {"SOMargins 1440 10800", "SOCharHeight 24", "SOCharFont 0"};
    want = want + tt::style2Props() + repeat(B2, kMany) + std::vector<std::string>{END};
    EXPECT_EQ(got, want);
    EXPECT_EQ(s.proc->textBlockIndex, s.proc->textBlockCount);
    EXPECT_EQ(s.proc->tokenBlockIndex, s.proc->tokenBlockCount);
}

// A host that serves no break routine gets each call back after one paragraph.
TEST(ReadCalls, UnregisteredBreakEndsEachCall) {
    testhost::Session s(tt::handMade({S(2, 14)}, "one\rtwo\rthree\r"));
    s.filter.setSoRtn(SO_BREAK, nullptr, s.proc);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    const char *after[] = {"one", "onetwo", "onetwothree", "onetwothree", "onetwothree"};
    for (const char *text : after) {
        EXPECT_EQ(s.read(), 0);
        EXPECT_EQ(s.rec.text, text);
    }
    EXPECT_EQ(s.rec.breaks, 0u);
}

// After the token stream ended, a runLeft that a restore brings back at the lowest value
// stays there while the text is read on, instead of overflowing.
TEST(ReadCalls, RunLeftSaturates) {
    testhost::Session s(tt::handMade({S(2, 2), T(34, 3, 1)}, "abcde"));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    std::vector<uint8_t> snap = s.snapshot();
    int32_t low = INT32_MIN + 2;
    std::memcpy(&snap[offsetof(Proc, runLeft)], &low, sizeof low);
    ASSERT_EQ(s.restore(snap), 0);
    s.read();
    EXPECT_EQ(s.rec.text, "abcde");
    EXPECT_EQ(s.proc->runLeft, INT32_MIN);
    EXPECT_EQ(std::count(s.rec.lines.begin(), s.rec.lines.end(), "SOCharAttr 2 1"), 0);
}

// The token value of code 40 is kept in the save area and never sent.
TEST(ReadCalls, Token40IsRecorded) {
    testhost::Session s(tt::handMade({S(2, 0), T(40, 1, 0xBEEF)}, "a"));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    s.read();
    EXPECT_EQ(s.proc->token40Value, 0xBEEFu);
    EXPECT_EQ(tt::body(s.rec), (std::vector<std::string>{ch('a'), END}));
}

}  // namespace
