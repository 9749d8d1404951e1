// What the viewer's screen shows: a window of laid-out lines over the
// document, moved by lines, screens, to the ends, to a share of the file and
// to search matches. The terminal code only draws what this gives and turns
// keys into these calls.
#ifndef JW_VIEWER_VIEW_H
#define JW_VIEWER_VIEW_H

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document.h"
#include "layout.h"

namespace jwview {

// A line of the document: paragraph and line within its layout.
struct Pos {
    size_t para = 0;
    size_t line = 0;
    bool operator==(const Pos &) const = default;
};

// One row of the screen.
struct Row {
    Line line;
    size_t para = 0;
    std::vector<std::pair<int32_t, int32_t>> matches;  // item ranges [from, to) of the search matches
};

// Asked during long reads with how far the reading has come (0 to 1); false stops it.
using Progress = std::function<bool(double)>;

class View {
public:
    View(Document &doc, int columns, int rows);

    // A new terminal size: the layout is redone from the paragraph at the top.
    void resize(int columns, int rows);
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    void down(size_t n);
    void up(size_t n);
    void top();
    // To the end of the document; reading stopped by progress leaves the view at the
    // furthest point read. False when it was stopped.
    bool end(const Progress &progress = {});
    // To the paragraph at percent of the file.
    bool percent(double p, const Progress &progress = {});

    enum class Found { Yes, No, Stopped };
    // Searches for text (without regard to case) from the top line: forward finds a
    // match after the top line's start (again: after the top line), backward one
    // before it. The view moves to the match's line.
    Found search(const std::u32string &text, bool forward, bool again, const Progress &progress = {});
    const std::u32string &pattern() const { return pattern_; }
    void clearPattern() { pattern_.clear(); }

    // The rows to show, at most rows() of them.
    std::vector<Row> screen();
    Pos topPos() const { return top_; }
    uint32_t page();              // the page of the top line
    double fraction();            // how far the screen's last line stands in the document, 0 to 1
    bool atEnd();                 // the document's last line is on the screen

    // The lines of paragraph i at this width; null past the end.
    const std::vector<Line> *lines(size_t para);

private:
    // p moved forward by up to n lines; moved tells how many it went.
    Pos forward(Pos p, size_t n, size_t *moved);
    Pos backward(Pos p, size_t n, size_t *moved);
    void keepScreenFull();

    Document &doc_;
    int columns_, rows_;
    Pos top_;
    std::u32string pattern_;   // the last search, folded to lower case
    std::unordered_map<size_t, std::vector<Line>> layouts_;  // at columns_
};

// text folded for a search without regard to case.
std::u32string foldCase(const std::u32string &text);
// The paragraph's text as searched, and for each of its characters the item it comes from.
std::u32string searchText(const Paragraph &p, std::vector<int32_t> *itemOf);
// Item ranges of the matches of pattern (folded) in the paragraph.
std::vector<std::pair<int32_t, int32_t>> findMatches(const Paragraph &p, const std::u32string &pattern);

}  // namespace jwview

#endif
