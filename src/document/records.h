// Records and named offsets of the document file format.
#ifndef JW_DOCUMENT_RECORDS_H
#define JW_DOCUMENT_RECORDS_H

#include <cstddef>
#include <cstdint>

// The 20-byte header in front of every block, as read by get_block_hdr.
struct BlockHeader {
    uint32_t magic;       // BLOCK_MAGIC in a real header
    int32_t next;         // file offset of the next header; 0 or negative ends the sequence
    uint32_t blockType;   // type of the chain the block belongs to
    uint16_t flags;       // BLOCK_HAS_DATA: the block carries data
    uint16_t blockSeq;    // sequence number within the chain, from 1
    uint32_t dataLength;  // decoded length of the block's data
};

// Guard for walks along next links (Brent's cycle detection). A header's links
// depend only on its offset, so meeting the remembered offset again means the
// walk is going round a cycle. Uses no memory beyond these three fields.
struct LinkGuard {
    int32_t mark;    // offset remembered at the last power-of-two step
    uint32_t power;  // steps until the mark moves on
    uint32_t steps;  // steps taken since the mark was set
};

// Where a successful search for a content block from contentScanStart stopped.
// A search from there for a higher number passes the same headers up to this
// one and then goes on from it, so it may start here instead.
struct ChainMark {
    uint8_t valid;     // 1 when the fields below describe such a search
    uint16_t seq;      // the number it searched for
    int32_t at;        // file offset of the header it stopped at
    BlockHeader hdr;   // that header as read
    LinkGuard guard;   // the cycle guard's state there
};

// The current formatting token.
struct Token {
    uint16_t tokCode;   // code 0-255, or TOKEN_BLOCK_USED_UP / TOKEN_DATA_ENDED
    uint8_t tokByte;    // characters before the next token (TOKEN_LONG_RUN in a code-0 token)
    uint16_t tokValue;  // the token's value
};

constexpr uint32_t BLOCK_MAGIC = 0x0DF0FE5Au;    // stored as 5A FE F0 0D
constexpr uint16_t BLOCK_HAS_DATA = 0x8000u;
constexpr int32_t BLOCK_HEADER_SIZE = 20;

// File header
constexpr int32_t HDR_VERSION = 8;              // version byte, 0 to 8
constexpr int32_t HDR_ZERO_BYTES = 3;           // bytes 9 to 11, each must be 0
constexpr int32_t HDR_SKIP_BEFORE_DOCINFO = 6;  // bytes 12 to 17, not examined
constexpr int32_t HDR_DOCINFO_TYPE = 18;        // 4 bytes
constexpr uint8_t HDR_MAX_VERSION = 8;
constexpr int32_t HDR_V0_BLOCK_AREA = 173;      // version 0: first block header
constexpr int32_t HDR_FONT_FIELDS_V1 = 294;     // versions 1 to 7: fontType
constexpr int32_t HDR_FONT_FIELDS_V8 = 298;     // version 8: fontType
constexpr int32_t HDR_EXT_V1_SIZE = 64;         // version 1 extension area
constexpr int32_t HDR_EXT_V2_FIXED = 38;        // versions 2 to 6: bytes before extLength
constexpr int32_t HDR_EXT_V7_FIXED = 52;        // versions 7 and 8: bytes before extLength
constexpr int32_t HDR_EXT_TRAILER = 24;         // bytes after extLength + its count
constexpr uint8_t HDR_VERSION_EXT_FIXED_V7 = 7; // from this version on the extension area has 52 fixed bytes
constexpr uint8_t BLOCK_MAGIC_BYTES[4] = {0x5A, 0xFE, 0xF0, 0x0D};  // BLOCK_MAGIC as stored

// File-information record filled for the host
constexpr uint16_t FILEINFO_CODE = 3;

// Document-information block (decoded)
constexpr int32_t DOCINFO_TYPES_SEEK = 50;      // then a 32-bit word, formatType, contentType

// Content index block, index tables and tokens
constexpr int32_t INDEX_ENTRY_SIZE = 10;
constexpr int32_t TOKEN_SIZE = 4;
constexpr uint16_t TOKEN_BLOCK_USED_UP = 0xFFFEu;  // tokCode: tokenCount used up
constexpr uint16_t TOKEN_DATA_ENDED = 0xFFFFu;     // tokCode: the block's data ended
constexpr uint8_t TOKEN_LONG_RUN = 0xAA;           // tokByte of a code-0 token: count in tokValue
constexpr uint16_t TOKEN_CODE_RUN = 0;             // first token of a stream: a run of no characters
constexpr uint16_t TOKEN_CODE_OPENING = 21;        // second token of a stream
constexpr uint16_t TOKEN_PARA_STYLE_BIT = 0x40;    // tokCode bit of a paragraph-style token

// Paragraph formats
constexpr int32_t FORMAT_STYLE_TABLE = 128;     // styles below this are in formatOffsets
constexpr uint16_t FORMAT_NOT_RECORDED = 0xFFFFu;
constexpr int32_t FORMAT_MAX_TABS = 32;
constexpr uint8_t FORMAT_LEAD_WORD_VERSION = 7; // from this version a record starts with a word not examined
constexpr int32_t FORMAT_ALIGN_MASK = 3;        // bits of alignCode (and of a tab word) that hold the code
constexpr uint8_t FORMAT_DEFAULT_ALIGN = 1;
constexpr int16_t FORMAT_DEFAULT_LINE_SPACING = 2;
// paraAlign (and tab alignment) loaded for stored codes 0 to 3
constexpr uint8_t FORMAT_ALIGN_OF_CODE[4] = {1, 3, 2, 4};

// Font table
constexpr int32_t FONT_ENTRY_SIZE = 40;
constexpr int32_t FONT_NAME_MAX = 30;           // characters passed to the host
constexpr int32_t FONT_NAME_FIELD = 31;         // bytes of the stored name
constexpr int32_t FONT_SKIP_BEFORE_NAME = 3;    // bytes between family and the name
constexpr int32_t FONT_FAMILY_MASK = 0xFF;      // family code: the low byte of the field

// Chains
constexpr uint16_t CHAIN_FIRST_SEQ = 1;         // first block of a chain: document information, format head, font table, content index

#endif
