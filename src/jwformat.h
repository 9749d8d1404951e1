// The facts of the document file format: the file header, the block header,
// the records inside block data, token codes, the run-length coding and the
// positioning origins. The filter, the writer and the host's --info all take
// them from here. Constants only; no code. Every integer in the file is
// little-endian; offsets named *_AT count bytes from the start of their record.
#ifndef JW_JWFORMAT_H
#define JW_JWFORMAT_H

#include <cstdint>

// --- positioning origins (the reader, the streams, the host's seek routine) ---
constexpr int16_t ORIGIN_START = 0;    // absolute
constexpr int16_t ORIGIN_CURRENT = 1;  // relative to the current position
constexpr int16_t ORIGIN_END = 2;      // relative to the end of the file

// --- file header ---
constexpr int32_t HDR_VERSION = 8;              // version byte, 0 to 8
constexpr int32_t HDR_ZERO_BYTES_AT = 9;        // bytes 9 to 11, each must be 0
constexpr int32_t HDR_ZERO_BYTES = 3;
constexpr int32_t HDR_DOCINFO_TYPE = 18;        // 32-bit block type of the document-information block
constexpr int32_t HDR_MIN_SIZE = HDR_DOCINFO_TYPE + 4;  // bytes every header has
constexpr uint8_t HDR_MAX_VERSION = 8;
constexpr int32_t HDR_V0_BLOCK_AREA = 173;      // version 0: first block header
constexpr int32_t HDR_FONT_FIELDS_V1 = 294;     // versions 1 to 7: fontType
constexpr int32_t HDR_FONT_FIELDS_V8 = 298;     // version 8: fontType
// Relative to fontType:
constexpr int32_t HDR_FONT_COUNT_REL = 4;       // 16-bit number of font table entries
constexpr int32_t HDR_DEFAULT_FONT_REL = 8;     // 8-bit font in force at the start
constexpr int32_t HDR_EXT_FLAG_REL = 9;         // 16-bit: an extension area follows when not 0
constexpr int32_t HDR_FONT_FIELDS_SIZE = 11;    // fontType to the end of extFlag
constexpr int32_t HDR_EXT_V1_SIZE = 64;         // version 1 extension area
constexpr int32_t HDR_EXT_V2_FIXED = 38;        // versions 2 to 6: bytes before extLength
constexpr int32_t HDR_EXT_V7_FIXED = 52;        // versions 7 and 8: bytes before extLength
constexpr int32_t HDR_EXT_TRAILER = 24;         // bytes after extLength + its count
constexpr uint8_t HDR_VERSION_EXT_FIXED_V7 = 7; // from this version on the extension area has 52 fixed bytes

// --- block header: 20 bytes in front of every block ---
constexpr uint32_t BLOCK_MAGIC = 0x0DF0FE5Au;   // stored as 5A FE F0 0D
constexpr uint8_t BLOCK_MAGIC_BYTES[4] = {0x5A, 0xFE, 0xF0, 0x0D};  // BLOCK_MAGIC as stored
constexpr int32_t BLOCK_MAGIC_AT = 0;           // 32-bit
constexpr int32_t BLOCK_NEXT_AT = 4;            // 32-bit signed: next header; 0 or negative ends the chain
constexpr int32_t BLOCK_TYPE_AT = 8;            // 32-bit chain type
constexpr int32_t BLOCK_FLAGS_AT = 12;          // 16-bit
constexpr int32_t BLOCK_SEQ_AT = 14;            // 16-bit sequence number in the chain, from 1
constexpr int32_t BLOCK_LENGTH_AT = 16;         // 32-bit decoded length of the data
constexpr int32_t BLOCK_HEADER_SIZE = 20;
constexpr uint16_t BLOCK_HAS_DATA = 0x8000u;    // flags: the block carries data, right after its header
constexpr uint16_t CHAIN_FIRST_SEQ = 1;         // first block of a chain: document information, format head, font table, content index

