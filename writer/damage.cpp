// Documents broken on purpose, one kind of damage at a time, so that tests
// and fuzz seeds need no ad-hoc byte patches.
#include <charconv>
#include <set>
#include <string>

#include "format.h"
#include "jwwriter.h"

namespace jwwriter {
namespace {

// Puts "damage: " before the message. parseDamage throws Error directly instead, so its messages
// about bad option text lack that prefix.
[[noreturn]] void fail(const std::string &why) { throw Error("damage: " + why); }

// Callers run this before indexing layout.blocks with a number from the damage request. An empty
// layout refuses even block 0.
void needBlock(const Layout &l, uint32_t i) {
    if (i >= l.blocks.size())
        fail("block " + std::to_string(i) + " is out of range (the layout has " + std::to_string(l.blocks.size()) +
             " blocks)");
}

// The content index block and the content chain's type, found through the
// document-information block as the reader finds them.
Block &contentIndex(Layout &l, uint32_t &contentType) {
    // Two lookups: sequence 1 of the document-information type gives the content chain's type, and
    // sequence 1 of that type is the index. The returned reference points into l.blocks, so it
    // holds only while no block is added or removed.
    const auto info = findBlock(l, l.docInfoType, 1);
    // The size is checked before get32 reads the type from the block's data.
    if (!info || l.blocks[*info].data.size() < fmt::kDocInfoSize) fail("the layout has no document-information block");
    contentType = fmt::get32(l.blocks[*info].data, fmt::kContentTypeAt);
    const auto index = findBlock(l, contentType, 1);
    if (!index || l.blocks[*index].data.size() < fmt::kIndexHeadSize) fail("the layout has no content index block");
    return l.blocks[*index];
}

// Decoded offset of entry `entry` of the text (its position at kTextIndexPosAt) or token (at kTokenIndexPosAt) index table.
size_t indexEntry(const Block &index, uint32_t entry, size_t posAt, const char *what) {
    // Position and count are taken as signed 16-bit values, so a stored 0x8000 or more turns
    // negative and is refused below.
    const int16_t pos = static_cast<int16_t>(fmt::get16(index.data, posAt));
    const int16_t count = static_cast<int16_t>(fmt::get16(index.data, posAt + 2));
    if (static_cast<int32_t>(entry) >= count || pos < 0)
        fail(std::string(what) + " index entry " + std::to_string(entry) + " is out of range (the table has " +
             std::to_string(count) + ")");
    // The entry is widened to size_t before the multiplication, so a large entry number does not
    // wrap in 32 bits.
    const size_t at = static_cast<size_t>(pos) + size_t{entry} * fmt::kIndexEntrySize;
    if (at + fmt::kIndexEntrySize > index.data.size()) fail(std::string(what) + " index table lies outside its block");
    return at;
}

// The names of the damage kinds, in the order of DamageKind.
constexpr const char *kDamageNames[] = {"truncate", "link-elsewhere", "link-cycle", "missing-block",
                                        "index-missing-block", "wrong-magic", "token-count-too-large"};
// parseDamage casts a name's place in the table to DamageKind. The assertion catches a table of
// the wrong length, but not names in the wrong order.
static_assert(std::size(kDamageNames) == static_cast<size_t>(DamageKind::TokenCountTooLarge) + 1);

}  // namespace

std::vector<std::string> damageKindNames() { return {std::begin(kDamageNames), std::end(kDamageNames)}; }

// Reads a kind followed by optional key=number fields in any order. "truncate,at=100" gives kind
// "truncate" and at 100. A repeated key keeps its last value, and an absent one keeps Damage's
// default.
Damage parseDamage(std::string_view text) {
    Damage d;
    const size_t comma = text.find(',');
    const std::string_view kind = text.substr(0, comma);
    bool known = false;
    for (size_t i = 0; i < std::size(kDamageNames); ++i)
        if (kind == kDamageNames[i]) {
            d.kind = static_cast<DamageKind>(i);
            known = true;
        }
    if (!known) {
        std::string names;
        for (const char *n : kDamageNames) names += std::string(names.empty() ? "" : ", ") + n;
        throw Error("unknown kind \"" + std::string(kind) + "\" (one of " + names + ")");
    }
    // Each comma starts one more field, so a trailing comma is an empty (bad) field.
    std::string_view rest = text.substr(comma == std::string_view::npos ? text.size() : comma);
    while (!rest.empty()) {
        // Here rest begins with the comma that opens the field, so one character is dropped before
        // the next comma is sought.
        rest.remove_prefix(1);
        const size_t next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
        const size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        uint32_t *field = key == "block" ? &d.block : key == "target" ? &d.target : key == "at" ? &d.at : nullptr;
        // A bare "at" matches a key although it has no '=', hence the separate test for npos.
        if (!field || eq == std::string_view::npos)
            throw Error("\"" + std::string(item) + "\" is not block=N, target=N or at=N");
        const std::string_view number = item.substr(eq + 1);
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *field);
        // The end pointer must reach the end of the number, or "12x" would pass as 12. An empty
        // number, a minus sign and a value beyond 32 bits set ec.
        if (ec != std::errc{} || end != number.data() + number.size())
            throw Error(std::string(key) + ": \"" + std::string(number) + "\" is not a number from 0 to 4294967295");
    }
    return d;
}

