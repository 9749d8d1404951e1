// Run-length code of block data, as described with RLE_ESCAPE in jwformat.h.
#include <algorithm>

#include "jwformat.h"
#include "jwwriter.h"

namespace jwwriter {
namespace {

constexpr uint8_t kEscape = RLE_ESCAPE;
constexpr uint8_t kMore = RLE_MORE;          // count byte: another one follows
constexpr uint32_t kMaxRun = 0x7FFFFFFFu;    // the decoder keeps the count in a signed 32-bit word
constexpr unsigned kMaxCountShift = 28;      // a fifth count byte carries bits 28 to 31

// Coded size of a run of n copies.
size_t runCost(uint32_t n) {
    size_t countBytes = 1;
    for (uint32_t v = n >> RLE_GROUP_BITS; v != 0; v >>= RLE_GROUP_BITS) ++countBytes;
    return 2 + countBytes;
}

void putRun(std::vector<uint8_t> &out, uint32_t n, uint8_t byte) {
    out.push_back(kEscape);
    while (n >= kMore) {
        out.push_back(static_cast<uint8_t>(kMore | (n & RLE_GROUP)));
        n >>= RLE_GROUP_BITS;
    }
    out.push_back(static_cast<uint8_t>(n));  // n >= 1 for the first byte, so never the EE 00 escape
    out.push_back(byte);
}

void putLiteral(std::vector<uint8_t> &out, uint8_t byte) {
    out.push_back(byte);
    if (byte == kEscape) out.push_back(0x00);
}

}  // namespace

std::vector<uint8_t> rleEncode(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size() + bytes.size() / 16 + 4);
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        size_t j = i + 1;
        while (j < bytes.size() && bytes[j] == b && j - i < kMaxRun) ++j;
        const uint32_t n = static_cast<uint32_t>(j - i);
        const size_t literalCost = b == kEscape ? 2 * size_t{n} : n;
        // A run is written only where it is shorter than the literal bytes.
        if (runCost(n) < literalCost) {
            putRun(out, n, b);
        } else {
            for (uint32_t k = 0; k < n; ++k) putLiteral(out, b);
        }
        i = j;
    }
    return out;
}

std::vector<uint8_t> rleDecode(std::span<const uint8_t> coded, uint32_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    size_t pos = 0;
    // A missing coded byte reads as 0xFF, as the filter's reader delivers it.
    auto next = [&]() -> uint8_t { return pos < coded.size() ? coded[pos++] : (++pos, 0xFF); };
    while (out.size() < length) {
        const uint8_t c = next();
        if (c != kEscape) {
            out.push_back(c);
            continue;
        }
        uint8_t k = next();
        if (k == 0) {
            out.push_back(kEscape);
            continue;
        }
        uint64_t count = 0;
        unsigned shift = 0;
        // Count bytes past the end of the data would all read 0xFF: the count ends there.
        while ((k & kMore) != 0 && pos <= coded.size()) {
            if (shift <= kMaxCountShift) count |= static_cast<uint64_t>(k & RLE_GROUP) << shift;
            shift += RLE_GROUP_BITS;
            k = next();
        }
        if ((k & kMore) == 0 && shift <= kMaxCountShift) count |= uint64_t{k} << shift;
        const uint8_t runByte = next();
        const uint64_t room = length - out.size();
        out.insert(out.end(), static_cast<size_t>(std::min(count, room)), runByte);
    }
    return out;
}

}  // namespace jwwriter
