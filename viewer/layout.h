// The viewer's layout engine: one paragraph of the document laid out for a
// terminal of a given width. Paragraphs are wrapped at word boundaries
// between their indents, aligned, and their tabs moved to the stops with
// their leaders. Nothing here knows the filter or the terminal.
#ifndef JW_VIEWER_LAYOUT_H
#define JW_VIEWER_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace jwview {

// Character attributes of a cell, as bits.
enum Attr : uint8_t {
    kBold = 1,
    kItalic = 2,
    kUnderline = 4,
    kStrike = 8,
    kSuper = 16,
    kSub = 32,
    kField = 64,   // the name of a field
    kMark = 128,   // a mark the viewer adds: a rule, a script mark, a tab leader
};

// One item of a paragraph's content.
struct Item {
    enum Kind : uint8_t { Char, Tab, LineBreak, PageBreak, NbSpace, NbHyphen, Field };
    Kind kind = Char;
    uint8_t attrs = 0;    // Attr bits in force
    char32_t ch = 0;      // Char: the character; Field: the special character code
};

struct TabStop {
    int32_t position = 0;   // twips from the left margin
    uint16_t align = 1;     // 1 left, 2 right, 3 centre, 4 decimal
    char32_t leader = 0;    // '.', '_' or 0
};

// A paragraph as the filter sends it: its format and its content.
struct Paragraph {
    int32_t left = 0, right = 0, first = 0;  // indents in twips; first is absolute
    uint16_t align = 1;                      // 1 left, 2 right, 3 centre, 4 justified
    int32_t before = 0, after = 0;           // space before and after, twips
    std::vector<TabStop> tabs;               // rising positions
    std::vector<Item> items;
    uint32_t page = 1;                       // the page it begins on
};

// One terminal column.
struct Cell {
    char32_t ch = U' ';
    uint8_t attrs = 0;
    int32_t item = -1;   // the paragraph item shown here; -1 for a blank or a mark
    bool operator==(const Cell &) const = default;
};

// One terminal line of a laid-out paragraph.
struct Line {
    std::vector<Cell> cells;     // from column 0; no trailing blanks
    uint32_t page = 1;           // the page it lies on
    uint32_t firstItem = 0;      // index of the paragraph's first item shown on it (search)
    bool rule = false;           // the rule of a page break
};

// The terminal and the page the document is laid out for.
struct Geometry {
    int columns = 80;             // terminal columns
    int32_t textWidth = 9360;     // twips between the margins (the page's text width)
    int32_t lineHeight = 240;     // twips of space worth one blank line
};

// The paragraph laid out as terminal lines: blank lines for its space before and
// after, its text wrapped and aligned, a rule with the new page's number at each
// page break. An empty paragraph gives one empty line.
std::vector<Line> layOut(const Paragraph &para, const Geometry &g);

// The text of a field as the viewer shows it ("[Date]", "[Time]", "[Page]").
const char *fieldName(char32_t code);

// The marks shown before a run where the terminal has no attribute for it.
inline constexpr char32_t kSuperMark = U'^';
inline constexpr char32_t kSubMark = U'_';

// The line's characters as UTF-8, without attributes (plain output, tests).
std::string lineText(const Line &line);

}  // namespace jwview

#endif