// --- run-length coding of block data ---
// A byte other than RLE_ESCAPE stands for itself; RLE_ESCAPE then 0 stands for one
// RLE_ESCAPE; RLE_ESCAPE then a nonzero byte starts a run: a base-128 count, least
// significant group first (RLE_MORE marks a group that another follows), then the run byte.
constexpr uint8_t RLE_ESCAPE = 0xEE;
constexpr uint8_t RLE_MORE = 0x80;
constexpr uint8_t RLE_GROUP = 0x7F;
constexpr uint32_t RLE_GROUP_BITS = 7;

// --- document-information block (decoded) ---
constexpr int32_t DOCINFO_PAGE_WIDTH_AT = 0;    // 16-bit; each field is followed by a word not examined
constexpr int32_t DOCINFO_DEFAULT_TAB_AT = 4;   // 16-bit unsigned; 0 = no default stops
constexpr int32_t DOCINFO_LEFT_MARGIN_AT = 8;
constexpr int32_t DOCINFO_RIGHT_MARGIN_AT = 12;
constexpr int32_t DOCINFO_WORD_AT = 50;         // a 32-bit word not examined
constexpr int32_t DOCINFO_FORMAT_TYPE_AT = 54;  // 32-bit chain type of the paragraph formats
constexpr int32_t DOCINFO_CONTENT_TYPE_AT = 58; // 32-bit chain type of the content
constexpr int32_t DOCINFO_SIZE = 62;

// --- font table block (decoded): FONT_ENTRY_SIZE bytes per entry ---
constexpr int32_t FONT_ENTRY_SIZE = 40;
constexpr int32_t FONT_FAMILY_AT = 4;           // 16-bit; the family code is its low byte
constexpr int32_t FONT_FAMILY_MASK = 0xFF;
constexpr int32_t FONT_NAME_AT = 9;
constexpr int32_t FONT_NAME_FIELD = 31;         // bytes of the stored name
constexpr int32_t FONT_NAME_MAX = 30;           // characters passed to the host

// --- content index block (decoded) and its index tables ---
constexpr int32_t INDEX_TEXT_POS_AT = 2;        // 16-bit signed offset of the text index table
constexpr int32_t INDEX_TEXT_COUNT_AT = 4;      // 16-bit signed number of text blocks
constexpr int32_t INDEX_TOKEN_POS_AT = 6;       // 16-bit signed offset of the token index table
constexpr int32_t INDEX_TOKEN_COUNT_AT = 8;     // 16-bit signed number of token blocks
constexpr int32_t INDEX_HEAD_SIZE = 10;
constexpr int32_t INDEX_ENTRY_SIZE = 10;        // an entry starts with the block's 16-bit sequence number
constexpr int32_t INDEX_TOKEN_COUNT_REL = 4;    // token index entry: 16-bit number of tokens
constexpr int32_t INDEX_MAX_POS = INT16_MAX;    // positions and counts are signed 16-bit
constexpr int32_t INDEX_MAX_COUNT = INT16_MAX;

