// Named offsets, sizes and limits of the document format, and the little
// byte helpers the writer's files share. Internal to the writer.
#ifndef JW_WRITER_FORMAT_H
#define JW_WRITER_FORMAT_H

#include <cstdint>
#include <string>
#include <vector>

namespace jwwriter::fmt {

// ------------------------------------------------------------ file header
inline constexpr uint32_t kVersionAt = 8;        // format version byte
inline constexpr uint32_t kZeroBytesAt = 9;      // three bytes that must be 0
inline constexpr uint32_t kDocInfoTypeAt = 18;   // 32-bit type of the document-information block
inline constexpr uint8_t kMaxVersion = 8;
inline constexpr uint32_t kVersion0BlockArea = 173;  // version 0: fixed start of the block area
inline constexpr uint32_t kFontTypeAt = 294;     // versions 1 to 7; version 8 adds kV8Shift
inline constexpr uint32_t kV8Shift = 4;
// Relative to fontType's offset:
inline constexpr uint32_t kFontCountRel = 4;     // 16-bit number of font entries
inline constexpr uint32_t kDefaultFontRel = 8;   // 8-bit starting font id
inline constexpr uint32_t kExtFlagRel = 9;       // 16-bit: extension area follows when not 0
inline constexpr uint32_t kFixedHeaderRel = 11;  // bytes from fontType to the end of extFlag
inline constexpr uint32_t kExtV1Size = 64;       // version 1: extension area, no magic search
inline constexpr uint32_t kExtV2Size = 38;       // versions 2 to 6: bytes before extLength
inline constexpr uint32_t kExtV7Size = 52;       // versions 7 and 8: bytes before extLength
inline constexpr int32_t kExtLengthBias = 24;    // bytes after extLength = extLength + 24
inline constexpr int32_t kExtLengthMin = -kExtLengthBias;

// ----------------------------------------------------------- block header
inline constexpr uint32_t kBlockMagic = 0x0DF0FE5Au;  // stored as 5A FE F0 0D
inline constexpr uint8_t kMagicBytes[4] = {0x5A, 0xFE, 0xF0, 0x0D};
inline constexpr uint32_t kBlockHeaderSize = 20;
inline constexpr uint16_t kHasData = 0x8000;          // flags bit 15

// ---------------------------------------------------- document information
inline constexpr uint32_t kDocInfoSize = 62;
inline constexpr uint32_t kPageWidthAt = 0;
inline constexpr uint32_t kDefaultTabAt = 4;
inline constexpr uint32_t kLeftMarginAt = 8;
inline constexpr uint32_t kRightMarginAt = 12;
inline constexpr uint32_t kFormatTypeAt = 54;
inline constexpr uint32_t kContentTypeAt = 58;

// ------------------------------------------------------------- font table
inline constexpr uint32_t kFontEntrySize = 40;
inline constexpr uint32_t kFontFamilyAt = 4;
inline constexpr uint32_t kFontNameAt = 9;
inline constexpr uint32_t kFontNameSize = 31;   // stored bytes; the host sees at most 30

// --------------------------------------------------------- paragraph format
inline constexpr uint32_t kParaV7Lead = 2;       // versions 7 and 8: extra leading word
inline constexpr uint32_t kParaFixedSize = 12;   // alignCode .. tabCount
inline constexpr uint32_t kMaxTabs = 32;
inline constexpr int32_t kLineSpacingUnit = 120; // stored lineSpacing = twips / 120
inline constexpr int32_t kSpacingUnit = 60;      // stored spaceBefore/After = twips / 60
inline constexpr int32_t kTabUnit = 8;           // tab position = 8 x the 12-bit field
inline constexpr int32_t kMaxTabPosition = 4095 * kTabUnit;
inline constexpr uint16_t kFirstStyle = 2;       // block 1 is the chain's head

// ---------------------------------------------------------- content chain
inline constexpr uint32_t kIndexHeadSize = 10;   // word, textIndexPos, textBlockCount, tokenIndexPos, tokenBlockCount
inline constexpr uint32_t kIndexEntrySize = 10;
inline constexpr uint32_t kTokenCountRel = 4;    // token index entry: tokenCount
inline constexpr int32_t kMaxIndexPos = 32767;   // index positions are signed 16-bit
inline constexpr int32_t kMaxBlockCount = 32767; // block counts are signed 16-bit
inline constexpr uint32_t kTokenSize = 4;

// ------------------------------------------------------------------ tokens
inline constexpr uint8_t kTokFiller = 0;         // byte kFillerMark: the count is in the value
inline constexpr uint8_t kFillerMark = 0xAA;
inline constexpr uint8_t kTokSkip = 5;           // covers its byte's count, does nothing
inline constexpr uint8_t kTokStart = 21;         // second token of every stream
inline constexpr uint8_t kTokPageBreak = 16;
inline constexpr uint8_t kTokNbHyphen = 22;
inline constexpr uint8_t kTokLineBreak = 23;
inline constexpr uint8_t kTokNbSpace = 26;
inline constexpr uint8_t kTokBold = 34;
inline constexpr uint8_t kTokItalic = 35;
inline constexpr uint8_t kTokUnderline = 36;
inline constexpr uint8_t kTokFont = 37;
inline constexpr uint8_t kTokSize = 38;
inline constexpr uint8_t kTokStrike = 39;
inline constexpr uint8_t kTokScript = 41;
inline constexpr uint8_t kTokTab = 42;
inline constexpr uint8_t kTokField = 48;
inline constexpr uint8_t kTokStyle = 0x40;
inline constexpr uint16_t kFieldDate = 2, kFieldPageNumber = 4, kFieldTime = 7;
inline constexpr uint8_t kFieldChar = 5;         // the text character a field token gives meaning to
inline constexpr uint8_t kParaEnd = 13;          // ends every paragraph but the last
inline constexpr uint16_t kSizeScale = 5;        // size token value = half-points x 5
inline constexpr int16_t kDefaultSize = 24;      // half-points in force at the start
inline constexpr int16_t kMaxSize = 13107;       // 13107 x 5 = 65535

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
inline uint32_t fontTypeAt(uint8_t version) { return version >= 8 ? kFontTypeAt + kV8Shift : kFontTypeAt; }

}  // namespace jwwriter::fmt

#endif
