// The table of output formats and the classing of fonts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fonts.h"
#include "formats.h"
#include "symbolfont.h"

using namespace jwhost;

// One set collects names and aliases of all rows together, so an alias that repeats another row's
// name fails just as a doubled name does. Comparing addresses requires findFormat to return the
// row inside the table that formats() yields, not an equal copy.
TEST(FormatTable, EveryNameAndAliasFindsItsOwnRowOnce) {
    std::set<std::string> seen;
    for (const FormatInfo &f : formats()) {
        EXPECT_EQ(findFormat(f.name), &f);
        EXPECT_TRUE(seen.insert(f.name).second) << f.name << " is named twice";
        for (const char *alias : f.aliases) {
            // A row may leave alias slots null; they must be skipped before the lookup and the
            // insert, which need a real string.
            if (!alias) continue;
            EXPECT_EQ(findFormat(alias), &f) << alias;
            EXPECT_TRUE(seen.insert(alias).second) << alias << " is named twice";
        }
        EXPECT_EQ(f.extension[0], '.') << f.name;
        EXPECT_NE(f.make, nullptr) << f.name;
    }
    // Begins with the valid name "pdf", so a lookup that accepted a mere prefix would fail here.
    EXPECT_EQ(findFormat("pdf-nonsense"), nullptr);
    EXPECT_EQ(findFormat(""), nullptr);
    EXPECT_EQ(findFormat("HTML"), nullptr) << "names are matched exactly";
}

TEST(FormatTable, HelpAndMessagesListEveryFormat) {
    std::string help = formatHelp(), names = formatNames();
    for (const FormatInfo &f : formats()) {
        EXPECT_NE(help.find(f.name), std::string::npos) << f.name;
        EXPECT_NE(help.find(f.description), std::string::npos) << f.name;
        EXPECT_NE(names.find(f.name), std::string::npos) << f.name;
    }
    // Every description starts in the same column, however long a row's names.
    std::size_t column = std::string::npos;
    for (const FormatInfo &f : formats()) {
        std::size_t at = help.find(f.description);
        // Distance from the start of the line: with the last newline at 99 and the description at
        // 130, the column is 30. On the first line rfind gives npos, and npos + 1 wraps to 0, so
        // the offset itself is the column.
        std::size_t col = at - (help.rfind('\n', at) + 1);
        // The first row sets the column that the later rows must match.
        if (column == std::string::npos) column = col;
        EXPECT_EQ(col, column) << f.name;
    }
}

TEST(FontFaces, ClassFromTheNameThenTheFamilyCode) {
    const struct {
        uint16_t family;
        const char *name;
        FontClass cls;
    } cases[] = {
        {0x1000, "Courier", FontClass::Mono},          {0x1000, "COURIER 10 PITCH", FontClass::Mono},
        {0x1000, "Times Roman", FontClass::Serif},     {0x1000, "Tms Rmn", FontClass::Serif},
        {0x1000, "Helvetica", FontClass::Sans},        {0x1000, "Helv", FontClass::Sans},
        {0x1000, "Line Draw", FontClass::LineDraw},    {0x1000, "Box Graphics", FontClass::LineDraw},
        {0x1000, "Letter Gothic", FontClass::Mono},    {0x1000, "Gothic", FontClass::Sans},
        {0x1000, "Symbol", FontClass::Symbol},         {0x1000, "Script", FontClass::Decorative},
        // The name decides over the stored code; an unknown name takes the code.
        {0x1003, "Courier", FontClass::Mono},          {0x1001, "Zed", FontClass::Mono},
        {0x1002, "Zed", FontClass::Serif},             {0x1003, "Zed", FontClass::Sans},
        {0x1004, "Zed", FontClass::LineDraw},          {0x10FF, "\xFF\xFF", FontClass::Serif},
        {0x1000, "", FontClass::Serif},
    };
    // "Zed" matches no known name, so its rows show the code at work: 0x1001 to 0x1004 give Mono,
    // Serif, Sans and LineDraw, while 0x10FF falls back to Serif.
    for (const auto &c : cases) EXPECT_EQ(fontFace(c.family, c.name).cls, c.cls) << c.name << " " << c.family;
}

// The symbol font's bytes as the characters it shows, across the table's edges; other
// symbol-class fonts (dingbats) keep the code page's characters.
TEST(SymbolFont, MapsItsBytesToTheCharactersItShows) {
    // A result of 0 means no character: the bytes around 0x20-0x7E and 0xA0-0xFE, and the gap at
    // 0xF0. Letters need a table, not an offset: 0x41 gives 0x0391, but 0x5A gives 0x0396 rather
    // than 0x03AA.
    const struct { uint8_t byte; uint32_t cp; } cases[] = {
        {0x20, 0x20}, {0x22, 0x2200}, {0x41, 0x0391}, {0x57, 0x03A9}, {0x5A, 0x0396}, {0x61, 0x03B1},
        {0x7A, 0x03B6}, {0x7E, 0x223C}, {0xA0, 0x20AC}, {0xA3, 0x2264}, {0xE5, 0x2211}, {0xFE, 0x23AD},
        {0x1F, 0}, {0x7F, 0}, {0x80, 0}, {0x9F, 0}, {0xF0, 0}, {0xFF, 0},
    };
    // The int makes a failure print the byte's number instead of a raw character.
    for (const auto &c : cases) EXPECT_EQ(symbolCodePoint(c.byte), c.cp) << int{c.byte};
    EXPECT_TRUE(isSymbolFont(0x1000, "Symbol"));
    // Unlike format names, font names match in any case and with a suffix.
    EXPECT_TRUE(isSymbolFont(0x1000, "SYMBOL PS"));
    EXPECT_FALSE(isSymbolFont(0x1000, "Dingbats"));
    EXPECT_FALSE(isSymbolFont(0x1000, "Times Roman"));
}

TEST(FontFaces, EachClassHasItsWordsInEveryFormat) {
    for (const char *name : {"Courier", "Times", "Helvetica", "Line Draw", "Symbol", "Script"}) {
        const FontFace &f = fontFace(0x1000, name);
        // Both a null pointer and an empty string fail.
        for (const char *word : {f.standIn, f.css, f.rtf, f.odf, f.docx}) EXPECT_TRUE(word && *word) << name;
        // RTF's \fprq values: 1 is fixed pitch, 2 is variable.
        EXPECT_EQ(f.rtfPitch, f.fixedPitch ? 1 : 2) << name;
    }
}
