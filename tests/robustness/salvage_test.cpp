// Salvage: documents cut short and documents with sectors of zeros, read with
// salvage on, give back text that is a subsequence of the document's own and
// most of what survives in the file's bytes, with a mark where text is lost;
// documents without damage read exactly as without salvage. And suspect text:
// control bytes and runs of 0xFF in text that reads are counted with offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs.h"
#include "jwwriter.h"
#include "testhost.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSector = 512;

// A letter in ordinary words, laid out in small blocks so that it spans several.
jwwriter::Document letter(uint32_t paragraphs = 12) {
    using namespace jwwriter;
    static const char *words[] = {"the", "letter", "of", "March", "about", "our", "account", "payment", "is",
                                  "overdue", "please", "write", "back", "soon", "with", "regards", "and", "a",
                                  "copy", "for", "files", "Smith", "office", "meeting", "Tuesday"};
    Document d;
    d.version = 2;
    d.fonts = {{"Courier", 1}, {"Times Roman", 2}};
    Style body;
    body.number = 2;
    body.leftIndent = 360;
    d.styles = {body};
    d.textBlockSize = 400;
    d.tokensPerBlock = 24;
    uint32_t w = 7;
    for (uint32_t p = 0; p < paragraphs; ++p) {
        Paragraph para;
        para.style = p % 3 == 0 ? 0 : 2;
        for (int r = 0; r < 4; ++r) {
            Run run;
            for (int k = 0; k < 9; ++k) {
                w = w * 1103515245u + 12345u;
                run.text += words[(w >> 16) % (sizeof words / sizeof *words)];
                run.text += k % 5 == 4 ? "    " : " ";
            }
            run.bold = r == 1;
            run.italic = r == 2 && p % 2 == 0;
            para.content.push_back(run);
        }
        d.paragraphs.push_back(para);
    }
    return d;
}

// What a reading with salvage gave.
struct Salvaged {
    bool opened = false;     // open and section returned 0
    bool ended = false;      // the reading came to its type-2 break
    std::string text;        // every SOChar
    std::string trace;       // every call but SOChar
    int marks = 0;           // SOSpecialChar of SO_SPECIAL_MISSING
    VwSalvage info{};
};

Salvaged readSalvaged(const Bytes &bytes, bool salvage = true) {
    testhost::Session s(bytes);
    if (salvage) VwSetSalvage(VW_SALVAGE_ON, s.proc);
    Salvaged out;
    out.opened = s.open() == 0 && s.section() == 0;
    if (out.opened) s.readToEnd(200);
    for (const std::string &l : s.rec.lines) {
        if (l.rfind("SOChar ", 0) == 0) continue;
        if (l == "SOSpecialChar " + std::to_string(SO_SPECIAL_MISSING) + " 1") ++out.marks;
        if (l == "SOBreak 2 0 -> 1") out.ended = true;
        out.trace += l + "\n";
    }
    out.text = s.rec.text;
    EXPECT_EQ(s.filter.getInfo(&out.info, VW_INFO_SALVAGE, s.proc), 1);
    return out;
}

// The printable characters of the text (those the reading sends).
std::string printable(const std::vector<jwwriter::TextPlace> &places) {
    std::string s;
    for (const auto &p : places)
        if (p.byte >= 32) s += static_cast<char>(p.byte);
    return s;
}

// How many characters of `got` a greedy match finds, in order, in `whole`: all of
// them exactly when got is a subsequence of whole.
size_t matched(const std::string &got, const std::string &whole) {
    size_t i = 0;
    for (size_t j = 0; i < got.size() && j < whole.size(); ++j)
        if (got[i] == whole[j]) ++i;
    return i;
}

// Printable characters whose coded bytes are all still in the file: inside its
// length and outside the zeroed sectors.
size_t surviving(const std::vector<jwwriter::TextPlace> &places, size_t length, const std::vector<uint32_t> &zeroed) {
    size_t n = 0;
    for (const auto &p : places) {
        if (p.byte < 32 || p.to > length) continue;
        bool lost = false;
        for (uint32_t z : zeroed) lost |= p.from < (z + 1) * kSector && p.to > z * kSector;
        n += !lost;
    }
    return n;
}

struct Written {
    Bytes bytes;
    std::vector<jwwriter::TextPlace> places;
};

Written writeWithPlaces(const jwwriter::Document &d) {
    jwwriter::Placement where;
    jwwriter::Layout layout = jwwriter::build(d);
    Written w;
    w.bytes = jwwriter::encode(layout, &where);
    w.places = jwwriter::textPlaces(layout, where);
    return w;
}

