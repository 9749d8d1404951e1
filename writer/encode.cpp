// Writes a layout's bytes: the file header for its version (with or without
// the extension area), then every block behind its 20-byte header, each
// linked to the next, with its data run-length coded.
#include <algorithm>
#include <string>

#include "format.h"
#include "jwwriter.h"

namespace jwwriter {
namespace {

// Filler in front of the first block: it is full of partial block magics
// (5A FE F0 5A, 5A 5A FE) so that the reader's search for the magic is
// exercised, but it never holds the whole sequence, not even together with the
// magic that follows it.
constexpr uint8_t kFillerPattern[] = {0x5A, 0xFE, 0xF0, 0x5A, 0x5A, 0xFE, 0x00, 0x0D, 0x0D, 0xF0};

bool storesExtLength(uint8_t version) { return version >= 2; }

void checkHeader(const Layout &l) {
    if (l.version == 0) {
        if (l.extension) throw Error("extension: version 0 has no extension area");
    }
    if (!(l.extension && storesExtLength(l.version))) {
        if (l.extLength != 0) throw Error("extLength: only versions 2 to 8 with an extension area store it");
        if (l.preMagic != 0) throw Error("preMagic: only versions 2 to 8 with an extension area have filler");
    }
    if (l.extLength < fmt::kExtLengthMin)
        throw Error("extLength: " + std::to_string(l.extLength) + " is below " + std::to_string(fmt::kExtLengthMin));
}

std::vector<uint8_t> header(const Layout &l) {
    checkHeader(l);
    std::vector<uint8_t> h;
    if (l.version == 0) {
        h.assign(fmt::kVersion0BlockArea, 0);
    } else {
        const uint32_t at = fmt::fontTypeAt(l.version);
        h.assign(at + fmt::kFixedHeaderRel, 0);
        fmt::put32(h, at, l.fontType);
        fmt::put16(h, at + fmt::kFontCountRel, l.fontCount);
        h[at + fmt::kDefaultFontRel] = l.defaultFont;
        fmt::put16(h, at + fmt::kExtFlagRel, l.extension ? 1 : 0);
    }
    h[fmt::kVersionAt] = l.version;
    fmt::put32(h, fmt::kDocInfoTypeAt, l.docInfoType);
    if (!l.extension) return h;
    if (l.version == 1) {
        h.resize(h.size() + fmt::kExtV1Size, 0);
        return h;
    }
    h.resize(h.size() + (l.version >= 7 ? fmt::kExtV7Size : fmt::kExtV2Size), 0);
    fmt::add16(h, static_cast<uint16_t>(l.extLength));
    h.resize(h.size() + static_cast<size_t>(int32_t{l.extLength} + fmt::kExtLengthBias), 0);
    for (uint32_t i = 0; i < l.preMagic; ++i) h.push_back(kFillerPattern[i % sizeof kFillerPattern]);
    return h;
}

}  // namespace

std::vector<uint8_t> encode(const Layout &layout, Placement *where) {
    std::vector<uint8_t> out = header(layout);
    const uint32_t areaStart = static_cast<uint32_t>(out.size());

    std::vector<std::vector<uint8_t>> coded;
    coded.reserve(layout.blocks.size());
    std::vector<uint32_t> offsets;
    uint64_t pos = areaStart;
    for (const Block &b : layout.blocks) {
        coded.push_back(b.coded ? *b.coded : rleEncode(b.data));
        offsets.push_back(static_cast<uint32_t>(pos));
        pos += fmt::kBlockHeaderSize + coded.back().size();
        if (pos > 0x7FFFFFFFu) throw Error("blocks: the file would be larger than 2 GiB");
    }
    out.reserve(static_cast<size_t>(pos));
    for (size_t i = 0; i < layout.blocks.size(); ++i) {
        const Block &b = layout.blocks[i];
        const uint32_t next = b.next ? static_cast<uint32_t>(*b.next)
                              : i + 1 < layout.blocks.size() ? offsets[i + 1] : 0;
        const uint16_t flags = static_cast<uint16_t>((b.otherFlags & ~fmt::kHasData) | (b.hasData ? fmt::kHasData : 0));
        fmt::add32(out, b.magic);
        fmt::add32(out, next);
        fmt::add32(out, b.type);
        fmt::add16(out, flags);
        fmt::add16(out, b.seq);
        fmt::add32(out, b.lengthField ? *b.lengthField : static_cast<uint32_t>(b.data.size()));
        out.insert(out.end(), coded[i].begin(), coded[i].end());
    }
    if (where) {
        where->blockAreaStart = areaStart;
        where->headerOffsets = std::move(offsets);
    }
    return out;
}

std::vector<uint8_t> write(const Document &doc) { return encode(build(doc)); }

std::optional<size_t> findBlock(const Layout &layout, uint32_t type, uint16_t seq) {
    for (size_t i = 0; i < layout.blocks.size(); ++i)
        if (layout.blocks[i].type == type && layout.blocks[i].seq == seq) return i;
    return std::nullopt;
}

}  // namespace jwwriter
