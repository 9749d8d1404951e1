// The information items of VwGetInfo and the file-id table VwJwOverlayId.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "interface/interface.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lays the values out as they sit in memory, so expected items can be compared byte for byte: on a
// little-endian machine 0x042A becomes 2A 04.
Bytes u16(std::initializer_list<uint16_t> vs) {
    Bytes b;
    for (uint16_t v : vs) {
        uint8_t raw[2];
        std::memcpy(raw, &v, 2);  // machine byte order
        b.insert(b.end(), raw, raw + 2);
    }
    return b;
}

Bytes u32(uint32_t v) {
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    return Bytes(raw, raw + 4);
}

constexpr uint8_t UNTOUCHED = 0xA5;
constexpr size_t BUF = 32;  // larger than any item, so that writes past the item show

struct InfoCase {
    uint16_t id;
    Bytes item;
};

TEST(GetInfo, WritesEachFixedItemExactly) {
    // The length of item is also the number of bytes the call may write. The offset in item 2 is
    // computed from Proc, so it follows the struct's layout.
    const InfoCase cases[] = {
        {1, u16({80})},
        {2, u16({static_cast<uint16_t>(offsetof(Proc, soRtns))})},
        {3, u16({0})},
        {4, u16({400})},
        {5, u16({440})},
        {6, u16({3})},
        {7, u16({0x042A, 0x042D, 0x0437})},
        {10, u16({0})},
        {11, u16({0})},
        {12, u32(0x12345678)},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.id);
        Bytes buf(BUF, UNTOUCHED);
        EXPECT_EQ(VwGetInfo(buf.data(), c.id, nullptr), 1);  // no record is needed
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(c.item.size())), c.item);
        // For item 12, 4 bytes must match and the other 28 must still be 0xA5.
        EXPECT_EQ(Bytes(buf.begin() + static_cast<ptrdiff_t>(c.item.size()), buf.end()),
                  Bytes(BUF - c.item.size(), UNTOUCHED));
    }
}

struct TextCase {
    uint16_t id;
    size_t size;        // bytes written, NUL included
    const char *shape;  // what the text before the NUL looks like
};

TEST(GetInfo, BuildDateAndTimeHaveTheirShapes) {
    // Sizes count the terminator: 11 characters and a NUL for the date, 8 and a NUL for the time.
    // A one-digit day is padded with a space, hence the blank in [ 123].
    const TextCase cases[] = {
        {8, 12, "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}"},
        {9, 9, "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.id);
        Bytes buf(BUF, UNTOUCHED);
        EXPECT_EQ(VwGetInfo(buf.data(), c.id, nullptr), 1);
        EXPECT_EQ(buf[c.size - 1], 0);
        const std::string text(reinterpret_cast<const char *>(buf.data()), c.size - 1);
        // regex_match has to cover the whole text, so a NUL written too early fails here as well.
        EXPECT_TRUE(std::regex_match(text, std::regex(c.shape))) << text;
        EXPECT_EQ(Bytes(buf.begin() + static_cast<ptrdiff_t>(c.size), buf.end()), Bytes(BUF - c.size, UNTOUCHED));
    }
}

TEST(GetInfo, UnknownIdsWriteNothing) {
    // 257 and 0x8001 would both turn into the valid id 1 if the upper bits were dropped, so they
    // show that all 16 bits are compared.
    for (uint16_t id : {0, 13, 14, 255, 256 + 1, 0x8001, 0xFFFF}) {
        SCOPED_TRACE(id);
        Bytes buf(BUF, UNTOUCHED);
        EXPECT_EQ(VwGetInfo(buf.data(), id, nullptr), 0);
        EXPECT_EQ(buf, Bytes(BUF, UNTOUCHED));
    }
}

TEST(OverlayId, HoldsTheThreeFileTypesByteForByte) {
    struct Entry {
        uint16_t id;
        const char *name;
    };
    const Entry entries[] = {{0x042A, "JustWrite 1.0"}, {0x042D, "JustWrite 2.0"}, {0x0437, "Q&A Write 3.0"}};
    // Each entry is built as 2 id bytes, 1 further byte and 41 name bytes, 44 in all, which gives
    // 132 for three and leaves no room for padding. The name field is zero-filled behind the text.
    Bytes expected;
    for (const Entry &e : entries) {
        Bytes id = u16({e.id});
        expected.insert(expected.end(), id.begin(), id.end());
        expected.push_back(0x78);
        Bytes name(41, 0);
        std::memcpy(name.data(), e.name, std::strlen(e.name));
        expected.insert(expected.end(), name.begin(), name.end());
    }
    // An ASSERT, because the comparison below reads that many raw bytes.
    ASSERT_EQ(sizeof VwJwOverlayId, 132u);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(VwJwOverlayId);
    EXPECT_EQ(Bytes(raw, raw + sizeof VwJwOverlayId), expected);
}

}  // namespace