// A document without damage reads with salvage exactly as without it, and says so.
TEST(Salvage, SoundDocumentsReadAsWithout) {
    std::vector<jwwriter::Document> docs = {letter(), fuzzdocs::sample(0), fuzzdocs::sample(2, true),
                                            fuzzdocs::sample(7, true), fuzzdocs::sample(8)};
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE("document " + std::to_string(i));
        Bytes bytes = jwwriter::write(docs[i]);
        Salvaged plain = readSalvaged(bytes, false), salvaged = readSalvaged(bytes, true);
        ASSERT_TRUE(plain.opened && plain.ended);
        EXPECT_EQ(salvaged.text, plain.text);
        EXPECT_EQ(salvaged.trace, plain.trace);
        EXPECT_EQ(salvaged.info.salvaged, 0);
        EXPECT_GT(salvaged.info.textBlocks, 0);
        EXPECT_EQ(salvaged.info.textFound, salvaged.info.textBlocks);
        EXPECT_EQ(salvaged.marks, 0);
        EXPECT_EQ(plain.info.salvaged, 0);  // without salvage nothing is ever salvaged
    }
}

// Salvage is chosen for a document at its open: a change between the open and the
// reading changes nothing of how that document reads.
TEST(Salvage, TheChoiceIsTheOpens) {
    Bytes doc = jwwriter::write(letter());
    doc.resize(doc.size() * 3 / 4);
    for (bool atOpen : {false, true}) {
        SCOPED_TRACE(atOpen ? "on at the open, then off" : "off at the open, then on");
        testhost::Session s(doc);
        if (atOpen) VwSetSalvage(VW_SALVAGE_ON, s.proc);
        ASSERT_EQ(s.open(), 0);
        VwSetSalvage(atOpen ? VW_SALVAGE_OFF : VW_SALVAGE_ON, s.proc);
        if (s.section() == 0) s.readToEnd(200);
        Salvaged want = readSalvaged(doc, atOpen);
        EXPECT_EQ(s.rec.text, want.text);
    }
}

// Every prefix of the letter: what comes back is in the document, in order, and
// nearly all the text before the cut; a cut inside the text is marked.
TEST(Salvage, EveryPrefixGivesTheTextBeforeTheCut) {
    Written w = writeWithPlaces(letter());
    const std::string whole = printable(w.places);
    size_t got = 0, there = 0;
    for (size_t n = 0; n < w.bytes.size(); n += 7) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        Salvaged s = readSalvaged(Bytes(w.bytes.begin(), w.bytes.begin() + static_cast<long>(n)));
        size_t survives = surviving(w.places, n, {});
        if (!s.opened) {
            EXPECT_EQ(survives, 0u);
            continue;
        }
        EXPECT_TRUE(s.ended);
        EXPECT_EQ(matched(s.text, whole), s.text.size());
        EXPECT_EQ(s.info.salvaged, 1);
        EXPECT_GE(s.marks, 1);
        EXPECT_LE(s.text.size(), survives);
        got += s.text.size();
        there += survives;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(got * 100, there * 98) << got << " of " << there;
}

