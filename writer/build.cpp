// Lays a description out as blocks: document information, font table,
// paragraph-format chain, content chain (index, then text and token blocks),
// and turns the paragraphs into the token stream and the text.
#include <algorithm>
#include <string>

#include "format.h"
#include "jwfilter.h"
#include "jwwriter.h"

namespace jwwriter {
namespace {

// Stored alignment code of a host alignment (paragraphs and tab stops alike).
uint16_t alignCode(uint16_t align) {
    switch (align) {
        case SO_ALIGN_CENTER: return 1;
        case SO_ALIGN_RIGHT: return 2;
        case SO_ALIGN_JUSTIFY: return 3;
        default: return 0;
    }
}

std::vector<uint8_t> docInfo(const Document &d) {
    std::vector<uint8_t> b(fmt::kDocInfoSize, 0);
    fmt::put16(b, fmt::kPageWidthAt, static_cast<uint16_t>(d.pageWidth));
    fmt::put16(b, fmt::kDefaultTabAt, d.defaultTab);
    fmt::put16(b, fmt::kLeftMarginAt, static_cast<uint16_t>(d.leftMargin));
    fmt::put16(b, fmt::kRightMarginAt, static_cast<uint16_t>(d.rightMargin));
    fmt::put32(b, fmt::kFormatTypeAt, d.formatType);
    fmt::put32(b, fmt::kContentTypeAt, d.contentType);
    return b;
}

std::vector<uint8_t> fontTable(const Document &d) {
    std::vector<uint8_t> b(d.fonts.size() * fmt::kFontEntrySize, 0);
    for (size_t i = 0; i < d.fonts.size(); ++i) {
        const size_t at = i * fmt::kFontEntrySize;
        b[at + fmt::kFontFamilyAt] = d.fonts[i].family;
        const std::string &name = d.fonts[i].name;
        std::copy_n(name.begin(), std::min<size_t>(name.size(), fmt::kFontNameSize), b.begin() + at + fmt::kFontNameAt);
    }
    return b;
}

// Collects tokens, each with the number of characters that follow it; the
// counts are cut into the 8-bit token byte plus filler tokens at the end.
struct Stream {
    struct Pending {
        Token token;
        uint64_t follow = 0;   // characters after the token
        bool fixed = false;    // the byte is the token's own (code 0 marks), not a count
    };
    std::vector<Pending> items;
    std::vector<uint8_t> text;

    void token(uint8_t code, uint16_t value) { items.push_back({{code, 0, value}, 0, false}); }
    void fixedToken(uint8_t code, uint8_t byte, uint16_t value) { items.push_back({{code, byte, value}, 0, true}); }
    void chars(const std::string &s) {
        text.insert(text.end(), s.begin(), s.end());
        items.back().follow += s.size();
    }
    void chr(uint8_t c) {
        text.push_back(c);
        items.back().follow += 1;
    }

