// What a document's font looks like today: each font of the font table is
// classed as serif, sans-serif, monospace, line-drawing, symbol or decorative,
// and given a modern stand-in that looks alike and the family words HTML, RTF,
// ODF and WordprocessingML use for that class. docs/fonts.md gives the rule.
#ifndef JW_HOST_FONTS_H
#define JW_HOST_FONTS_H

#include <cstdint>
#include <string_view>

namespace jwhost {

enum class FontClass : uint8_t { Serif, Sans, Mono, LineDraw, Symbol, Decorative };

struct FontFace {
    FontClass cls;
    const char *standIn;     // an installed modern font that looks alike ("Liberation Serif")
    const char *css;         // CSS generic family ("serif", "sans-serif", "monospace", ...)
    const char *rtf;         // RTF family control word without the backslash ("froman", ...)
    int rtfPitch;            // RTF \fprq: 1 fixed, 2 variable
    const char *odf;         // ODF style:font-family-generic ("roman", "swiss", "modern", ...)
    const char *docx;        // WordprocessingML w:family ("roman", "swiss", "modern", ...)
    bool fixedPitch;         // every character is as wide as the next
};

// The face of a font entry: family as the filter sends it (0x1000 | the stored
// family code), name as stored in the code page (ASCII letters compared without case).
const FontFace &fontFace(uint16_t family, std::string_view name);

}  // namespace jwhost

#endif
