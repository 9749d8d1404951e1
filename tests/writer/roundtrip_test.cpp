// Written documents read back through the filter: the host receives the
// described text, paragraphs, properties and special characters, whatever
// the version, header and block sizes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "jwfilter.h"
#include "jwwriter.h"
#include "testhost.h"

using namespace jwwriter;

namespace {

// What the host knows when a character or special character arrives.
struct Seen {
    int ch = 0;        // the character, or -special code
    // Compared whole, so replay drops the zero entries first: an attribute switched on and off
    // again must equal one that was never set.
    std::map<int, int> attrs;
    int font = 0, height = 0, align = 0, leftIndent = 0;
    size_t paragraph = 0;
    // Member-wise equality takes in the paragraph index as well as the formatting, so the right
    // character in the wrong paragraph still fails the comparison.
    bool operator==(const Seen &) const = default;
};

// Lets a failed ASSERT_EQ print the two states field by field.
std::ostream &operator<<(std::ostream &o, const Seen &s) {
    o << "{ch " << s.ch << " para " << s.paragraph << " font " << s.font << " height " << s.height << " align "
      << s.align << " left " << s.leftIndent << " attrs";
    for (auto [a, v] : s.attrs) o << " " << a << "=" << v;
    return o << "}";
}

// Replays the recorded output calls as a host would keep its state.
std::vector<Seen> replay(const std::vector<std::string> &lines, size_t *breaks1) {
    std::vector<Seen> out;
    // One running state lives through all the lines. Property calls only change it; a copy goes to
    // the result when a character arrives, so each entry shows what was in force at that moment.
    Seen st;
    *breaks1 = 0;
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string call;
        in >> call;
        int a = 0, b = 0;
        if (call == "SOCharAttr") {
            in >> a >> b;
            st.attrs[a] = b;
        } else if (call == "SOCharFont") {
            in >> st.font;
        } else if (call == "SOCharHeight") {
            in >> st.height;
        } else if (call == "SOParaAlign") {
            in >> st.align;
        } else if (call == "SOParaIndents") {
            in >> st.leftIndent;
        } else if (call == "SOChar" || call == "SOSpecialChar") {
            in >> a;
            Seen s = st;
            // The sign keeps the two kinds apart: character 10 is stored as 10, special code 10 as
            // -10.
            s.ch = call == "SOChar" ? a : -a;
            std::erase_if(s.attrs, [](auto &kv) { return kv.second == 0; });
            out.push_back(s);
        } else if (call == "SOBreak") {
            in >> a;
            // Only paragraph breaks advance the index. The break that closes the document has
            // another type and is not counted, so n paragraphs give n - 1 breaks.
            if (a == SO_BREAK_PARAGRAPH) {
                ++*breaks1;
                ++st.paragraph;
            }
        }
    }
    return out;
}

// Maps the writer's enumeration to the code the host receives. None gives 0, but expected() asks
// only for runs that hold a special character.
int specialCode(Special s) {
    switch (s) {
        case Special::Tab: return SO_SPECIAL_TAB;
        case Special::LineBreak: return SO_SPECIAL_LINEBREAK;
        case Special::PageBreak: return SO_SPECIAL_PAGEBREAK;
        case Special::NbSpace: return SO_SPECIAL_NBSPACE;
        case Special::NbHyphen: return SO_SPECIAL_NBHYPHEN;
        case Special::Date: return SO_SPECIAL_DATE;
        case Special::Time: return SO_SPECIAL_TIME;
        case Special::PageNumber: return SO_SPECIAL_PAGENUMBER;
        case Special::None: break;
    }
    return 0;
}

