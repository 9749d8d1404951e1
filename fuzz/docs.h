// Small documents made by the writer, shared by the seed maker, the snapshot
// fuzzer and the robustness tests: every feature the reader translates, in
// blocks small enough that a few paragraphs span several text and token
// blocks.
#ifndef JW_FUZZ_DOCS_H
#define JW_FUZZ_DOCS_H

#include <cstdint>
#include <string>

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

}  // namespace fuzzdocs

#endif
