// The host's own bounds-checked reading of a document's structure.
#include "docinfo.h"

#include <algorithm>
#include <set>

namespace jwhost {

namespace {

constexpr uint32_t kBlockMagic = 0x0DF0FE5Au;    // first four bytes of every block header
constexpr uint32_t kHeaderSize = 20;             // bytes of a block header
constexpr uint32_t kVersion0BlockArea = 173;     // where a version-0 block area starts
constexpr uint32_t kFontFields = 294;            // font fields of versions 1 to 7 (4 later in 8)
constexpr size_t kMaxBlocks = 1u << 20;          // blocks walked at most
constexpr uint32_t kMaxDecoded = 64u << 20;      // decoded bytes of one block at most
constexpr uint32_t kFontEntrySize = 40;          // bytes of a font table entry
constexpr uint32_t kFontNameAt = 9;              // name offset in a font entry
constexpr uint32_t kFontNameMax = 30;            // name bytes passed on

// Little-endian reads that report a value past the end as missing.
struct Bytes {
    const std::vector<uint8_t> &b;
    bool has(uint64_t at, uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    uint32_t u8(uint64_t at) const { return b[static_cast<size_t>(at)]; }
    uint32_t u16(uint64_t at) const { return u8(at) | (u8(at + 1) << 8); }
    uint32_t u32(uint64_t at) const { return u16(at) | (u16(at + 2) << 16); }
};

uint32_t le16(const std::vector<uint8_t> &d, size_t at) {
    return at + 2 <= d.size() ? d[at] | (uint32_t{d[at + 1]} << 8) : 0xFFFFu;
}
uint32_t le32(const std::vector<uint8_t> &d, size_t at) {
    return at + 4 <= d.size() ? le16(d, at) | (le16(d, at + 2) << 16) : 0xFFFFFFFFu;
}

// Decodes up to limit bytes of a block's run-length-coded data starting at
// offset; stops early where the coded bytes end.
std::vector<uint8_t> decode(const std::vector<uint8_t> &file, uint32_t offset, uint32_t length, uint32_t limit) {
    std::vector<uint8_t> out;
    uint32_t want = std::min({length, limit, kMaxDecoded});
    out.reserve(std::min<uint32_t>(want, 1u << 16));
    size_t p = offset;
    while (out.size() < want && p < file.size()) {
        uint8_t b = file[p++];
        if (b != 0xEE) {
            out.push_back(b);
            continue;
        }
        if (p >= file.size()) break;
        if (file[p] == 0) {
            ++p;
            out.push_back(0xEE);
            continue;
        }
        uint64_t count = 0;
        unsigned shift = 0;
        for (;;) {
            if (p >= file.size()) return out;
            uint8_t c = file[p++];
            if (shift < 35) count |= static_cast<uint64_t>(c & (c & 0x80 ? 0x7F : 0xFF)) << shift;
            if (!(c & 0x80)) break;
            shift += 7;
        }
        if (p >= file.size()) break;
        uint8_t run = file[p++];
        uint64_t n = std::min<uint64_t>(count, want - out.size());
        out.insert(out.end(), static_cast<size_t>(n), run);
    }
    return out;
}

const BlockInfo *findBlock(const DocInfo &info, uint32_t type, uint16_t seq) {
    for (const BlockInfo &b : info.blocks)
        if (b.type == type && b.seq == seq) return &b;
    return nullptr;
}

std::vector<uint8_t> blockData(const std::vector<uint8_t> &file, const BlockInfo &b, uint32_t limit) {
    if (!(b.flags & 0x8000)) return {};
    return decode(file, b.offset + kHeaderSize, b.dataLength, limit);
}

}  // namespace

std::string headerFault(const uint8_t *head, size_t n) {
    if (n < 22) return "too short for a document header";
    if (head[8] > 8) return "header version " + std::to_string(head[8]) + " (only 0 to 8 exist)";
    if (head[9] || head[10] || head[11]) return "bytes 9 to 11 of the header are not zero";
    return {};
}

bool readDocInfo(const std::vector<uint8_t> &bytes, DocInfo &info, std::string &error) {
    Bytes f{bytes};
    info = DocInfo{};
    error = headerFault(bytes.data(), bytes.size());
    if (!error.empty()) return false;
    info.version = static_cast<uint8_t>(f.u8(8));
    info.docInfoType = f.u32(18);

    int64_t start = kVersion0BlockArea;
    if (info.version > 0) {
        uint64_t base = info.version == 8 ? kFontFields + 4 : kFontFields;
        if (!f.has(base, 11)) {
            error = "the header is cut short";
            return false;
        }
        info.fontHeader = true;
        info.fontType = f.u32(base);
        info.fontCount = static_cast<uint16_t>(f.u16(base + 4));
        info.defaultFont = static_cast<uint8_t>(f.u8(base + 8));
        info.extension = f.u16(base + 9) != 0;
        start = static_cast<int64_t>(base + 11);
        if (info.extension) {
            if (info.version == 1) {
                start += 64;
            } else {
                start += info.version >= 7 ? 52 : 38;
                if (!f.has(static_cast<uint64_t>(start), 2)) {
                    error = "the header's extension area is cut short";
                    return false;
                }
                int16_t extLength = static_cast<int16_t>(f.u16(static_cast<uint64_t>(start)));
                start += 2 + int64_t{extLength} + 24;
                if (start < 0) start = 0;
                // The block area begins at the first block magic from here.
                static const uint8_t magic[4] = {0x5A, 0xFE, 0xF0, 0x0D};
                auto from = bytes.begin() + static_cast<std::ptrdiff_t>(std::min<int64_t>(start, static_cast<int64_t>(bytes.size())));
                auto it = std::search(from, bytes.end(), magic, magic + 4);
                if (it == bytes.end()) {
                    error = "no block follows the header's extension area";
                    return false;
                }
                start = it - bytes.begin();
            }
        }
    }
    info.blockAreaStart = static_cast<uint32_t>(start);

    // The chain, in link order.
    std::set<uint32_t> seen;
    uint64_t at = info.blockAreaStart;
    for (;;) {
        if (info.blocks.size() >= kMaxBlocks) {
            info.chainEnd = "stopped after " + std::to_string(kMaxBlocks) + " blocks";
            break;
        }
        if (!f.has(at, kHeaderSize)) {
            info.chainEnd = "a link points past the end of the file (offset " + std::to_string(at) + ")";
            break;
        }
        if (f.u32(at) != kBlockMagic) {
            info.chainEnd = "no block header at offset " + std::to_string(at);
            break;
        }
        BlockInfo b;
        b.offset = static_cast<uint32_t>(at);
        b.next = static_cast<int32_t>(f.u32(at + 4));
        b.type = f.u32(at + 8);
        b.flags = static_cast<uint16_t>(f.u16(at + 12));
        b.seq = static_cast<uint16_t>(f.u16(at + 14));
        b.dataLength = f.u32(at + 16);
        info.blocks.push_back(b);
        seen.insert(b.offset);
        if (b.next <= 0) break;
        if (seen.count(static_cast<uint32_t>(b.next))) {
            info.chainEnd = "the links form a cycle at offset " + std::to_string(b.next);
            break;
        }
        at = static_cast<uint32_t>(b.next);
    }

    if (const BlockInfo *b = findBlock(info, info.docInfoType, 1)) {
        std::vector<uint8_t> d = blockData(bytes, *b, 62);
        info.haveDocValues = true;
        info.pageWidth = static_cast<int16_t>(le16(d, 0));
        info.defaultTab = static_cast<uint16_t>(le16(d, 4));
        info.leftMargin = static_cast<int16_t>(le16(d, 8));
        info.rightMargin = static_cast<int16_t>(le16(d, 12));
        info.formatType = le32(d, 54);
        info.contentType = le32(d, 58);
    }

    if (info.fontHeader) {
        if (const BlockInfo *b = findBlock(info, info.fontType, 1)) {
            info.haveFontTable = true;
            std::vector<uint8_t> d = blockData(bytes, *b, uint32_t{info.fontCount} * kFontEntrySize);
            for (uint32_t i = 0; i < info.fontCount; ++i) {
                size_t e = size_t{i} * kFontEntrySize;
                if (e + kFontEntrySize > d.size()) break;
                DocFont font;
                font.family = d[e + 4];
                for (uint32_t k = 0; k < kFontNameMax && d[e + kFontNameAt + k]; ++k)
                    font.name += static_cast<char>(d[e + kFontNameAt + k]);
                info.fonts.push_back(font);
            }
        }
    }

    if (info.haveDocValues) {
        for (const BlockInfo &b : info.blocks)
            if (b.type == info.formatType && b.seq >= 2) info.stylesDefined.push_back(b.seq);
        std::sort(info.stylesDefined.begin(), info.stylesDefined.end());
        info.stylesDefined.erase(std::unique(info.stylesDefined.begin(), info.stylesDefined.end()),
                                 info.stylesDefined.end());

        if (const BlockInfo *ci = findBlock(info, info.contentType, 1)) {
            info.haveContentIndex = true;
            std::vector<uint8_t> d = blockData(bytes, *ci, kMaxDecoded);
            info.textBlockCount = static_cast<int16_t>(le16(d, 4));
            int16_t tokenIndexPos = static_cast<int16_t>(le16(d, 6));
            info.tokenBlockCount = static_cast<int16_t>(le16(d, 8));
            for (int32_t i = 0; i < info.tokenBlockCount && tokenIndexPos >= 0; ++i) {
                size_t entry = static_cast<size_t>(tokenIndexPos) + 10 * static_cast<size_t>(i);
                if (entry + 10 > d.size()) break;
                uint16_t seq = static_cast<uint16_t>(le16(d, entry));
                int16_t count = static_cast<int16_t>(le16(d, entry + 4));
                const BlockInfo *tb = findBlock(info, info.contentType, seq);
                if (!tb || count <= 0) continue;
                std::vector<uint8_t> t = blockData(bytes, *tb, static_cast<uint32_t>(count) * 4);
                for (size_t k = 0; k + 4 <= t.size(); k += 4) {
                    uint8_t code = t[k];
                    if (!(code & 0x40)) continue;
                    uint16_t style = static_cast<uint16_t>(le16(t, k + 2));
                    ++info.stylesUsed[style];
                    info.paragraphStyles.push_back(style);
                }
            }
        }
    }
    return true;
}

void printDocInfo(const DocInfo &info, const std::string &name, const CodePage &cp, std::FILE *out) {
    auto inches = [](int32_t twips) { return twips / 1440.0; };
    std::fprintf(out, "File:              %s\n", name.c_str());
    std::fprintf(out, "Header version:    %u\n", info.version);
    std::fprintf(out, "Block area starts: offset %u (0x%X)%s\n", info.blockAreaStart, info.blockAreaStart,
                 info.extension ? ", after the header's extension area" : "");
    std::fprintf(out, "Blocks:            %zu%s%s\n", info.blocks.size(), info.chainEnd.empty() ? "" : "; ",
                 info.chainEnd.c_str());
    if (info.haveDocValues) {
        std::fprintf(out, "Page:              width %d twips (%.2f in)\n", info.pageWidth, inches(info.pageWidth));
        std::fprintf(out, "Margins:           left %d twips (%.2f in), right %d twips (%.2f in)\n", info.leftMargin,
                     inches(info.leftMargin), info.rightMargin, inches(info.rightMargin));
        if (info.defaultTab) std::fprintf(out, "Default tabs:      every %u twips (%.2f in)\n", info.defaultTab,
                                          inches(info.defaultTab));
        else std::fprintf(out, "Default tabs:      none\n");
    } else {
        std::fprintf(out, "Page:              unknown (no document-information block)\n");
    }
    if (!info.fontHeader) {
        std::fprintf(out, "Fonts:             none (a version-0 document has no font table)\n");
    } else if (!info.haveFontTable) {
        std::fprintf(out, "Fonts:             %u announced, but the font table block is missing\n", info.fontCount);
    } else {
        std::fprintf(out, "Fonts:             %zu", info.fonts.size());
        if (info.fonts.size() < info.fontCount) std::fprintf(out, " of %u announced", info.fontCount);
        std::fprintf(out, "; the document starts in font %u\n", info.defaultFont);
        for (size_t i = 0; i < info.fonts.size(); ++i) {
            std::string n;
            for (unsigned char b : info.fonts[i].name) n.append(cp[b].text());
            std::fprintf(out, "  %3zu  %-30s family %u\n", i, n.c_str(), info.fonts[i].family);
        }
    }
    if (info.haveContentIndex) {
        std::fprintf(out, "Text blocks:       %d\n", info.textBlockCount);
        std::fprintf(out, "Token blocks:      %d\n", info.tokenBlockCount);
    } else {
        std::fprintf(out, "Content:           missing (no content index block)\n");
    }
    std::string defined;
    for (uint16_t s : info.stylesDefined) defined += (defined.empty() ? "" : ", ") + std::to_string(s);
    std::fprintf(out, "Styles defined:    %s\n", defined.empty() ? "none" : defined.c_str());
    std::string used;
    for (const auto &[style, count] : info.stylesUsed) {
        used += (used.empty() ? "" : ", ") + std::to_string(style);
        if (style == 0) used += " (the default format)";
        else if (!std::binary_search(info.stylesDefined.begin(), info.stylesDefined.end(), style))
            used += " (undefined: default format)";
    }
    std::fprintf(out, "Styles used:       %s\n", used.empty() ? "none" : used.c_str());
}

}  // namespace jwhost