// What the host should see, from the description alone.
std::vector<Seen> expected(const Document &d) {
    std::vector<Seen> out;
    for (size_t k = 0; k < d.paragraphs.size(); ++k) {
        const Paragraph &p = d.paragraphs[k];
        Seen st;
        st.paragraph = k;
        // These values stand when no style in the list has the paragraph's number, as with style 0
        // in the random documents: left aligned, no left indent.
        st.align = SO_ALIGN_LEFT;
        for (const Style &s : d.styles)
            if (s.number == p.style) {
                st.align = s.align;
                st.leftIndent = s.leftIndent;
            }
        for (const jwwriter::Run &r : p.content) {
            // Run attributes do not carry over. Without the clear, a plain run after a bold one
            // would be expected in bold.
            st.attrs.clear();
            if (r.bold) st.attrs[SO_ATTR_BOLD] = 1;
            if (r.italic) st.attrs[SO_ATTR_ITALIC] = 1;
            if (r.underline) st.attrs[SO_ATTR_UNDERLINE] = 1;
            if (r.strike) st.attrs[SO_ATTR_STRIKEOUT] = 1;
            if (r.script == Script::Superscript) st.attrs[SO_ATTR_SUPERSCRIPT] = 1;
            if (r.script == Script::Subscript) st.attrs[SO_ATTR_SUBSCRIPT] = 1;
            st.font = r.font.value_or(d.defaultFont);
            // A run without a size of its own falls back to 24, even when the run before it set
            // another.
            st.height = r.size.value_or(24);
            // A run holding both a special character and text yields the special character first.
            if (r.special != Special::None) {
                st.ch = -specialCode(r.special);
                out.push_back(st);
            }
            for (char c : r.text) {
                // Going through uint8_t keeps bytes from 0x80 up positive. With a signed char,
                // 0xE9 would become -23 and look like a special code.
                st.ch = static_cast<uint8_t>(c);
                out.push_back(st);
            }
        }
    }
    return out;
}

Document randomDocument(std::mt19937 &rng, uint8_t version) {
    Document d;
    d.version = version;
    // Version 0 documents get no font list, so the default font stays 0 and no run below picks a
    // font.
    if (version > 0) d.fonts = {{"Courier", 1}, {"Helv", 2}, {"Tms Rmn", 3}};
    d.defaultFont = version > 0 ? 2 : 0;
    // Alignment and indent are derived from the number so the styles can be told apart: style 7
    // gets alignment 1 + 3 = 4 and indent 70, style 130 gets 3 and 1300.
    for (uint16_t n : {2, 3, 7, 130}) {
        Style s;
        s.number = n;
        s.align = static_cast<uint16_t>(1 + n % 4);
        s.leftIndent = static_cast<int16_t>(n * 10);
        d.styles.push_back(s);
    }
    // Style 0 is deliberately absent from d.styles, which exercises paragraphs with default
    // formatting.
    const uint16_t styles[] = {0, 2, 3, 7, 130};
    const size_t paragraphs = 1 + rng() % 12;
    for (size_t k = 0; k < paragraphs; ++k) {
        Paragraph p;
        p.style = styles[rng() % 5];
        // Zero runs are possible, so empty paragraphs turn up as well.
        const size_t runs = rng() % 6;
        for (size_t i = 0; i < runs; ++i) {
            jwwriter::Run r;
            if (rng() % 5 == 0) {
                // The range 1 to 8 leaves out value 0 and covers as many values as there are
                // special characters.
                r.special = static_cast<Special>(1 + rng() % 8);
            } else {
                // One text run in four has 200 to 599 characters; the others have 0 to 11, so some
                // runs are empty.
                const size_t n = rng() % 4 == 0 ? 200 + rng() % 400 : rng() % 12;  // some stretches need fillers
                // Characters run from 32 to 255, which keeps control codes out of the text.
                for (size_t c = 0; c < n; ++c) r.text.push_back(static_cast<char>(32 + rng() % 224));
            }
            r.bold = rng() % 2;
            r.italic = rng() % 3 == 0;
            r.underline = rng() % 4 == 0;
            r.strike = rng() % 5 == 0;
            r.script = static_cast<Script>(rng() % 3);
            // An index from 0 to 2, matching the three fonts listed above.
            if (version > 0 && rng() % 2) r.font = static_cast<uint16_t>(rng() % 3);
            if (rng() % 2) r.size = static_cast<int16_t>(8 + rng() % 40);
            p.content.push_back(r);
        }
        d.paragraphs.push_back(p);
    }
    return d;
}

