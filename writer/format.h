// The writer's names for the document format's facts (one source: jwformat.h),
// the limits that follow from them, and the little byte helpers the writer's
// files share. Internal to the writer.
#ifndef JW_WRITER_FORMAT_H
#define JW_WRITER_FORMAT_H

#include <cstdint>
#include <string>
#include <vector>

#include "jwformat.h"

namespace jwwriter::fmt {

// The writer's names for the facts of the format, all taken from jwformat.h,
// and the limits that follow from them.

// ------------------------------------------------------------ file header
inline constexpr uint32_t kVersionAt = HDR_VERSION;
inline constexpr uint32_t kZeroBytesAt = HDR_ZERO_BYTES_AT;  // three bytes that must be 0
inline constexpr uint32_t kDocInfoTypeAt = HDR_DOCINFO_TYPE;
inline constexpr uint8_t kMaxVersion = HDR_MAX_VERSION;
inline constexpr uint32_t kVersion0BlockArea = HDR_V0_BLOCK_AREA;
inline constexpr uint32_t kFontTypeAt = HDR_FONT_FIELDS_V1;  // versions 1 to 7; version 8 adds kV8Shift
inline constexpr uint32_t kV8Shift = HDR_FONT_FIELDS_V8 - HDR_FONT_FIELDS_V1;
// Relative to fontType's offset:
inline constexpr uint32_t kFontCountRel = HDR_FONT_COUNT_REL;
inline constexpr uint32_t kDefaultFontRel = HDR_DEFAULT_FONT_REL;
inline constexpr uint32_t kExtFlagRel = HDR_EXT_FLAG_REL;
inline constexpr uint32_t kFixedHeaderRel = HDR_FONT_FIELDS_SIZE;
inline constexpr uint32_t kExtV1Size = HDR_EXT_V1_SIZE;     // version 1: extension area, no magic search
inline constexpr uint32_t kExtV2Size = HDR_EXT_V2_FIXED;    // versions 2 to 6: bytes before extLength
inline constexpr uint32_t kExtV7Size = HDR_EXT_V7_FIXED;    // versions 7 and 8: bytes before extLength
inline constexpr int32_t kExtLengthBias = HDR_EXT_TRAILER;  // bytes after extLength = extLength + 24
inline constexpr int32_t kExtLengthMin = -kExtLengthBias;

// ----------------------------------------------------------- block header
inline constexpr uint32_t kBlockMagic = BLOCK_MAGIC;
inline constexpr const uint8_t (&kMagicBytes)[4] = BLOCK_MAGIC_BYTES;
inline constexpr uint32_t kBlockHeaderSize = BLOCK_HEADER_SIZE;
inline constexpr uint16_t kHasData = BLOCK_HAS_DATA;

// ---------------------------------------------------- document information
inline constexpr uint32_t kDocInfoSize = DOCINFO_SIZE;
inline constexpr uint32_t kPageWidthAt = DOCINFO_PAGE_WIDTH_AT;
inline constexpr uint32_t kDefaultTabAt = DOCINFO_DEFAULT_TAB_AT;
inline constexpr uint32_t kLeftMarginAt = DOCINFO_LEFT_MARGIN_AT;
inline constexpr uint32_t kRightMarginAt = DOCINFO_RIGHT_MARGIN_AT;
inline constexpr uint32_t kFormatTypeAt = DOCINFO_FORMAT_TYPE_AT;
inline constexpr uint32_t kContentTypeAt = DOCINFO_CONTENT_TYPE_AT;

// ------------------------------------------------------------- font table
inline constexpr uint32_t kFontEntrySize = FONT_ENTRY_SIZE;
inline constexpr uint32_t kFontFamilyAt = FONT_FAMILY_AT;
inline constexpr uint32_t kFontNameAt = FONT_NAME_AT;
inline constexpr uint32_t kFontNameSize = FONT_NAME_FIELD;  // stored bytes; the host sees FONT_NAME_MAX

// --------------------------------------------------------- paragraph format
inline constexpr uint32_t kParaV7Lead = FORMAT_LEAD_WORD_SIZE;  // from FORMAT_LEAD_WORD_VERSION on
inline constexpr uint32_t kParaFixedSize = FORMAT_FIXED_SIZE;
inline constexpr uint32_t kMaxTabs = FORMAT_MAX_TABS;
inline constexpr int32_t kLineSpacingUnit = SPACING_LINE_UNIT;
inline constexpr int32_t kSpacingUnit = SPACING_PARA_UNIT;
inline constexpr int32_t kTabUnit = TAB_UNIT;
inline constexpr int32_t kMaxTabPosition = (TAB_POS_MASK >> 4) * kTabUnit;
inline constexpr uint16_t kFirstStyle = CHAIN_FIRST_SEQ + 1;  // block 1 is the chain's head

// ---------------------------------------------------------- content chain
inline constexpr uint32_t kIndexHeadSize = INDEX_HEAD_SIZE;
inline constexpr uint32_t kIndexEntrySize = INDEX_ENTRY_SIZE;
inline constexpr uint32_t kTextIndexPosAt = INDEX_TEXT_POS_AT;
inline constexpr uint32_t kTokenIndexPosAt = INDEX_TOKEN_POS_AT;
inline constexpr uint32_t kTokenCountRel = INDEX_TOKEN_COUNT_REL;
inline constexpr int32_t kMaxIndexPos = INDEX_MAX_POS;
inline constexpr int32_t kMaxBlockCount = INDEX_MAX_COUNT;
inline constexpr uint32_t kTokenSize = TOKEN_SIZE;

// ------------------------------------------------------------------ tokens
inline constexpr uint8_t kTokFiller = TOKEN_CODE_RUN;      // byte kFillerMark: the count is in the value
inline constexpr uint8_t kFillerMark = TOKEN_LONG_RUN;
inline constexpr uint8_t kTokSkip = TOKEN_CODE_NOTHING_5;  // covers its byte's count, does nothing
inline constexpr uint8_t kTokStart = TOKEN_CODE_OPENING;
inline constexpr uint8_t kTokPageBreak = TOKEN_CODE_PAGE_BREAK;
inline constexpr uint8_t kTokNbHyphen = TOKEN_CODE_NB_HYPHEN;
inline constexpr uint8_t kTokLineBreak = TOKEN_CODE_LINE_BREAK;
inline constexpr uint8_t kTokNbSpace = TOKEN_CODE_NB_SPACE;
inline constexpr uint8_t kTokBold = TOKEN_CODE_BOLD;
inline constexpr uint8_t kTokItalic = TOKEN_CODE_ITALIC;
inline constexpr uint8_t kTokUnderline = TOKEN_CODE_UNDERLINE;
inline constexpr uint8_t kTokFont = TOKEN_CODE_FONT;
inline constexpr uint8_t kTokSize = TOKEN_CODE_SIZE;
inline constexpr uint8_t kTokStrike = TOKEN_CODE_STRIKE;
inline constexpr uint8_t kTokScript = TOKEN_CODE_SCRIPT;
inline constexpr uint8_t kTokTab = TOKEN_CODE_TAB;
inline constexpr uint8_t kTokField = TOKEN_CODE_FIELD;
inline constexpr uint8_t kTokStyle = TOKEN_PARA_STYLE_BIT;
inline constexpr uint16_t kFieldDate = FIELD_DATE, kFieldPageNumber = FIELD_PAGE_NUMBER, kFieldTime = FIELD_TIME;
inline constexpr uint8_t kFieldChar = CHAR_FIELD;
inline constexpr uint8_t kParaEnd = CHAR_PARA_END;       // ends every paragraph but the last
inline constexpr uint16_t kSizeScale = SIZE_DIVISOR;     // size token value = half-points x 5
inline constexpr int16_t kDefaultSize = SIZE_DEFAULT;    // half-points in force at the start
inline constexpr int16_t kMaxSize = UINT16_MAX / SIZE_DIVISOR;  // 13107 x 5 = 65535

// ------------------------------------------------------------ byte helpers
inline void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
inline void add16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void add32(std::vector<uint8_t> &b, uint32_t v) {
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}
inline uint16_t get16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return get16(b, at) | (static_cast<uint32_t>(get16(b, at + 2)) << 16);
}

// Offset of fontType in a header of this version (versions 1 and up).
inline uint32_t fontTypeAt(uint8_t version) { return version >= HDR_MAX_VERSION ? kFontTypeAt + kV8Shift : kFontTypeAt; }

}  // namespace jwwriter::fmt

#endif