// Each sector zeroed in turn, and pairs of them: the text that comes back is in
// the document, in order, with a mark for what is lost, and the share of the
// surviving text recovered reaches the goal.
TEST(Salvage, ZeroedSectorsLoseOnlyTheirOwnText) {
    Written w = writeWithPlaces(letter(30));
    const std::string whole = printable(w.places);
    const uint32_t sectors = static_cast<uint32_t>((w.bytes.size() + kSector - 1) / kSector);
    size_t got = 0, there = 0;
    for (uint32_t a = 0; a < sectors; ++a) {
        for (uint32_t b = a; b < sectors; b += (a == b ? 1 : 3)) {
            SCOPED_TRACE("sectors " + std::to_string(a) + " and " + std::to_string(b));
            Bytes d = w.bytes;
            for (uint32_t z : {a, b})
                for (size_t i = z * kSector; i < (z + 1) * kSector && i < d.size(); ++i) d[i] = 0;
            Salvaged s = readSalvaged(d);
            size_t survives = surviving(w.places, d.size(), {a, b});
            if (s.opened) {
                EXPECT_TRUE(s.ended);
                EXPECT_EQ(matched(s.text, whole), s.text.size());
                got += s.text.size();
            }
            there += survives;
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GE(got * 100, there * 95) << got << " of " << there;
}

// A position taken anywhere in a salvaged reading (inside lost stretches, after the
// tokens were given up, in a block whose header was lost) restores to the same calls.
TEST(Salvage, SnapshotsRestoreInsideTheDamage) {
    Written w = writeWithPlaces(letter(30));
    Bytes d(w.bytes.begin(), w.bytes.begin() + static_cast<long>(w.bytes.size() * 5 / 6));
    for (uint32_t z : {2u, 8u})
        for (size_t i = z * kSector; i < (z + 1) * kSector; ++i) d[i] = 0;
    testhost::Session s(d);
    VwSetSalvage(VW_SALVAGE_ON, s.proc);
    s.rec.answer = [](uint16_t, size_t) { return SO_STOP; };  // one paragraph per call
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.section(), 0);
    struct Mark {
        std::vector<uint8_t> snap;
        size_t line;
    };
    std::vector<Mark> marks;
    for (int i = 0; i < 500 && (s.rec.lines.empty() || s.rec.lines.back() != "SOBreak 2 0 -> 1"); ++i) {
        marks.push_back({s.snapshot(), s.rec.lines.size()});
        s.read();
    }
    const std::vector<std::string> first = s.rec.lines;
    ASSERT_EQ(first.back(), "SOBreak 2 0 -> 1");
    int missing = 0;
    for (const std::string &l : first) missing += l == "SOSpecialChar " + std::to_string(SO_SPECIAL_MISSING) + " 1";
    EXPECT_GE(missing, 2);
    for (size_t k = 0; k < marks.size(); ++k) {
        SCOPED_TRACE("snapshot " + std::to_string(k));
        s.rec.lines.clear();
        ASSERT_EQ(s.restore(marks[k].snap), 0);
        for (size_t calls = 0; calls < marks.size() && s.rec.lines.size() < first.size() - marks[k].line; ++calls) s.read();
        std::vector<std::string> tail(first.begin() + static_cast<long>(marks[k].line), first.end());
        ASSERT_EQ(s.rec.lines, tail);
    }
}

// Suspect text: control bytes and runs of 0xFF in a document that reads, counted
// where they lie; a run of three 0xFF is text (a character of the code page).
TEST(Salvage, SuspectTextIsCountedWithItsOffsets) {
    jwwriter::Document d = letter(2);
    d.textBlockSize = 4096;
    jwwriter::Content c = jwwriter::contentOf(d);
    const size_t at = 30;
    // Three stretches: two control bytes, a run of six 0xFF, and three 0xFF that are no stretch.
    const std::vector<uint8_t> controls = {1, 2}, ffs(6, 0xFF), three(3, 0xFF);
    c.text.insert(c.text.begin() + at + 40, three.begin(), three.end());
    c.text.insert(c.text.begin() + at + 20, ffs.begin(), ffs.end());
    c.text.insert(c.text.begin() + at, controls.begin(), controls.end());
    jwwriter::Placement where;
    jwwriter::Layout layout = jwwriter::build(d, c);
    Bytes bytes = jwwriter::encode(layout, &where);
    std::vector<jwwriter::TextPlace> places = jwwriter::textPlaces(layout, where);

    for (bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvage" : "plain");
        testhost::Session s(bytes);
        if (salvage) VwSetSalvage(VW_SALVAGE_ON, s.proc);
        ASSERT_TRUE(s.readAll());
        VwSuspect sus{};
        ASSERT_EQ(s.filter.getInfo(&sus, VW_INFO_SUSPECT, s.proc), 1);
        EXPECT_EQ(sus.bytes, 8u);
        EXPECT_EQ(sus.places, 2u);
        EXPECT_EQ(sus.firstAt, static_cast<int32_t>(places[at].from));
        int32_t second = 0;
        ASSERT_EQ(s.filter.getInfo(&second, VW_INFO_SUSPECT_AT + 1, s.proc), 1);
        EXPECT_EQ(second, static_cast<int32_t>(places[at + 2 + 20].from));
        EXPECT_EQ(s.filter.getInfo(&second, VW_INFO_SUSPECT_AT + 2, s.proc), 0);
    }
    testhost::Session clean(jwwriter::write(d));
    ASSERT_TRUE(clean.readAll());
    VwSuspect none{};
    ASSERT_EQ(clean.filter.getInfo(&none, VW_INFO_SUSPECT, clean.proc), 1);
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_EQ(none.places, 0u);
    EXPECT_EQ(none.firstAt, -1);
}

}  // namespace
