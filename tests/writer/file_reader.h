// A small reader of written files for the writer's tests: it finds the block
// area as the filter does (fixed offsets, extension area, magic search) and
// walks the block links, decoding each block's data. It is written from the
// file format, not from the writer's code, so that the two check each other.
#ifndef JW_TESTS_WRITER_FILE_READER_H
#define JW_TESTS_WRITER_FILE_READER_H

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "jwwriter.h"

namespace wtest {

using Bytes = std::vector<uint8_t>;

inline uint16_t u16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t u32(const Bytes &b, size_t at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }
inline int16_t s16(const Bytes &b, size_t at) { return static_cast<int16_t>(u16(b, at)); }

struct FileBlock {
    uint32_t offset = 0;   // of the header
    uint32_t magic = 0;
    int32_t next = 0;
    uint32_t type = 0;
    uint16_t flags = 0, seq = 0;
    uint32_t length = 0;
    Bytes data;            // decoded
};

struct FileHeader {
    uint8_t version = 0;
    uint32_t docInfoType = 0, fontType = 0;
    uint16_t fontCount = 0, extFlag = 0;
    uint8_t defaultFont = 0;
    uint32_t blockAreaStart = 0;
};

// The header fields and the start of the block area; nullopt when the magic search fails.
inline std::optional<FileHeader> readHeader(const Bytes &f) {
    FileHeader h;
    h.version = f.at(8);
    h.docInfoType = u32(f, 18);
    if (h.version == 0) {
        h.blockAreaStart = 173;
        return h;
    }
    const size_t base = h.version >= 8 ? 298 : 294;
    h.fontType = u32(f, base);
    h.fontCount = u16(f, base + 4);
    h.defaultFont = f.at(base + 8);
    h.extFlag = u16(f, base + 9);
    size_t pos = base + 11;
    if (h.extFlag == 0) {
        h.blockAreaStart = static_cast<uint32_t>(pos);
        return h;
    }
    if (h.version == 1) {
        h.blockAreaStart = static_cast<uint32_t>(pos + 64);
        return h;
    }
    pos += h.version >= 7 ? 52 : 38;
    pos += 2 + static_cast<size_t>(s16(f, pos) + 24);
    const uint8_t magic[4] = {0x5A, 0xFE, 0xF0, 0x0D};
    for (; pos + 4 <= f.size(); ++pos)
        if (f[pos] == magic[0] && f[pos + 1] == magic[1] && f[pos + 2] == magic[2] && f[pos + 3] == magic[3]) {
            h.blockAreaStart = static_cast<uint32_t>(pos);
            return h;
        }
    return std::nullopt;
}

inline FileBlock readBlock(const Bytes &f, uint32_t at) {
    FileBlock b;
    b.offset = at;
    b.magic = u32(f, at);
    b.next = static_cast<int32_t>(u32(f, at + 4));
    b.type = u32(f, at + 8);
    b.flags = u16(f, at + 12);
    b.seq = u16(f, at + 14);
    b.length = u32(f, at + 16);
    const size_t data = at + 20;
    b.data = jwwriter::rleDecode(std::span<const uint8_t>(f).subspan(std::min(data, f.size())), b.length);
    return b;
}

// Every block along the links from the block area's start, until a next of 0
// or below, a header past the end, a wrong magic (included) or a revisit.
inline std::vector<FileBlock> walk(const Bytes &f, uint32_t start) {
    std::vector<FileBlock> out;
    std::set<uint32_t> seen;
    for (uint32_t at = start; at + 20 <= f.size() && seen.insert(at).second;) {
        out.push_back(readBlock(f, at));
        if (out.back().magic != 0x0DF0FE5Au || out.back().next <= 0) break;
        at = static_cast<uint32_t>(out.back().next);
    }
    return out;
}

// The decoded text and tokens of the content chain, in index order.
struct FileContent {
    std::vector<uint16_t> textSeqs, tokenSeqs;
    std::vector<int16_t> tokenCounts;
    Bytes text;
    std::vector<jwwriter::Token> tokens;
};

inline const FileBlock *find(const std::vector<FileBlock> &bs, uint32_t type, uint16_t seq) {
    for (const FileBlock &b : bs)
        if (b.type == type && b.seq == seq) return &b;
    return nullptr;
}

inline FileContent readContent(const std::vector<FileBlock> &bs, uint32_t contentType) {
    FileContent c;
    const FileBlock *index = find(bs, contentType, 1);
    if (!index) return c;
    const Bytes &ix = index->data;
    for (int16_t i = 0; i < s16(ix, 4); ++i) c.textSeqs.push_back(u16(ix, s16(ix, 2) + 10 * i));
    for (int16_t i = 0; i < s16(ix, 8); ++i) {
        c.tokenSeqs.push_back(u16(ix, s16(ix, 6) + 10 * i));
        c.tokenCounts.push_back(s16(ix, s16(ix, 6) + 10 * i + 4));
    }
    for (uint16_t s : c.textSeqs)
        if (const FileBlock *b = find(bs, contentType, s)) c.text.insert(c.text.end(), b->data.begin(), b->data.end());
    for (uint16_t s : c.tokenSeqs)
        if (const FileBlock *b = find(bs, contentType, s)) {
            auto t = jwwriter::decodeTokens(b->data);
            c.tokens.insert(c.tokens.end(), t.begin(), t.end());
        }
    return c;
}

}  // namespace wtest

#endif