    // A token covers at most 255 characters with its byte; the rest of a long
    // stretch goes to fillers: code 0 marked 0xAA (up to 65535 in its value),
    // and code 5 for a remainder that fits its byte.
    std::vector<Token> finish() const {
        std::vector<Token> out;
        out.reserve(items.size());
        for (const Pending &p : items) {
            Token t = p.token;
            uint64_t left = p.follow;
            if (!p.fixed) {
                t.byte = static_cast<uint8_t>(std::min<uint64_t>(left, 255));
                left -= t.byte;
            }
            out.push_back(t);
            while (left > 0) {
                if (left > 255) {
                    const uint16_t n = static_cast<uint16_t>(std::min<uint64_t>(left, 65535));
                    out.push_back({fmt::kTokFiller, fmt::kFillerMark, n});
                    left -= n;
                } else {
                    out.push_back({fmt::kTokSkip, static_cast<uint8_t>(left), 0});
                    left = 0;
                }
            }
        }
        return out;
    }
};

// The character properties in force, as the filter tracks them.
struct CharState {
    bool bold = false, italic = false, underline = false, strike = false;
    Script script = Script::Normal;
    uint16_t font = 0;
    int16_t size = fmt::kDefaultSize;
};

uint16_t scriptValue(Script s) { return s == Script::Superscript ? 1 : s == Script::Subscript ? 2 : 0; }

// Emits a token for every property of the run that differs from the state.
void applyProps(Stream &st, CharState &cur, const Run &r, uint8_t defaultFont) {
    auto flag = [&](bool want, bool &have, uint8_t code) {
        if (want != have) st.token(code, want ? 1 : 0);
        have = want;
    };
    flag(r.bold, cur.bold, fmt::kTokBold);
    flag(r.italic, cur.italic, fmt::kTokItalic);
    flag(r.underline, cur.underline, fmt::kTokUnderline);
    flag(r.strike, cur.strike, fmt::kTokStrike);
    if (r.script != cur.script) st.token(fmt::kTokScript, scriptValue(r.script));
    cur.script = r.script;
    const uint16_t font = r.font.value_or(defaultFont);
    if (font != cur.font) st.token(fmt::kTokFont, font);
    cur.font = font;
    const int16_t size = r.size.value_or(fmt::kDefaultSize);
    if (size != cur.size) st.token(fmt::kTokSize, static_cast<uint16_t>(size * fmt::kSizeScale));
    cur.size = size;
}

void special(Stream &st, Special s) {
    switch (s) {
        case Special::Tab: st.token(fmt::kTokTab, 0); break;
        case Special::LineBreak: st.token(fmt::kTokLineBreak, 0); break;
        case Special::PageBreak: st.token(fmt::kTokPageBreak, 0); break;
        case Special::NbSpace: st.token(fmt::kTokNbSpace, 0); break;
        case Special::NbHyphen: st.token(fmt::kTokNbHyphen, 0); break;
        case Special::Date: st.token(fmt::kTokField, fmt::kFieldDate); st.chr(fmt::kFieldChar); break;
        case Special::Time: st.token(fmt::kTokField, fmt::kFieldTime); st.chr(fmt::kFieldChar); break;
        case Special::PageNumber: st.token(fmt::kTokField, fmt::kFieldPageNumber); st.chr(fmt::kFieldChar); break;
        case Special::None: break;
    }
}

Block block(uint32_t type, uint16_t seq, std::vector<uint8_t> data) {
    Block b;
    b.type = type;
    b.seq = seq;
    b.data = std::move(data);
    return b;
}

std::string plural(size_t n, const char *what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

}  // namespace

uint16_t tabWord(const Tab &t) {
    const uint16_t leader = t.leader == '.' ? 1 : t.leader == '_' ? 2 : 0;
    return static_cast<uint16_t>((static_cast<uint32_t>(t.position / fmt::kTabUnit) << 4) | (leader << 2) |
                                 alignCode(t.align));
}

// The decoded format record of a style, for the document's version.
std::vector<uint8_t> formatRecord(const Style &s, uint8_t version) {
    std::vector<uint8_t> r;
    if (version >= 7) fmt::add16(r, 0);
    fmt::add16(r, alignCode(s.align));
    fmt::add16(r, static_cast<uint16_t>(s.leftIndent));
    fmt::add16(r, static_cast<uint16_t>(static_cast<int16_t>(s.firstIndent - s.leftIndent)));
    fmt::add16(r, static_cast<uint16_t>(s.rightIndent));
    r.push_back(static_cast<uint8_t>(s.spaceBefore / fmt::kSpacingUnit));
    r.push_back(static_cast<uint8_t>(s.spaceAfter / fmt::kSpacingUnit));
    r.push_back(static_cast<uint8_t>(s.lineSpacing / fmt::kLineSpacingUnit));
    r.push_back(static_cast<uint8_t>(s.tabs.size()));
    for (const Tab &t : s.tabs) fmt::add16(r, tabWord(t));
    return r;
}

Content contentOf(const Document &doc) {
    validate(doc);
    Stream st;
    st.fixedToken(fmt::kTokFiller, fmt::kFillerMark, 0);
    st.fixedToken(fmt::kTokStart, 0, 0);
    // A style token opens every paragraph, also when its style is the one before.
    // It stands right before the 13 that ends the paragraph before it, so the
    // new paragraph's properties reach the host at the break, ahead of its text.
    st.token(fmt::kTokStyle, doc.paragraphs.empty() ? 0 : doc.paragraphs[0].style);
    CharState cur;
    cur.font = doc.defaultFont;
    for (size_t k = 0; k < doc.paragraphs.size(); ++k) {
        for (const Run &r : doc.paragraphs[k].content) {
            if (r.special == Special::None && r.text.empty()) continue;
            applyProps(st, cur, r, doc.defaultFont);
            if (r.special == Special::None)
                st.chars(r.text);
            else
                special(st, r.special);
        }
        if (k + 1 < doc.paragraphs.size()) {
            st.token(fmt::kTokStyle, doc.paragraphs[k + 1].style);
            st.chr(fmt::kParaEnd);
        }
    }
    return {st.finish(), std::move(st.text)};
}

Layout build(const Document &doc) { return build(doc, contentOf(doc)); }

Layout build(const Document &doc, const Content &content) {
    validate(doc);
    Layout l;
    l.version = doc.version;
    l.extension = doc.extension;
    l.extLength = doc.extLength;
    l.preMagic = doc.preMagic;
    l.docInfoType = doc.docInfoType;
    l.fontType = doc.fontType;
    l.fontCount = static_cast<uint16_t>(doc.fonts.size());
    l.defaultFont = doc.defaultFont;

    l.blocks.push_back(block(doc.docInfoType, 1, docInfo(doc)));
    if (doc.version >= 1 && doc.fontTable) l.blocks.push_back(block(doc.fontType, 1, fontTable(doc)));

    // The format chain's head holds the default format; it is never loaded as a style.
    l.blocks.push_back(block(doc.formatType, 1, formatRecord(Style{}, doc.version)));
    std::vector<const Style *> styles;
    for (const Style &s : doc.styles) styles.push_back(&s);
    std::sort(styles.begin(), styles.end(), [](const Style *a, const Style *b) { return a->number < b->number; });
    for (const Style *s : styles) l.blocks.push_back(block(doc.formatType, s->number, formatRecord(*s, doc.version)));

    // Content: cut into blocks; an empty text still gets one (empty) text block.
    const size_t textSize = doc.textBlockSize;
    const size_t perBlock = doc.tokensPerBlock;
    const size_t nText = std::max<size_t>(1, (content.text.size() + textSize - 1) / textSize);
    const size_t nTok = std::max<size_t>(1, (content.tokens.size() + perBlock - 1) / perBlock);
    const size_t maxText = (fmt::kMaxIndexPos - fmt::kIndexHeadSize) / fmt::kIndexEntrySize;
    if (nText > maxText)
        throw Error("textBlockSize: the text needs " + plural(nText, "block") + " of " +
                    plural(textSize, "character") + "; the content index holds at most " + std::to_string(maxText));
    if (nTok > static_cast<size_t>(fmt::kMaxBlockCount))
        throw Error("tokensPerBlock: the tokens need " + plural(nTok, "block") + "; the content index holds at most " +
                    std::to_string(fmt::kMaxBlockCount));
    if (1 + nText + nTok > 65535)
        throw Error("textBlockSize: " + std::to_string(nText + nTok) +
                    " text and token blocks do not fit 16-bit sequence numbers");

    // Index: head, text table, token table; text and token blocks follow it
    // alternately (text 1, tokens 1, text 2, ...) with rising sequence numbers.
    std::vector<uint8_t> index(fmt::kIndexHeadSize + fmt::kIndexEntrySize * (nText + nTok), 0);
    const uint32_t textPos = fmt::kIndexHeadSize;
    const uint32_t tokenPos = static_cast<uint32_t>(textPos + fmt::kIndexEntrySize * nText);
    fmt::put16(index, 2, textPos);
    fmt::put16(index, 4, static_cast<uint32_t>(nText));
    fmt::put16(index, 6, tokenPos);
    fmt::put16(index, 8, static_cast<uint32_t>(nTok));
    const size_t indexAt = l.blocks.size();
    l.blocks.push_back(block(doc.contentType, 1, {}));

    uint16_t seq = 2;
    for (size_t i = 0; i < std::max(nText, nTok); ++i) {
        if (i < nText) {
            const size_t from = std::min(content.text.size(), i * textSize);
            const size_t to = std::min(content.text.size(), from + textSize);
            fmt::put16(index, textPos + i * fmt::kIndexEntrySize, seq);
            l.blocks.push_back(block(doc.contentType, seq++,
                                     std::vector<uint8_t>(content.text.begin() + static_cast<ptrdiff_t>(from),
                                                          content.text.begin() + static_cast<ptrdiff_t>(to))));
        }
        if (i < nTok) {
            const size_t from = std::min(content.tokens.size(), i * perBlock);
            const size_t to = std::min(content.tokens.size(), from + perBlock);
            std::vector<uint8_t> data;
            data.reserve((to - from) * fmt::kTokenSize);
            for (size_t t = from; t < to; ++t) {
                data.push_back(content.tokens[t].code);
                data.push_back(content.tokens[t].byte);
                fmt::add16(data, content.tokens[t].value);
            }
            const size_t entry = tokenPos + i * fmt::kIndexEntrySize;
            fmt::put16(index, entry, seq);
            fmt::put16(index, entry + fmt::kTokenCountRel, static_cast<uint32_t>(to - from));
            l.blocks.push_back(block(doc.contentType, seq++, std::move(data)));
        }
    }
    l.blocks[indexAt].data = std::move(index);
    return l;
}

std::vector<Token> decodeTokens(std::span<const uint8_t> data) {
    std::vector<Token> out;
    for (size_t i = 0; i + fmt::kTokenSize <= data.size(); i += fmt::kTokenSize)
        out.push_back({data[i], data[i + 1], static_cast<uint16_t>(data[i + 2] | (data[i + 3] << 8))});
    return out;
}

}  // namespace jwwriter
