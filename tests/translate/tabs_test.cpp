// Tab stop output, driven on a state record whose loaded format is set by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "testhost.h"
#include "translate/translate.h"

namespace {

// Checks the exact tab calls put_tabstops makes for a paragraph format. A TabCase holds the format
// fields and the SOTab lines they should give; TabStops copies the fields into the Proc of a fresh
// session that opens no document, runs put_tabstops once and compares the whole record. Since
// nothing else runs first, the record holds tab lines alone. Two further tests cover the size of
// the word table and a second run on the same Proc.
struct TabCase {
    const char *name;
    std::vector<uint16_t> words;  // stored tab words
    uint16_t defaultTab;
    int16_t leftMargin, rightEdge, rightIndent;
    std::vector<std::string> stops;  // expected SOTab lines between SOTabsBegin and SOTabsEnd
};

void PrintTo(const TabCase &c, std::ostream *os) { *os << c.name; }

// The bound itself is left out, and step must be above 0: defaults(1200, 400, 3000) gives 1200,
// 1600, 2000, 2400 and 2800.
std::vector<std::string> defaults(int from, int step, int below) {
    std::vector<std::string> v;
    for (int p = from; p < below; p += step) v.push_back("SOTab 1 46 0 " + std::to_string(p));
    return v;
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A word's low two bits choose the alignment (0, 1, 2, 3 give 1, 3, 2, 4) and the next two the
// leader (1 gives 46, 2 gives 95, 0 and 3 give 0). The word with those four bits cleared, halved,
// is the position: 0x040A gives 0x0400 / 2 = 512, alignment 2, leader 95. Default stops stay below
// rightEdge - leftMargin - rightIndent, here 10800 - 1440 - 2000 = 7360 for the narrowed case.
// Stored stops are not held to that limit: 32760 is sent with a limit of 0.
const TabCase kCases[] = {
    {"nothing", {}, 0, 1440, 10800, 0, {}},
    {"twelve default stops, limit itself not sent", {}, 720, 1440, 10800, 0, defaults(720, 720, 9360)},
    {"word 0x0005 at position 0", {0x0005}, 0, 1440, 10800, 0, {"SOTab 3 46 46 0"}},
    {"repeated and lower words dropped", {0x0100, 0x0100, 0x00F0}, 0, 1440, 10800, 0, {"SOTab 1 46 0 128"}},
    {"alignment and leader codes",
     {0x0203, 0x040A, 0x060E, 0x0801, 0x0A04},
     0, 1440, 10800, 0,
     {"SOTab 4 46 0 256", "SOTab 2 46 95 512", "SOTab 2 46 0 768", "SOTab 3 46 0 1024", "SOTab 1 46 46 1280"}},
    {"highest position", {0xFFF0}, 0, 0, 0, 0, {"SOTab 1 46 0 32760"}},
    {"defaults start strictly above the last stop", {0x0640}, 400, 0, 3000, 0,
     cat({"SOTab 1 46 0 800"}, defaults(1200, 400, 3000))},
    {"stop on a multiple of the interval", {0x0640}, 800, 0, 3300, 0,
     cat({"SOTab 1 46 0 800"}, defaults(1600, 800, 3300))},
    {"right indent narrows the limit", {}, 720, 1440, 10800, 2000, defaults(720, 720, 7360)},
    {"right indent wider than the text area", {}, 720, 1440, 10800, 20000, {}},
    {"limit equal to the first default stop", {}, 720, 0, 720, 0, {}},
    // The last stored word (position 400) is dropped: the defaults start above 1600,
    // the last stop sent, not above the dropped word.
    {"dropped last word", {0x0C80, 0x0320}, 500, 0, 3000, 0,
     cat({"SOTab 1 46 0 1600"}, defaults(2000, 500, 3000))},
    {"interval 1 on a narrow page", {}, 1, 0, 5, 0, defaults(1, 1, 5)},
    {"largest interval", {}, 65535, -32768, 32767, -32768, {"SOTab 1 46 0 65535"}},
};

class TabStops : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabStops, Output) {
    const TabCase &c = GetParam();
    testhost::Session s({});
    Proc *p = s.proc;
    p->tabCount = static_cast<uint8_t>(c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) p->tabs[i] = c.words[i];
    p->defaultTab = c.defaultTab;
    p->leftMargin = c.leftMargin;
    p->rightEdge = c.rightEdge;
    p->rightIndent = c.rightIndent;
    EXPECT_EQ(put_tabstops(p), 0);
    std::vector<std::string> want = {"SOTabsBegin"};
    want.insert(want.end(), c.stops.begin(), c.stops.end());
    want.push_back("SOTabsEnd");
    EXPECT_EQ(s.rec.lines, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, TabStops, ::testing::ValuesIn(kCases), [](const auto &info) {
    // GoogleTest takes only letters, digits and underscores here, so case names must still differ
    // once their punctuation is replaced.
    std::string n;
    for (const char *c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
});

// All 32 stored words are sent; a count beyond the table never reads past it.
TEST(TabStopsLimits, FullTableAndOversizedCount) {
    testhost::Session s({});
    Proc *p = s.proc;
    p->defaultTab = 0;
    // The positions rise in steps of 16, so no word is dropped as repeated or lower; the last is
    // 0x400 / 2 = 512.
    for (int i = 0; i < 32; ++i) p->tabs[i] = static_cast<uint16_t>((i + 1) * 0x20);
    p->tabCount = 32;
    put_tabstops(p);
    EXPECT_EQ(s.rec.lines.size(), 34u);
    EXPECT_EQ(s.rec.lines[32], "SOTab 1 46 0 512");
    s.rec.lines.clear();
    p->tabCount = 255;
    put_tabstops(p);
    EXPECT_EQ(s.rec.lines.size(), 34u);
}

// A run changes nothing in the record: the same format gives the same calls again.
TEST(TabStopsLimits, Repeatable) {
    testhost::Session s({});
    Proc *p = s.proc;
    p->tabCount = 2;
    p->tabs[0] = 0x0203;
    // Position 128 lies below the 256 before it, so both runs must drop this word.
    p->tabs[1] = 0x0100;
    p->defaultTab = 720;
    p->leftMargin = 1440;
    p->rightEdge = 10800;
    p->rightIndent = 0;
    put_tabstops(p);
    std::vector<std::string> first = s.rec.lines;
    s.rec.lines.clear();
    put_tabstops(p);
    EXPECT_EQ(s.rec.lines, first);
}

}  // namespace
