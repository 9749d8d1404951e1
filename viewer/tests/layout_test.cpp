// The viewer's layout engine: wrapping, indents, alignment, tab stops with
// their leaders, page rules, spacing and marks, as a table of paragraphs and
// the lines they give on a terminal of 20 columns (100 twips a column).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout.h"

namespace {

using jwview::Item;
using jwview::Paragraph;
using jwview::TabStop;

// Items of text: '\t' a tab, '\n' a line break, '\f' a page break, '~' a non-breaking
// space, '=' a non-breaking hyphen, '@' the date field; everything else a character.
std::vector<Item> items(const std::string &text, uint8_t attrs = 0) {
    std::vector<Item> out;
    for (char c : text) {
        switch (c) {
        case '\t': out.push_back({Item::Tab, attrs, 0}); break;
        case '\n': out.push_back({Item::LineBreak, attrs, 0}); break;
        case '\f': out.push_back({Item::PageBreak, attrs, 0}); break;
        case '~': out.push_back({Item::NbSpace, attrs, U' '}); break;
        case '=': out.push_back({Item::NbHyphen, attrs, U'-'}); break;
        // A field keeps its number in ch, where the other kinds keep a character; the case
        // fields_show_their_names has 8 come out as [Date].
        case '@': out.push_back({Item::Field, attrs, 8}); break;
        // Each byte becomes one item, so the table's texts must stay ASCII: a character of several
        // UTF-8 bytes would turn into several items.
        default: out.push_back({Item::Char, attrs, static_cast<char32_t>(c)}); break;
        }
    }
    return out;
}

Paragraph para(const std::string &text) {
    Paragraph p;
    p.items = items(text);
    return p;
}
// The alignment codes as the table uses them: 2 right, 3 centred, 4 justified.
Paragraph aligned(uint16_t align, const std::string &text) {
    Paragraph p = para(text);
    p.align = align;
    return p;
}
// Indents are in twips, and first counts from the margin, not from left: left 400 with first 0
// starts the first line in column 0 and the next ones in column 4.
Paragraph indented(int32_t left, int32_t right, int32_t first, const std::string &text) {
    Paragraph p = para(text);
    p.left = left;
    p.right = right;
    p.first = first;
    return p;
}
// A stop is its position in twips, its kind (1 left, 2 right, 3 centre, 4 decimal) and its leader
// character, 0 for blanks.
Paragraph tabbed(std::vector<TabStop> tabs, const std::string &text) {
    Paragraph p = para(text);
    p.tabs = std::move(tabs);
    return p;
}
Paragraph hanging(int32_t left, int32_t first, std::vector<TabStop> tabs, const std::string &text) {
    Paragraph p = indented(left, 0, first, text);
    p.tabs = std::move(tabs);
    return p;
}
// Both are in twips; the table takes 240 as one blank line, 480 as two and 120, half a line, as a
// full one.
Paragraph spaced(int32_t before, int32_t after, const std::string &text) {
    Paragraph p = para(text);
    p.before = before;
    p.after = after;
    return p;
}
Paragraph runs(std::vector<std::pair<std::string, uint8_t>> parts) {
    Paragraph p;
    for (auto &[text, attrs] : parts)
        for (const Item &it : items(text, attrs)) p.items.push_back(it);
    return p;
}

// Fills the 20 columns exactly: six dashes, the eight characters of " page 4 " and six more
// dashes.
const std::string kRule4 = "\u2500\u2500\u2500\u2500\u2500\u2500 page 4 \u2500\u2500\u2500\u2500\u2500\u2500";

struct Case {
    const char *name;
    Paragraph para;
    std::vector<std::string> lines;
};
// googletest finds this overload by argument-dependent lookup and prints a case by its name
// instead of dumping the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The page is the one the paragraph begins on; a page break leads to the next, so the cases on
// page 3 expect a rule naming page 4.
Paragraph onPage(uint32_t page, Paragraph p) {
    p.page = page;
    return p;
}

// Worked at 100 twips a column: the justified "one two three four" has 18 characters, and the 2
// spare columns widen its first two gaps. The decimal stop at 1000 puts "12" in columns 8 and 9
// and the point in column 10, counted from 0. Indents of 1900 on both sides would leave no room,
// so the text starts at column 12 to keep 8 of the 20.
const Case kCases[] = {
    {"wraps_at_word_boundaries", para("the quick brown fox jumps over the lazy dog"),
     {"the quick brown fox", "jumps over the lazy", "dog"}},
    {"cuts_a_word_longer_than_the_line", para("a abcdefghijklmnopqrstuvwxyz b"),
     {"a", "abcdefghijklmnopqrst", "uvwxyz b"}},
    {"keeps_leading_spaces_drops_them_after_a_wrap", para("   go aaaa bbbb cccc  eeee"),
     {"   go aaaa bbbb cccc", "eeee"}},
    {"left_and_right_indents", indented(200, 300, 200, "the quick brown fox jumps"), {"  the quick brown", "  fox jumps"}},
    {"first_line_indent", indented(0, 0, 300, "one two three four five"), {"   one two three", "four five"}},
    {"hanging_first_line", indented(400, 0, 0, "one two three four five six seven"),
     {"one two three four", "    five six seven"}},
    {"hanging_first_line_tabs_to_the_left_indent", indented(400, 0, 0, "1.\tItem text here that wraps"),
     {"1.  Item text here", "    that wraps"}},
    // The left indent is a stop of the hanging first line, but a stop before it comes
    // first, and a right stop at the indent stays a right stop (a numbered list).
    {"hanging_first_line_tabs_to_a_stop_before_the_indent", hanging(400, 0, {{300, 1, 0}}, "1.\tItem"), {"1. Item"}},
    {"hanging_right_stop_at_the_indent_stays_right", hanging(400, 100, {{400, 2, 0}, {600, 1, 0}}, "\t9.\tNinth"),
     {"  9.  Ninth"}},
    {"hanging_right_stop_at_the_indent_with_a_wider_number", hanging(400, 100, {{400, 2, 0}, {600, 1, 0}}, "\t10.\tTenth"),
     {" 10.  Tenth"}},
    {"indents_wider_than_the_page_keep_eight_columns", indented(1900, 1900, 1900, "abc def"), {"            abc def"}},
    {"right_aligned", aligned(2, "one two three four five six"), {"  one two three four", "            five six"}},
    {"centred", aligned(3, "one two three four five six"), {" one two three four", "      five six"}},
    {"justified_spreads_wrapped_lines_not_the_last", aligned(4, "one two three four five six"),
     {"one  two  three four", "five six"}},
    {"justified_stretches_no_leading_spaces", aligned(4, "  ab cd ef gh ij kl mn op"), {"  ab  cd ef gh ij kl", "mn op"}},
    {"justified_leaves_the_line_before_a_break", aligned(4, "one two\nthree four five six seven eight"),
     {"one two", "three  four five six", "seven eight"}},
    {"left_tab_with_dot_leader", tabbed({{1000, 1, U'.'}}, "ab\tcd"), {"ab........cd"}},
    {"right_tab", tabbed({{1000, 2, 0}}, "ab\tcd"), {"ab      cd"}},
    {"centre_tab_with_underscore_leader", tabbed({{1000, 3, U'_'}}, "ab\tcdef"), {"ab______cdef"}},
    {"decimal_tab_lines_up_the_point", tabbed({{1000, 4, 0}}, "ab\t12.50"), {"ab      12.50"}},
    {"decimal_tab_without_a_point_ends_at_the_stop", tabbed({{1000, 4, 0}}, "ab\t125"), {"ab     125"}},
    {"left_then_right_tab_with_leader", tabbed({{500, 1, 0}, {1500, 2, U'.'}}, "a\tb\tc"), {"a    b........c"}},
    {"tab_text_too_long_for_its_stop_flows_on", tabbed({{1000, 2, 0}}, "ab\tcdefghijklmnopqrstu"),
     {"ab", "cdefghijklmnopqrstu"}},
    {"tab_with_no_stop_left_is_a_space", para("ab\tcd"), {"ab cd"}},
    {"line_break_starts_at_the_left_indent", indented(200, 0, 0, "first\nsecond"), {"first", "  second"}},
    {"page_break_is_a_rule_with_the_new_page", onPage(3, para("end\fnext")), {"end", kRule4, "next"}},
    {"page_break_at_the_end_adds_no_empty_line", onPage(3, para("end\f")), {"end", kRule4}},
    {"space_before_and_after_as_blank_lines", spaced(240, 480, "text"), {"", "text", "", ""}},
    {"half_a_line_of_space_is_a_blank_line", spaced(0, 120, "text"), {"text", ""}},
    {"empty_paragraph_is_one_empty_line", para(""), {""}},
    {"non_breaking_space_and_hyphen_hold_words_together", para("one two three four~five x=y"),
     {"one two three", "four five x-y"}},
    {"fields_show_their_names", para("Date: @"), {"Date: [Date]"}},
    {"script_runs_get_a_mark",
     runs({{"H", 0}, {"2", jwview::kSub}, {"O and 1", 0}, {"st", jwview::kSuper}}), {"H_2O and 1^st"}},
};

class Layout : public ::testing::TestWithParam<Case> {};

// The table's positions and expected strings hold for this geometry alone; comparing whole vectors
// also catches a line too many or too few.
TEST_P(Layout, Lines) {
    jwview::Geometry g;
    g.columns = 20;
    g.textWidth = 2000;
    std::vector<std::string> got;
    for (const jwview::Line &l : jwview::layOut(GetParam().para, g)) got.push_back(jwview::lineText(l));
    EXPECT_EQ(got, GetParam().lines);
}

// The case name becomes part of the test name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paragraphs, Layout, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// At every width from 1 column up, no line is wider than the terminal and every
// character of the paragraph is shown exactly once.
TEST(LayoutWidths, NoLineWiderThanTheTerminalNothingLost) {
    for (const Case &c : kCases) {
        // Spaces are left out because wrapping drops some and alignment adds others; tabs, fields
        // and non-breaking items are of other kinds and not counted.
        size_t shown = 0;
        for (const Item &it : c.para.items)
            if (it.kind == Item::Char && it.ch != U' ') ++shown;
        for (int columns = 1; columns <= 40; ++columns) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(columns) + " columns");
            jwview::Geometry g;
            g.columns = columns;
            // The width in twips stays the same, so a column stands for 2000 twips at width 1 and
            // for 50 at width 40.
            g.textWidth = 2000;
            size_t seen = 0;
            for (const jwview::Line &l : jwview::layOut(c.para, g)) {
                EXPECT_LE(l.cells.size(), static_cast<size_t>(columns));
                // A negative item marks a cell that comes from no item of the paragraph; the sign
                // must be tested before the value is used as an index.
                for (const jwview::Cell &cell : l.cells)
                    if (cell.item >= 0 && c.para.items[static_cast<size_t>(cell.item)].kind == Item::Char && cell.ch != U' ')
                        ++seen;
            }
            EXPECT_EQ(seen, shown);
        }
    }
}

// Each line knows the first item it shows and its page, which the search and the
// status line use.
TEST(LayoutLines, FirstItemAndPage) {
    jwview::Geometry g;
    g.columns = 20;
    g.textWidth = 2000;
    // The first line takes 19 characters, since " jumps" would make it 25. Items count from 0 with
    // spaces and the break included, so the break is item 25.
    Paragraph p = onPage(2, para("the quick brown fox jumps\fover"));
    std::vector<jwview::Line> lines = jwview::layOut(p, g);
    // ASSERT ends the test on a wrong count, as the indexing below could run past the vector.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].firstItem, 0u);
    EXPECT_EQ(lines[1].firstItem, 20u);  // "jumps"
    EXPECT_TRUE(lines[2].rule);
    EXPECT_EQ(lines[3].firstItem, 26u);  // "over", after the page break
    EXPECT_EQ(lines[1].page, 2u);
    EXPECT_EQ(lines[3].page, 3u);
}

}  // namespace
