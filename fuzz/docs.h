// Small documents made by the writer, shared by the seed maker, the snapshot
// fuzzer, the robustness tests and the Python tests: every feature the reader
// translates, in blocks small enough that a few paragraphs span several text
// and token blocks; and a document the filter reads for minutes.
#ifndef JW_FUZZ_DOCS_H
#define JW_FUZZ_DOCS_H

#include <cstdint>
#include <string>
#include <vector>

#include "jwwriter.h"

namespace fuzzdocs {

// A document of the given version with fonts (versions 1 to 8), two styles
// with tabs, attributes, sizes, specials and fields; textBlock and tokenBlock
// set how many characters and tokens go into one block.
inline jwwriter::Document sample(uint8_t version, bool extension = false, uint32_t textBlock = 48,
                                 uint32_t tokenBlock = 8) {
    using namespace jwwriter;
    Document d;
    d.version = version;
    d.extension = extension && version >= 1;
    if (d.extension && version >= 2) {
        d.extLength = 6;
        d.preMagic = 3;
    }
    if (version >= 1) {
        d.fonts = {{"Courier", 1}, {"Times Roman", 2}, {"A font name of thirty-one bytes", 3}};
        d.defaultFont = 1;
    } else {
        d.fontTable = false;
    }
    Style body;
    body.number = 2;
    body.align = 4;
    body.leftIndent = 360;
    body.firstIndent = 720;
    body.spaceAfter = 120;
    body.tabs = {{720, 1, 0}, {2880, 3, '.'}, {5040, 4, '_'}};
    Style head;
    head.number = 3;
    head.align = 3;
    head.lineSpacing = 360;
    head.spaceBefore = 240;
    d.styles = {body, head};

    Paragraph title;
    title.style = 3;
    Run t;
    t.text = "A Heading";
    t.bold = true;
    t.size = 36;
    title.content = {t};

    Paragraph p1;
    p1.style = 2;
    Run a;
    a.text = "Plain text, then ";
    Run b;
    b.text = "italic";
    b.italic = true;
    Run c;
    c.text = " and underlined";
    c.underline = true;
    Run tab;
    tab.special = Special::Tab;
    Run e;
    e.text = "x";
    e.script = Script::Superscript;
    Run f;
    f.text = "2";
    f.script = Script::Subscript;
    Run g;
    g.text = " struck";
    g.strike = true;
    if (version >= 1) g.font = 2;
    p1.content = {a, b, c, tab, e, f, g};

    Paragraph p2;
    p2.style = 2;
    Run s1;
    s1.special = Special::LineBreak;
    Run s2;
    s2.special = Special::NbSpace;
    Run s3;
    s3.special = Special::NbHyphen;
    Run s4;
    s4.special = Special::Date;
    Run s5;
    s5.special = Special::Time;
    Run s6;
    s6.special = Special::PageNumber;
    Run h;
    h.text = std::string("Accents \xE9\xE8 and a long run: ") + std::string(70, '-');
    Run pb;
    pb.special = Special::PageBreak;
    p2.content = {s1, h, s2, s3, s4, s5, s6, pb};

    Paragraph p3;
    Run last;
    last.text = "The end.";
    last.size = 20;
    p3.content = {last};

    d.paragraphs = {title, p1, p2, p3};
    d.textBlockSize = textBlock;
    d.tokensPerBlock = tokenBlock;
    return d;
}

// A run-length bomb of 1.4 KiB: its text block claims 2^31 - 1 characters, all
// coded in a seven-byte run, and its content index names one token block 32767
// times, each time for 514 tokens of 170 characters, so that the tokens never
// run out before the text does. The filter reads it faithfully, for minutes.
inline std::vector<uint8_t> runLengthBomb() {
    using Bytes = std::vector<uint8_t>;
    jwwriter::Document d = sample(2, false, 4096, 1024);
    jwwriter::Layout l = jwwriter::build(d);
    // A base-128 count, lowest group first, as the run-length code stores it.
    auto count = [](uint32_t n) {
        Bytes c;
        for (; n >= 0x80; n >>= 7) c.push_back(static_cast<uint8_t>(0x80 | (n & 0x7F)));
        c.push_back(static_cast<uint8_t>(n));
        return c;
    };
    auto run = [&](Bytes lead, uint32_t n, uint8_t byte) {
        lead.push_back(0xEE);
        Bytes c = count(n);
        lead.insert(lead.end(), c.begin(), c.end());
        lead.push_back(byte);
        return lead;
    };
    constexpr uint16_t kTokenSeq = 0x0202;   // what an entry of bytes 02 names
    constexpr uint32_t kEntries = 32767;
    for (jwwriter::Block &b : l.blocks) {
        if (b.type != d.contentType) continue;
        if (b.seq == 1) {
            // Text table at 10 (one entry: block 2), token table at 20: 32767 entries of bytes 02.
            const Bytes head = {0, 0, 10, 0, 1, 0, 20, 0, 0xFF, 0x7F, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            b.coded = run(head, kEntries * 10, 0x02);
            b.lengthField = 20 + kEntries * 10;
        } else if (b.seq == 2) {
            b.coded = run({}, 0x7FFFFFFF, 'A');
            b.lengthField = 0x7FFFFFFFu;
        }
    }
    // The opening tokens (run of none, token 21, style 2), then tokens AA AA AAAA: 170 characters each.
    jwwriter::Block tokens;
    tokens.type = d.contentType;
    tokens.seq = kTokenSeq;
    tokens.coded = run({0x00, 0xAA, 0, 0, 21, 0, 0, 0, 0x42, 5, 2, 0}, kTokenSeq * 4 - 12, 0xAA);
    tokens.lengthField = kTokenSeq * 4;
    l.blocks.push_back(tokens);
    return jwwriter::encode(l);
}

}  // namespace fuzzdocs

#endif