// The layout is taken by value, so the damage changes a copy and the caller's layout stays as it
// was.
std::vector<uint8_t> encodeDamaged(Layout layout, const Damage &d) {
    switch (d.kind) {
        case DamageKind::Truncate: {
            std::vector<uint8_t> bytes = encode(layout);
            // The length is known only after encoding. A cut at or past the end is refused because
            // resize would leave the file whole or pad it with zeros; a cut at 0 gives an empty
            // file.
            if (d.at >= bytes.size())
                fail("cut at " + std::to_string(d.at) + " is not inside the file of " + std::to_string(bytes.size()) +
                     " bytes");
            bytes.resize(d.at);
            return bytes;
        }
        case DamageKind::LinkElsewhere:
            needBlock(layout, d.block);
            // The offset is stored as signed 32 bits, so at=4294967295 becomes -1.
            layout.blocks[d.block].next = static_cast<int32_t>(d.at);
            return encode(layout);
        case DamageKind::LinkCycle: {
            needBlock(layout, d.block);
            // A target equal to the block is allowed and makes the block link to itself. Since
            // block is in range, this test also keeps target in range.
            if (d.target > d.block)
                fail("a cycle links back: target " + std::to_string(d.target) + " is after block " +
                     std::to_string(d.block));
            Placement where;
            encode(layout, &where);  // the links change no offset, so the placement stands
            layout.blocks[d.block].next = static_cast<int32_t>(where.headerOffsets[d.target]);
            return encode(layout);
        }
        case DamageKind::MissingBlock:
            needBlock(layout, d.block);
            // The content index is not adjusted, so an entry naming the erased block's sequence
            // number stays.
            layout.blocks.erase(layout.blocks.begin() + d.block);
            return encode(layout);
        case DamageKind::IndexMissingBlock: {
            uint32_t contentType = 0;
            Block &index = contentIndex(layout, contentType);
            // Here block counts entries of the text index table, not blocks of the layout.
            const size_t at = indexEntry(index, d.block, fmt::kTextIndexPosAt, "text");
            std::set<uint16_t> used;
            for (const Block &b : layout.blocks)
                if (b.type == contentType) used.insert(b.seq);
            // The lowest sequence number above every block that no block has.
            uint32_t missing = used.empty() ? 2 : *used.rbegin() + 1u;
            // The sum is made in 32 bits, so 65535 + 1 gives 65536 rather than 0. In that case the
            // lowest unused number from 2 upward is taken.
            if (missing > 0xFFFF) {
                missing = 2;
                while (used.count(static_cast<uint16_t>(missing))) ++missing;
            }
            fmt::put16(index.data, at, missing);
            return encode(layout);
        }
        case DamageKind::WrongMagic:
            needBlock(layout, d.block);
            layout.blocks[d.block].magic ^= 0xFF000000u;  // 5A FE F0 F2: a partial magic
            return encode(layout);
        case DamageKind::TokenCountTooLarge: {
            if (d.at == 0) fail("a token count too large needs at >= 1");
            uint32_t contentType = 0;
            Block &index = contentIndex(layout, contentType);
            const size_t at = indexEntry(index, d.block, fmt::kTokenIndexPosAt, "token") + fmt::kTokenCountRel;
            // The request's at is added to the stored count: 100 with at=5 claims 105. The sum is
            // 64-bit because at may be any 32-bit value.
            const int64_t claimed = static_cast<int16_t>(fmt::get16(index.data, at)) + int64_t{d.at};
            // The count is read back as signed 16 bits, where 32768 would turn into a negative
            // number.
            if (claimed > INT16_MAX) fail("a token count of more than 32767 cannot be stored");
            fmt::put16(index.data, at, static_cast<uint32_t>(claimed));
            return encode(layout);
        }
    }
    // Reached only when kind holds a value that no case names.
    fail("unknown damage kind");
}

// build validates the description first, so an invalid document throws before any damage is
// applied.
std::vector<uint8_t> writeDamaged(const Document &doc, const Damage &damage) {
    return encodeDamaged(build(doc), damage);
}

}  // namespace jwwriter