// --- tokens: TOKEN_SIZE bytes each, code, count of characters before the next, 16-bit value ---
constexpr int32_t TOKEN_SIZE = 4;
constexpr uint16_t TOKEN_CODE_RUN = 0;          // a run: with TOKEN_LONG_RUN the count is in the value
constexpr uint8_t TOKEN_LONG_RUN = 0xAA;
constexpr uint16_t TOKEN_CODE_NOTHING_5 = 5;    // covers its count, does nothing
constexpr uint16_t TOKEN_CODE_PARA_END = 14;
constexpr uint16_t TOKEN_CODE_PARA_END_2 = 15;
constexpr uint16_t TOKEN_CODE_PAGE_BREAK = 16;
constexpr uint16_t TOKEN_CODE_OPENING = 21;     // second token of every stream
constexpr uint16_t TOKEN_CODE_NB_HYPHEN = 22;
constexpr uint16_t TOKEN_CODE_LINE_BREAK = 23;
constexpr uint16_t TOKEN_CODE_NOTHING_24 = 24;
constexpr uint16_t TOKEN_CODE_NOTHING_25 = 25;
constexpr uint16_t TOKEN_CODE_NB_SPACE = 26;
constexpr uint16_t TOKEN_CODE_BOLD = 34;
constexpr uint16_t TOKEN_CODE_ITALIC = 35;
constexpr uint16_t TOKEN_CODE_UNDERLINE = 36;
constexpr uint16_t TOKEN_CODE_FONT = 37;
constexpr uint16_t TOKEN_CODE_SIZE = 38;
constexpr uint16_t TOKEN_CODE_STRIKE = 39;
constexpr uint16_t TOKEN_CODE_40 = 40;          // value recorded, nothing shown
constexpr uint16_t TOKEN_CODE_SCRIPT = 41;
constexpr uint16_t TOKEN_CODE_TAB = 42;
constexpr uint16_t TOKEN_CODE_FIELD = 48;       // gives meaning to a following character 5
constexpr uint16_t TOKEN_PARA_STYLE_BIT = 0x40; // codes with this bit name a paragraph style
// Token values
constexpr uint16_t TOKEN_VALUE_ON = 1;          // tokens 34 to 39: on; anything else: off
constexpr uint16_t TOKEN_VALUE_UNDERLINE_2 = 2; // token 36: a second underline kind, also on
constexpr uint16_t TOKEN_VALUE_SUBSCRIPT = 2;   // token 41 (1 = superscript)
constexpr uint16_t TOKEN_VALUE_SUBSCRIPT_2 = 0xFFFF;
constexpr uint16_t FIELD_DATE = 2;              // token 48 values
constexpr uint16_t FIELD_PAGE_NUMBER = 4;
constexpr uint16_t FIELD_TIME = 7;
constexpr uint16_t SIZE_DIVISOR = 5;            // token 38's value / 5 = character height in half-points
constexpr int16_t SIZE_DEFAULT = 24;            // the height at the start, and for a quotient of 0

// --- text (decoded) ---
constexpr uint8_t CHAR_FIELD = 5;               // a field when the current token is 48
constexpr uint8_t CHAR_PARA_END = 13;           // ends a paragraph
constexpr uint8_t CHAR_PRINTABLE_MIN = 32;      // 32 to 255 are shown

// --- paragraph-format blocks (decoded) ---
constexpr int32_t FORMAT_STYLE_TABLE = 128;     // styles below this are in the open's table
constexpr int32_t FORMAT_MAX_TABS = 32;
constexpr uint8_t FORMAT_LEAD_WORD_VERSION = 7; // from this version a record starts with a word not examined
constexpr int32_t FORMAT_LEAD_WORD_SIZE = 2;
constexpr int32_t FORMAT_FIXED_SIZE = 12;       // alignCode .. tabCount
constexpr int32_t FORMAT_ALIGN_MASK = 3;        // bits of alignCode and of a tab word that hold the code
// paraAlign and tab alignment (1 left, 2 right, 3 centre, 4 justified or decimal) of stored codes 0 to 3
constexpr uint8_t FORMAT_ALIGN_OF_CODE[4] = {1, 3, 2, 4};
constexpr uint8_t FORMAT_DEFAULT_ALIGN = 1;
constexpr int16_t FORMAT_DEFAULT_LINE_SPACING = 2;
constexpr int32_t SPACING_LINE_UNIT = 120;      // stored lineSpacing x 120 = twips
constexpr int32_t SPACING_PARA_UNIT = 60;       // stored spaceBefore and spaceAfter x 60 = twips
// A stored tab word: bits 4-15 the position / 8, bits 2-3 the leader, bits 0-1 the alignment.
constexpr uint16_t TAB_POS_MASK = 0xFFF0u;
constexpr int32_t TAB_POS_SHIFT = 1;            // (word & TAB_POS_MASK) >> 1 = 8 x the field
constexpr int32_t TAB_UNIT = 8;
constexpr int32_t TAB_LEADER_SHIFT = 2;
constexpr uint16_t TAB_LEADER_MASK = 0x0003u;
// Leader character of stored leader codes 0 to 3; 0 = none.
constexpr uint16_t TAB_LEADER_OF_CODE[4] = {0, '.', '_', 0};

#endif
