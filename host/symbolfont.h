// The characters a symbol font shows: its bytes are not the code page's but the
// symbol font's own (Greek letters for Latin ones, mathematical signs, arrows),
// and text in it is mapped to the Unicode characters they show, in every format.
#ifndef JW_HOST_SYMBOLFONT_H
#define JW_HOST_SYMBOLFONT_H

#include <cstdint>
#include <string_view>

namespace jwhost {

// Whether a font of the font table is the symbol font: classed as a symbol font
// (fonts.h) and named like "Symbol" (dingbat and other symbol fonts have
// encodings of their own and keep the code page's characters).
bool isSymbolFont(uint16_t family, std::string_view name);

// The code point the symbol font's byte shows, or 0 where it has no character
// (controls and the bytes it leaves empty), which keep the code page's.
uint32_t symbolCodePoint(uint8_t byte);

}  // namespace jwhost

#endif