TEST(RoundTrip, HostSeesTheDescribedDocument) {
    // The fixed seed makes a failing document number reproducible.
    std::mt19937 rng(2024);
    for (int i = 0; i < 120; ++i) {
        // Cycles through versions 0 to 8.
        const uint8_t version = static_cast<uint8_t>(i % 9);
        Document d = randomDocument(rng, version);
        d.extension = version > 0 && i % 2;
        if (d.extension && version >= 2) {
            d.extLength = static_cast<int16_t>(rng() % 40);
            d.preMagic = static_cast<uint16_t>(rng() % 30);
        }
        // Sizes down to 1 put block edges inside runs and between a property and its text; the
        // large ones let a short document fit in a single block.
        const uint32_t textSizes[] = {1, 5, 64, 512, 4096};
        const uint32_t tokenSizes[] = {3, 4, 17, 1024};
        d.textBlockSize = textSizes[rng() % 5];
        d.tokensPerBlock = tokenSizes[rng() % 4];
        while (contentOf(d).text.size() / d.textBlockSize > 3000) d.textBlockSize *= 2;  // the index's limit
        SCOPED_TRACE("document " + std::to_string(i) + ", version " + std::to_string(version) + ", text blocks of " +
                     std::to_string(d.textBlockSize) + ", " + std::to_string(d.tokensPerBlock) + " tokens a block");
        testhost::Session s(write(d));
        ASSERT_TRUE(s.readAll());
        size_t breaks = 0;
        const std::vector<Seen> got = replay(s.rec.lines, &breaks);
        const std::vector<Seen> want = expected(d);
        // randomDocument makes at least one paragraph, so the subtraction cannot wrap.
        EXPECT_EQ(breaks, d.paragraphs.size() - 1);
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // size of one.
        ASSERT_EQ(got.size(), want.size());
        for (size_t c = 0; c < got.size(); ++c) ASSERT_EQ(got[c], want[c]) << "character " << c;
        EXPECT_EQ(s.rec.lines.back(), "SOBreak 2 0 -> 1");
    }
}

// Pins the exact order and arguments of the calls, including those replay() ignores, such as
// fonts, margins, spacing and tabs.
TEST(RoundTrip, TraceOfASmallDocument) {
    const Document d = fromJson(R"({"defaultTab": 0, "fonts": [{"name": "Courier", "family": 1}, {"name": "Helv"}],
      "styles": [{"number": 2, "align": "centre", "leftIndent": 720, "firstIndent": 360, "lineSpacing": 360,
                  "spaceBefore": 120, "tabs": [{"position": 1600, "align": "centre", "leader": "."}]}],
      "paragraphs": ["Hi", {"style": 2, "content": [{"text": "b", "bold": true, "size": 20}, {"special": "tab"},
                    {"text": "c", "font": 1}, {"special": "pageNumber"}]}, ""]})");
    testhost::Session s(write(d));
    ASSERT_TRUE(s.readAll());
    // In the second paragraph the leader "." arrives as 46, and the bold, 20-high run is undone
    // before the tab by attribute 2 going to 0 and the height to 24. The empty third paragraph
    // still sends its full format before the closing break.
    const char *want = R"(SOSectionBegin 0
SOFontTableBegin
SOFontEntry 0 0x1001 "Courier"
SOFontEntry 1 0x1000 "Helv"
SOFontTableEnd
SOMargins 1440 10800
SOCharHeight 24
SOCharFont 0
SOParaIndents 0 0 0
SOParaAlign 1
SOParaSpacing 2 240 0 0
SOTabsBegin
SOTabsEnd
SOChar 72
SOChar 105
SOBreak 1 0 -> 0
SOParaIndents 720 0 360
SOParaAlign 3
SOParaSpacing 2 360 120 0
SOTabsBegin
SOTab 3 46 46 1600
SOTabsEnd
SOCharAttr 2 1
SOCharHeight 20
SOChar 98
SOCharAttr 2 0
SOCharHeight 24
SOSpecialChar 1 1
SOCharFont 1
SOChar 99
SOCharFont 0
SOSpecialChar 10 1
SOBreak 1 0 -> 0
SOParaIndents 0 0 0
SOParaAlign 1
SOParaSpacing 2 240 0 0
SOTabsBegin
SOTabsEnd
SOBreak 2 0 -> 1
)";
    EXPECT_EQ(s.rec.joined(), want);
}

}  // namespace
