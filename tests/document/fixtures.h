// Small hand-made document files for the document structure tests: a file
// header, blocks placed where a case wants them, and the decoded records that
// go into them. Block data is coded as literals (0xEE escaped), so every byte
// of a fixture is easy to follow.
#ifndef JW_TESTS_DOCUMENT_FIXTURES_H
#define JW_TESTS_DOCUMENT_FIXTURES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/document.h"
#include "interface/interface.h"
#include "io/io.h"
#include "testhost.h"

namespace fx {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DOCINFO = 0x101, FONTS = 0x102, FORMATS = 0x103, CONTENT = 0x104, OTHER = 0x1FF;

inline void add16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void add32(Bytes &b, uint32_t v) {
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}
inline void put16(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes &b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Literal run-length code: every byte stands for itself, 0xEE as EE 00.
inline Bytes rle(const Bytes &data) {
    Bytes out;
    for (uint8_t c : data) {
        out.push_back(c);
        if (c == 0xEE) out.push_back(0);
    }
    return out;
}

// One block of a fixture.
struct Blk {
    uint32_t type = 0;
    uint16_t seq = 1;
    Bytes data{};                     // decoded data
    bool hasData = true;              // flags bit 15
    std::optional<int32_t> next{};    // unset: the following block's header, 0 for the last
    uint32_t at = 0;                  // header offset; 0 = right after the previous block
    uint32_t magic = BLOCK_MAGIC;
    std::optional<Bytes> coded{};     // coded bytes to store instead of rle(data)
};

// The file's bytes: head, then the blocks; offsets receives each block's header offset.
inline Bytes place(Bytes head, const std::vector<Blk> &blocks, std::vector<uint32_t> *offsets = nullptr) {
    std::vector<uint32_t> at;
    uint32_t end = static_cast<uint32_t>(head.size());
    for (const Blk &b : blocks) {
        uint32_t pos = b.at ? b.at : end;
        at.push_back(pos);
        size_t coded = b.coded ? b.coded->size() : rle(b.data).size();
        end = pos + BLOCK_HEADER_SIZE + static_cast<uint32_t>(coded);
    }
    Bytes f = std::move(head);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Blk &b = blocks[i];
        Bytes coded = b.coded ? *b.coded : rle(b.data);
        int32_t next = b.next ? *b.next : (i + 1 < blocks.size() ? static_cast<int32_t>(at[i + 1]) : 0);
        size_t p = at[i];
        if (f.size() < p + BLOCK_HEADER_SIZE + coded.size()) f.resize(p + BLOCK_HEADER_SIZE + coded.size());
        put32(f, p, b.magic);
        put32(f, p + 4, static_cast<uint32_t>(next));
        put32(f, p + 8, b.type);
        put16(f, p + 12, b.hasData ? BLOCK_HAS_DATA : 0);
        put16(f, p + 14, b.seq);
        put32(f, p + 16, static_cast<uint32_t>(b.data.size()));
        std::copy(coded.begin(), coded.end(), f.begin() + static_cast<ptrdiff_t>(p) + BLOCK_HEADER_SIZE);
    }
    if (offsets) *offsets = at;
    return f;
}

// The fixed file header.
struct Head {
    uint8_t version = 2;
    uint32_t docInfoType = DOCINFO;
    uint32_t fontType = FONTS;
    uint16_t fontCount = 0;
    uint8_t defaultFont = 0;
    bool ext = false;
    int16_t extLength = 0;
    Bytes beforeMagic{};  // versions 2 to 8 with ext: bytes before the first block header
};

// The header bytes, up to where the first block header goes.
inline Bytes header(const Head &h) {
    Bytes b(12, 0);
    b[HDR_VERSION] = h.version;
    b.resize(HDR_DOCINFO_TYPE);
    add32(b, h.docInfoType);
    if (h.version == 0) {
        b.resize(HDR_V0_BLOCK_AREA);
        return b;
    }
    size_t fields = h.version == 8 ? HDR_FONT_FIELDS_V8 : HDR_FONT_FIELDS_V1;
    b.resize(fields);
    add32(b, h.fontType);
    add16(b, h.fontCount);
    add16(b, 0);
    b.push_back(h.defaultFont);
    add16(b, h.ext ? 1 : 0);
    if (!h.ext) return b;
    if (h.version == 1) {
        b.resize(b.size() + HDR_EXT_V1_SIZE);
        return b;
    }
    b.resize(b.size() + (h.version >= 7 ? HDR_EXT_V7_FIXED : HDR_EXT_V2_FIXED));
    add16(b, static_cast<uint16_t>(h.extLength));
    b.resize(b.size() + static_cast<size_t>(h.extLength + HDR_EXT_TRAILER));
    b.insert(b.end(), h.beforeMagic.begin(), h.beforeMagic.end());
    return b;
}

// Decoded data of a document-information block.
inline Bytes docInfo(int16_t pageWidth = 12240, uint16_t defaultTab = 720, int16_t leftMargin = 1440,
                     int16_t rightMargin = 1440, uint32_t formatType = FORMATS, uint32_t contentType = CONTENT) {
    Bytes b;
    for (uint32_t v : {uint32_t(uint16_t(pageWidth)), 0u, uint32_t(defaultTab), 0u, uint32_t(uint16_t(leftMargin)), 0u,
                       uint32_t(uint16_t(rightMargin))})
        add16(b, v);
    b.resize(DOCINFO_FORMAT_TYPE_AT);
    add32(b, formatType);
    add32(b, contentType);
    return b;
}

// One paragraph-format record.
struct Fmt {
    uint16_t alignCode = 0;
    int16_t left = 0, firstOffset = 0, right = 0;
    uint8_t before = 0, after = 0, line = 2;
    std::vector<uint16_t> tabs{};
    std::optional<uint8_t> tabCount{};  // stored count instead of tabs.size()
};
inline Bytes format(const Fmt &f, uint8_t version = 2) {
    Bytes b;
    if (version >= 7) add16(b, 0xBEEF);
    add16(b, f.alignCode);
    add16(b, static_cast<uint16_t>(f.left));
    add16(b, static_cast<uint16_t>(f.firstOffset));
    add16(b, static_cast<uint16_t>(f.right));
    b.push_back(f.before);
    b.push_back(f.after);
    b.push_back(f.line);
    b.push_back(f.tabCount ? *f.tabCount : static_cast<uint8_t>(f.tabs.size()));
    for (uint16_t t : f.tabs) add16(b, t);
    return b;
}

// One font table entry.
inline Bytes font(const std::string &name, uint16_t family) {
    Bytes b(4, 0x77);
    add16(b, family);
    b.insert(b.end(), 3, 0x66);
    Bytes n(FONT_NAME_FIELD, 0);
    std::copy(name.begin(), name.end(), n.begin());
    b.insert(b.end(), n.begin(), n.end());
    return b;
}

struct Tok {
    uint8_t code, byte;
    uint16_t value;
};
inline Bytes tokens(const std::vector<Tok> &ts) {
    Bytes b;
    for (const Tok &t : ts) {
        b.push_back(t.code);
        b.push_back(t.byte);
        add16(b, t.value);
    }
    return b;
}

// The tokens every token stream opens with, naming style as the first paragraph's.
inline std::vector<Tok> opening(uint16_t style = 0, uint8_t run = 0) {
    return {{0, TOKEN_LONG_RUN, 0}, {TOKEN_CODE_OPENING, 0, 0}, {0x40, run, style}};
}

struct TokEntry {
    uint16_t seq;
    int16_t count;
};
// Decoded data of a content index block: header, text table, token table.
inline Bytes contentIndex(const std::vector<uint16_t> &textSeqs, const std::vector<TokEntry> &tokenEntries) {
    Bytes b;
    int16_t textPos = 10;
    int16_t tokenPos = static_cast<int16_t>(textPos + INDEX_ENTRY_SIZE * textSeqs.size());
    for (uint32_t v : {0x5555u, uint32_t(textPos), uint32_t(textSeqs.size()), uint32_t(tokenPos),
                       uint32_t(tokenEntries.size())})
        add16(b, v);
    for (uint16_t s : textSeqs) {
        add16(b, s);
        b.insert(b.end(), 8, 0x33);
    }
    for (const TokEntry &e : tokenEntries) {
        add16(b, e.seq);
        add16(b, 0x3333);
        add16(b, static_cast<uint16_t>(e.count));
        b.insert(b.end(), 4, 0x33);
    }
    return b;
}

// A whole small document: document information, a format chain (head + styles),
// a font table and a content chain (index, one text block, one token block).
struct Doc {
    Head head;
    std::vector<std::pair<uint16_t, Fmt>> styles;
    std::vector<Bytes> fonts;
    bool fontBlock = true;
    std::string text = "Hi\r";
    std::vector<Tok> toks = opening();
    std::optional<int16_t> tokenCount;  // index entry's count instead of toks.size()
};
inline std::vector<Blk> blocks(const Doc &d) {
    std::vector<Blk> bs;
    bs.push_back({.type = d.head.docInfoType, .seq = 1, .data = docInfo()});
    bs.push_back({.type = FORMATS, .seq = 1, .data = {}});
    for (const auto &[n, f] : d.styles) bs.push_back({.type = FORMATS, .seq = n, .data = format(f, d.head.version)});
    if (d.fontBlock) {
        Bytes fd;
        for (const Bytes &f : d.fonts) fd.insert(fd.end(), f.begin(), f.end());
        bs.push_back({.type = d.head.fontType, .seq = 1, .data = fd});
    }
    int16_t count = d.tokenCount ? *d.tokenCount : static_cast<int16_t>(d.toks.size());
    bs.push_back({.type = CONTENT, .seq = 1, .data = contentIndex({2}, {{3, count}})});
    bs.push_back({.type = CONTENT, .seq = 2, .data = Bytes(d.text.begin(), d.text.end())});
    bs.push_back({.type = CONTENT, .seq = 3, .data = tokens(d.toks)});
    return bs;
}
inline Bytes file(const Doc &d) {
    Head h = d.head;
    h.fontCount = static_cast<uint16_t>(d.fonts.size());
    return place(header(h), blocks(d));
}

// A state record reading a file directly, set up as the open leaves the reader and
// the streams, for driving the internal operations one at a time.
struct Reader {
    testhost::MemFile file;
    CharFile *cf = nullptr;
    Proc *proc = nullptr;

    explicit Reader(Bytes bytes) : file(std::move(bytes)) {
        proc = VwAllocProc();
        VwLocalUp(file.handle(), &cf, proc);
        io_bind(cf, proc);
    }
    ~Reader() {
        BlockFile back;
        VwLocalDown(cf, &back, proc);
        VwFreeProc(proc);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // goto_block_hdr from offset start.
    int32_t find(uint32_t start, uint32_t type, uint16_t seq, RleStream *s) {
        xbseek(static_cast<int32_t>(start), 0, proc);
        return goto_block_hdr(type, seq, s, proc);
    }
    // Every decoded byte of a stream, up to limit.
    Bytes drain(RleStream *s, size_t limit = 100000) {
        Bytes out;
        for (int32_t c; out.size() < limit && (c = xbdgetc(s, proc)) >= 0;) out.push_back(static_cast<uint8_t>(c));
        return out;
    }
};

}  // namespace fx

#endif
