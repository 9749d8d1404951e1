// The document writer: makes documents of the JustWrite / Q&A Write format
// from a description. Every test document, fuzz seed and the bundled sample
// are made with it.
//
// Two levels:
//  - Document: what a user describes (page, fonts, styles, paragraphs with
//    runs of text). build() lays it out into a Layout.
//  - Layout: the file header and the list of blocks, in file order, each with
//    its decoded data. Tests that need odd chains build or edit a Layout
//    directly; damage() breaks one on purpose. encode() writes the bytes.
#ifndef JW_WRITER_H
#define JW_WRITER_H

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "jwformat.h"

namespace jwwriter {

// A description that cannot be written; what() names the field and the reason,
// for example "paragraphs[3].content[0].style: unknown style 9".
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- description

struct Font {
    std::string name;     // at most 30 characters reach the host
    uint8_t family = 0;   // family code; the host sees 0x1000 | family
};

struct Tab {
    int32_t position = 0;  // twips from the left margin; a multiple of 8, 0 to 32760
    uint16_t align = 1;    // 1 left, 2 right, 3 centre, 4 decimal
    char leader = 0;       // 0, '.' or '_'
};

struct Style {
    uint16_t number = 2;      // the style's number, 2 and up (block 1 is the chain's head)
    uint16_t align = 1;       // 1 left, 2 right, 3 centre, 4 justified
    int16_t leftIndent = 0;   // twips
    int16_t firstIndent = 0;  // twips, absolute (as the host receives it)
    int16_t rightIndent = 0;  // twips
    int32_t lineSpacing = 240;  // twips, a multiple of 120, 0 to 30600
    int32_t spaceBefore = 0;    // twips, a multiple of 60, 0 to 15300
    int32_t spaceAfter = 0;     // twips, a multiple of 60, 0 to 15300
    std::vector<Tab> tabs;      // at most 32, positions rising
};

enum class Special : uint8_t {
    None,        // the item is a text run
    Tab,         // SOSpecialChar 1
    LineBreak,   // 3
    PageBreak,   // 4
    NbSpace,     // 6
    NbHyphen,    // 7
    Date,        // 8 (a field)
    Time,        // 9 (a field)
    PageNumber,  // 10 (a field)
};

enum class Script : uint8_t { Normal, Superscript, Subscript };

// One item of a paragraph: a run of text with its character properties, or a
// special character / field (text empty) under the same properties.
struct Run {
    std::string text;           // bytes 32 to 255, in the document's code page
    Special special = Special::None;
    bool bold = false, italic = false, underline = false, strike = false;
    Script script = Script::Normal;
    std::optional<uint16_t> font;  // font number; unset = the document's default font
    std::optional<int16_t> size;   // half-points, 1 to 13107; unset = 24
};

struct Paragraph {
    uint16_t style = 0;      // a style number of Document::styles, or 0 for the default format
    std::vector<Run> content;
};

struct Document {
    uint8_t version = 2;          // file header version, 0 to 8
    bool extension = false;       // write the header's extension area (versions 1 to 8)
    int16_t extLength = 0;        // versions 2 to 8: the extension area's variable part
    uint16_t preMagic = 0;        // versions 2 to 8 with extension: filler bytes before the first block
    int16_t pageWidth = 12240;    // twips
    int16_t leftMargin = 1440;
    int16_t rightMargin = 1440;
    uint16_t defaultTab = 720;    // 0 = no default tab stops
    std::vector<Font> fonts;      // the font table (none for version 0)
    uint8_t defaultFont = 0;      // font number in force at the start
    bool fontTable = true;        // write a font table block (versions 1 to 8)
    std::vector<Style> styles;
    std::vector<Paragraph> paragraphs;

