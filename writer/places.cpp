// Where a document's text lies in its file: for each character of the text
// blocks, the coded bytes it is decoded from. The salvage tests and the
// salvage measurement judge what a damaged file still holds with it.
#include "format.h"
#include "jwwriter.h"

namespace jwwriter {

std::vector<TextPlace> textPlaces(const Layout &layout, const Placement &where) {
    std::vector<TextPlace> out;
    const auto info = findBlock(layout, layout.docInfoType, 1);
    if (!info || layout.blocks[*info].data.size() < fmt::kDocInfoSize) return out;
    const uint32_t contentType = fmt::get32(layout.blocks[*info].data, fmt::kContentTypeAt);
    const auto index = findBlock(layout, contentType, 1);
    if (!index) return out;
    const std::vector<uint8_t> &ix = layout.blocks[*index].data;
    const int16_t pos = static_cast<int16_t>(fmt::get16(ix, 2));
    const int16_t count = static_cast<int16_t>(fmt::get16(ix, 4));
    for (int16_t k = 0; k < count; ++k) {
        const size_t at = static_cast<size_t>(pos) + size_t(k) * fmt::kIndexEntrySize;
        if (pos < 0 || at + 2 > ix.size()) break;
        const auto b = findBlock(layout, contentType, fmt::get16(ix, at));
        if (!b) continue;
        const Block &block = layout.blocks[*b];
        const std::vector<uint8_t> coded = block.coded ? *block.coded : rleEncode(block.data);
        const uint32_t base = where.headerOffsets[*b] + fmt::kBlockHeaderSize;
        // Walk the items as the decoder reads them: a literal, an escaped escape, a run.
        size_t p = 0, made = 0;
        while (p < coded.size() && made < block.data.size()) {
            size_t q = p + 1;
            size_t n = 1;
            if (coded[p] == RLE_ESCAPE && q < coded.size()) {
                if (coded[q] == 0) {
                    q += 1;
                } else {
                    uint32_t runLength = 0, shift = 0;
                    while (q < coded.size() && (coded[q] & RLE_MORE)) {
                        runLength |= uint32_t(coded[q] & RLE_GROUP) << shift;
                        shift += RLE_GROUP_BITS;
                        ++q;
                    }
                    if (q < coded.size()) runLength |= uint32_t(coded[q]) << shift;
                    q += 2;  // the last count byte and the run byte
                    n = runLength;
                }
            }
            for (size_t i = 0; i < n && made < block.data.size(); ++i, ++made)
                out.push_back({block.data[made], static_cast<uint32_t>(base + p), static_cast<uint32_t>(base + q)});
            p = q;
        }
    }
    return out;
}

}  // namespace jwwriter
