// Helpers the formats share.
#include "sinks/sinks.h"

#include "tabs.h"

namespace jwhost {

PageLayout pageLayout(bool haveMargins, int16_t leftMargin, int16_t rightEdge) {
    constexpr int64_t kLetterWidth = 12240, kLetterHeight = 15840, kLegalHeight = 20160, kInch = 1440;
    if (!haveMargins || rightEdge <= leftMargin) return {kLetterWidth, kLetterHeight, kInch, kInch, kInch, kInch};
    int64_t left = leftMargin < 0 ? 0 : leftMargin;
    int64_t width = rightEdge > kLetterWidth - 0 ? int64_t{rightEdge} + kInch : kLetterWidth;
    // A page wider than US Letter is a sheet on its side: Letter or Legal (8.5 in high)
    // up to 14 in wide, Ledger (11 in high) beyond.
    int64_t height = width <= kLetterWidth ? kLetterHeight : width <= kLegalHeight ? kLetterWidth : kLetterHeight;
    return {width, height, kInch, width - rightEdge, kInch, left};
}

std::vector<TabStop> layoutStops(const ParaState &p) {
    std::vector<TabStop> stops = p.tabs;
    if (indentIsStop(p.first, p.left, stops)) {
        TabStop indent;
        indent.position = p.left;
        auto at = stops.begin();
        while (at != stops.end() && at->position < p.left) ++at;
        stops.insert(at, indent);
    }
    return stops;
}

void putPoints(Out &out, int64_t twips) {
    if (twips < 0) {
        out.put('-');
        twips = -twips;
    }
    out.putInt(twips / 20);
    // 25 twips make 1 and a remainder of 5, so 25 hundredths: 1.25pt.
    int64_t frac = (twips % 20) * 5;  // hundredths of a point
    if (frac) {
        out.put('.');
        out.put(static_cast<char>('0' + frac / 10));
        if (frac % 10) out.put(static_cast<char>('0' + frac % 10));
    }
    out.put("pt");
}

namespace office {

uint32_t xmlCodePoint(uint32_t cp) {
    if (cp < 0x20) return 0x2400 + cp;
    if (cp == 0x7F) return 0x2421;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) return 0xFFFD;
    return cp;
}

std::string xmlText(const CodeChar &c) {
    std::string s;
    for (uint8_t i = 0; i < c.cpCount; ++i) CodePage::appendUtf8(xmlCodePoint(c.cp[i]), s);
    return s;
}

}  // namespace office

}  // namespace jwhost
