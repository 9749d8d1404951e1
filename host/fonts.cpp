// Classing a document's fonts and choosing their modern stand-ins.
#include "fonts.h"

#include <string>

namespace jwhost {

namespace {

// One row per class, in FontClass order.
const FontFace kFaces[] = {
    {FontClass::Serif, "Liberation Serif", "serif", "froman", 2, "roman", "roman", false},
    {FontClass::Sans, "Liberation Sans", "sans-serif", "fswiss", 2, "swiss", "swiss", false},
    {FontClass::Mono, "Liberation Mono", "monospace", "fmodern", 1, "modern", "modern", true},
    // DejaVu Sans Mono has the whole box-drawing and block range of the DOS code pages.
    {FontClass::LineDraw, "DejaVu Sans Mono", "monospace", "fmodern", 1, "modern", "modern", true},
    {FontClass::Symbol, "OpenSymbol", "serif", "ftech", 2, "system", "auto", false},
    {FontClass::Decorative, "DejaVu Serif", "cursive", "fdecor", 2, "decorative", "decorative", false},
};

// Words in a font's name that tell its class, checked in this order: the first
// word found in the lower-cased name decides.
const struct {
    const char *word;
    FontClass cls;
} kNameWords[] = {
    {"line draw", FontClass::LineDraw}, {"linedraw", FontClass::LineDraw}, {"box", FontClass::LineDraw},
    {"graphic", FontClass::LineDraw},   {"symbol", FontClass::Symbol},     {"math", FontClass::Symbol},
    {"dingbat", FontClass::Symbol},     {"courier", FontClass::Mono},      {"mono", FontClass::Mono},
    {"letter gothic", FontClass::Mono}, {"prestige", FontClass::Mono},     {"elite", FontClass::Mono},
    {"pica", FontClass::Mono},          {"line printer", FontClass::Mono}, {"typewriter", FontClass::Mono},
    {"fixed", FontClass::Mono},         {"script", FontClass::Decorative}, {"cursive", FontClass::Decorative},
    {"chancery", FontClass::Decorative}, {"old english", FontClass::Decorative},
    {"sans", FontClass::Sans},          {"helv", FontClass::Sans},         {"swiss", FontClass::Sans},
    {"arial", FontClass::Sans},         {"univers", FontClass::Sans},      {"futura", FontClass::Sans},
    {"optima", FontClass::Sans},        {"avant", FontClass::Sans},        {"gothic", FontClass::Sans},
    {"times", FontClass::Serif},        {"tms", FontClass::Serif},         {"roman", FontClass::Serif},
    {"dutch", FontClass::Serif},        {"serif", FontClass::Serif},       {"century", FontClass::Serif},
    {"garamond", FontClass::Serif},     {"palatino", FontClass::Serif},    {"bookman", FontClass::Serif},
};

// Stored family codes: 1 fixed pitch, 2 serif, 3 sans-serif, 4 line drawing.
bool classOfCode(uint8_t code, FontClass &cls) {
    switch (code) {
    case 1: cls = FontClass::Mono; return true;
    case 2: cls = FontClass::Serif; return true;
    case 3: cls = FontClass::Sans; return true;
    case 4: cls = FontClass::LineDraw; return true;
    default: return false;
    }
}

}  // namespace

const FontFace &fontFace(uint16_t family, std::string_view name) {
    std::string lower;
    lower.reserve(name.size());
    for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const auto &w : kNameWords)
        if (lower.find(w.word) != std::string::npos) return kFaces[static_cast<size_t>(w.cls)];
    FontClass cls = FontClass::Serif;
    classOfCode(static_cast<uint8_t>(family & 0xFF), cls);
    return kFaces[static_cast<size_t>(cls)];
}

}  // namespace jwhost
