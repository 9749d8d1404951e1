/*
 * Builds the sample documents the translation tests read, and patches laid-out blocks where a test
 * needs exact tokens and text. A document goes through jwwriter::build to a Layout, contentIndex
 * locates the text and token blocks in it, handMadeLayout overwrites their data, and
 * jwwriter::encode turns the result into file bytes. The rest are answer scripts for a host's
 * breaks and the recorded lines that baseDoc's styles should give.
 */
#include "helpers.h"

#include <stdexcept>

namespace tt {

namespace {

// Reads low byte first, so bytes 34 12 give 0x1234; values from 0x8000 up come out negative.
int16_t i16(const std::vector<uint8_t> &d, size_t at) {
    if (at + 2 > d.size()) throw std::runtime_error("content index too short");
    return static_cast<int16_t>(d[at] | d[at + 1] << 8);
}

// Overwrites two bytes in place, low byte first, and throws rather than grow the block.
void put16(std::vector<uint8_t> &d, size_t at, uint16_t v) {
    if (at + 2 > d.size()) throw std::runtime_error("content index too short");
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Returns the first block matching both type and sequence number, or SIZE_MAX, which callers must
// check before indexing l.blocks.
size_t blockOf(const jwwriter::Layout &l, uint32_t type, uint16_t seq) {
    for (size_t i = 0; i < l.blocks.size(); ++i)
        if (l.blocks[i].type == type && l.blocks[i].seq == seq) return i;
    return SIZE_MAX;
}

}  // namespace

jwwriter::Document baseDoc() {
    jwwriter::Document d;
    d.version = 2;
    d.pageWidth = 12240;
    d.leftMargin = 1440;
    d.rightMargin = 1440;
    d.defaultTab = 0;
    d.fonts = {{"Roman", 1}, {"Swiss", 2}};
    jwwriter::Style plain;
    plain.number = 2;
    // style3Props spells out the lines these values produce, so the two must change together.
    jwwriter::Style centred;
    centred.number = 3;
    centred.align = 3;
    centred.leftIndent = 720;
    centred.firstIndent = 360;
    centred.lineSpacing = 360;
    centred.spaceBefore = 120;
    centred.spaceAfter = 60;
    centred.tabs = {{800, 1, 0}};
    d.styles = {plain, centred};
    d.paragraphs = {{2, {run("x")}}};
    return d;
}

// The same n and seed give the same text on every run, as the unsigned arithmetic wraps. A space
// follows each ninth letter, so the result is longer than n: varied(700) returns 777 characters.
std::string varied(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>('a' + (seed >> 16) % 26);
        if (i % 9 == 8) s += ' ';
    }
    return s;
}

jwwriter::Document richDoc() {
    using jwwriter::Run;
    using jwwriter::Script;
    using jwwriter::Special;
    jwwriter::Document d = baseDoc();
    d.defaultTab = 720;
    Run bold = run("bold");
    bold.bold = true;
    Run italic = run("italic");
    italic.italic = true;
    Run marked = run("marked");
    marked.underline = true;
    marked.strike = true;
    Run sup = run("up");
    sup.script = Script::Superscript;
    Run sub = run("down");
    sub.script = Script::Subscript;
    Run big = run("big");
    big.size = 48;
    Run swiss = run("swiss");
    swiss.font = 1;
    auto special = [](Special k) {
        Run r;
        r.special = k;
        return r;
    };
    // Order matters to the position tests: the style-3 paragraph must come second and the last
    // paragraph must use style 2, because they check which format is loaded at those points.
    d.paragraphs = {
        {2, {run("Plain text, "), bold, run(" and "), italic, run(".")}},
        {3, {run("Centred"), special(Special::Tab), run("after a tab "), sup, run(" "), sub, run(" "), marked}},
        {2, {run("Date: "), special(Special::Date), run(" page "), special(Special::PageNumber), run(" time "),
             special(Special::Time)}},
        {0, {run("Default format, "), big, run(" in "), swiss, special(Special::LineBreak), run("next line")}},
        {3, {run(varied(700))}},
        {2, {run("nb"), special(Special::NbSpace), run("space"), special(Special::NbHyphen), run("hyphen"),
             special(Special::PageBreak), run("End.")}},
        {2, {}},
    };
    return d;
}

// Throws when the index block is missing, but records an index entry whose block is missing as
// SIZE_MAX. A zero or negative count leaves its list empty.
ContentIndex contentIndex(const jwwriter::Layout &l, uint32_t contentType) {
    ContentIndex ci{};
    ci.indexBlock = blockOf(l, contentType, 1);
    if (ci.indexBlock == SIZE_MAX) throw std::runtime_error("no content index block");
    const std::vector<uint8_t> &d = l.blocks[ci.indexBlock].data;
    ci.textIndexPos = i16(d, 2);
    ci.textBlockCount = i16(d, 4);
    ci.tokenIndexPos = i16(d, 6);
    ci.tokenBlockCount = i16(d, 8);
    // Entries are 10 bytes apart and begin with a sequence number: with textIndexPos 20, entry 2
    // is read at 40. The cast back to unsigned lets numbers from 0x8000 up match.
    for (int i = 0; i < ci.textBlockCount; ++i)
        ci.textBlocks.push_back(blockOf(l, contentType, static_cast<uint16_t>(i16(d, ci.textIndexPos + 10 * i))));
    for (int i = 0; i < ci.tokenBlockCount; ++i)
        ci.tokenBlocks.push_back(blockOf(l, contentType, static_cast<uint16_t>(i16(d, ci.tokenIndexPos + 10 * i))));
    return ci;
}

// Four bytes per token, value low byte first: S(3, 5) becomes 40 05 03 00.
std::vector<uint8_t> tokenBytes(const std::vector<Tok> &toks) {
    std::vector<uint8_t> b;
    for (const Tok &t : toks) {
        b.push_back(t.code);
        b.push_back(t.count);
        b.push_back(static_cast<uint8_t>(t.value));
        b.push_back(static_cast<uint8_t>(t.value >> 8));
    }
    return b;
}

jwwriter::Layout handMadeLayout(const std::vector<Tok> &toks, const std::string &text, const jwwriter::Document &doc) {
    jwwriter::Layout l = jwwriter::build(doc);
    ContentIndex ci = contentIndex(l, doc.contentType);
    // Only the first block of each kind is replaced below, so content spread over more would leave
    // old data behind.
    if (ci.textBlockCount != 1 || ci.tokenBlockCount != 1) throw std::runtime_error("expected one block of each");
    std::vector<Tok> all = {T(0, 0xAA, 0), T(21, 0, 0)};
    all.insert(all.end(), toks.begin(), toks.end());
    l.blocks[ci.tokenBlocks[0]].data = tokenBytes(all);
    l.blocks[ci.textBlocks[0]].data.assign(text.begin(), text.end());
    // The token count in the index entry must match the new data, opening tokens included: three
    // tokens in toks store 5.
    put16(l.blocks[ci.indexBlock].data, static_cast<size_t>(ci.tokenIndexPos) + 4, static_cast<uint16_t>(all.size()));
    return l;
}

std::vector<uint8_t> handMade(const std::vector<Tok> &toks, const std::string &text, const jwwriter::Document &doc) {
    return jwwriter::encode(handMadeLayout(toks, text, doc));
}

// Empty when no SOTabsEnd was recorded, and also when it is the last line.
std::vector<std::string> body(const testhost::Recorder &rec) {
    for (size_t i = 0; i < rec.lines.size(); ++i)
        if (rec.lines[i] == "SOTabsEnd") return {rec.lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, rec.lines.end()};
    return {};
}

// The second argument is the break's index from zero: stopAt(2) answers 0 to breaks 0 and 1, then
// 1.
std::function<int32_t(uint16_t, size_t)> stopAt(size_t n) {
    return [n](uint16_t, size_t i) { return i < n ? 0 : 1; };
}

std::function<int32_t(uint16_t, size_t)> toTheEnd() {
    return [](uint16_t type, size_t) { return type == SO_BREAK_END ? 1 : 0; };
}

std::function<int32_t(uint16_t, size_t)> everyBreak() {
    return [](uint16_t, size_t) { return 1; };
}

std::vector<std::string> style2Props() {
    return {"SOParaIndents 0 0 0", "SOParaAlign 1", "SOParaSpacing 2 240 0 0", "SOTabsBegin", "SOTabsEnd"};
}

std::vector<std::string> style3Props() {
    return {"SOParaIndents 720 0 360", "SOParaAlign 3", "SOParaSpacing 2 360 120 60",
            "SOTabsBegin", "SOTab 1 46 0 800", "SOTabsEnd"};
}

}  // namespace tt