    // Layout options.
    uint32_t textBlockSize = 4096;  // decoded characters per text block, at least 1
    uint32_t tokensPerBlock = 1024; // tokens per token block, at least 3
    uint32_t docInfoType = 0x101, fontType = 0x102, formatType = 0x103, contentType = 0x104;
};

// Checks a description; throws Error naming the first bad field.
void validate(const Document &doc);

// Reads a description from JSON (schema in docs/description.md); its text is
// converted to the code page its "encoding" names (CP437 by default); throws Error.
Document fromJson(const std::string &json);
// The JSON form of a description, its text read through `encoding` (a code page
// name, or "bytes"), which the output names (fromJson(toJson(d, e)) describes
// the same document); throws Error for a byte the code page has no character for.
std::string toJson(const Document &doc, const std::string &encoding = "CP437");

// --------------------------------------------------------------------- layout

struct Block {
    uint32_t type = 0;
    uint16_t seq = 1;
    bool hasData = true;                    // flags bit 15
    std::vector<uint8_t> data;              // decoded data
    std::optional<std::vector<uint8_t>> coded;   // coded bytes to write instead of encoding data
    std::optional<uint32_t> lengthField;    // header dataLength to write instead of data.size()
    std::optional<int32_t> next;            // header next to write instead of the following block
    uint32_t magic = BLOCK_MAGIC;           // header magic
    uint16_t otherFlags = 0;                // flag bits besides bit 15
};

struct Layout {
    uint8_t version = 2;
    bool extension = false;
    int16_t extLength = 0;
    uint16_t preMagic = 0;
    uint32_t docInfoType = 0x101, fontType = 0x102;
    uint16_t fontCount = 0;
    uint8_t defaultFont = 0;
    std::vector<Block> blocks;   // in file order; each links to the next unless next is set
};

// Lays a description out; throws Error for a bad description.
Layout build(const Document &doc);

// One stored token: code, the number of characters that follow it, value.
struct Token {
    uint8_t code = 0;
    uint8_t byte = 0;
    uint16_t value = 0;
    bool operator==(const Token &) const = default;
};

// The content streams of a document: every token in order and the decoded text.
struct Content {
    std::vector<Token> tokens;
    std::vector<uint8_t> text;
};

// The token stream and text that build() lays out for a description.
Content contentOf(const Document &doc);
// Lays out a description with the given content instead of its paragraphs
// (split into blocks by textBlockSize and tokensPerBlock); for odd streams.
Layout build(const Document &doc, const Content &content);
// The stored tab stop word of a tab stop.
uint16_t tabWord(const Tab &tab);
// The decoded format record of a style, as a format block of this version holds it.
std::vector<uint8_t> formatRecord(const Style &style, uint8_t version);
// Index of the first block of this type and sequence number, if any.
std::optional<size_t> findBlock(const Layout &layout, uint32_t type, uint16_t seq);
// The tokens stored in a token block's decoded data (a partial last token is dropped).
std::vector<Token> decodeTokens(std::span<const uint8_t> data);

// Where encode() put things.
struct Placement {
    uint32_t blockAreaStart = 0;
    std::vector<uint32_t> headerOffsets;  // per block of the layout
};

// The file's bytes.
std::vector<uint8_t> encode(const Layout &layout, Placement *where = nullptr);

// A character of a document's text and the coded bytes [from, to) of the file it
// is decoded from (a run's bytes for every character of the run).
struct TextPlace {
    uint8_t byte = 0;
    uint32_t from = 0, to = 0;
};
// Every character of the text blocks, in reading order, with its place in the file
// encode() wrote with `where`; empty when the layout has no content index.
std::vector<TextPlace> textPlaces(const Layout &layout, const Placement &where);
// build + encode.
std::vector<uint8_t> write(const Document &doc);

// ---------------------------------------------------------------- damage kinds

enum class DamageKind : uint8_t {
    Truncate,            // the file cut at `at` bytes
    LinkElsewhere,       // block `block`'s next points at file offset `at`
    LinkCycle,           // block `block`'s next points back at block `target`
    MissingBlock,        // block `block` left out (the links pass over it)
    IndexMissingBlock,   // text index entry `block` names a sequence number no block has
    WrongMagic,          // block `block`'s magic is wrong
    TokenCountTooLarge,  // token index entry `block` claims `at` more tokens than its data has
};

struct Damage {
    DamageKind kind = DamageKind::Truncate;
    uint32_t block = 0;    // block index in the layout, or index entry (as the kind says)
    uint32_t target = 0;
    uint32_t at = 0;
};

// The damage a text names: "KIND[,block=N][,target=N][,at=N]" with KIND one of
// damageKindNames(), for example "wrong-magic,block=0" or "truncate,at=100"; throws
// Error naming what is wrong.
Damage parseDamage(std::string_view text);
// Every damage kind's name, in the order of DamageKind.
std::vector<std::string> damageKindNames();

// The description written with one kind of damage; throws Error when the
// damage does not apply (a block index out of range).
std::vector<uint8_t> writeDamaged(const Document &doc, const Damage &damage);
// The same on a layout.
std::vector<uint8_t> encodeDamaged(Layout layout, const Damage &damage);

// ------------------------------------------------------------ run-length code

// Codes bytes so that the filter's decoder gives them back.
std::vector<uint8_t> rleEncode(std::span<const uint8_t> bytes);
// A plain reference decoder: decodes `length` bytes (missing coded bytes read as 0xFF).
std::vector<uint8_t> rleDecode(std::span<const uint8_t> coded, uint32_t length);

}  // namespace jwwriter

#endif
