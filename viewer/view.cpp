// The window over the document and its moves.
#include "view.h"

#include <algorithm>
#include <cwctype>

namespace jwview {

namespace {

constexpr size_t kLayoutsHeld = 512;   // paragraph layouts kept before the cache is emptied
constexpr size_t kCheckEvery = 64;     // paragraphs between two calls of a Progress on held paragraphs
// With 256, paragraph 1000 when not held has 745 to 999 read before it, so the next steps back
// find their paragraphs already read.
constexpr size_t kBackRun = 256;       // paragraphs a backward search reads forward from one restore

}  // namespace

// Folds one character to one character, so the length stays the same and the item map built by
// searchText still fits. towlower follows the C library's current locale.
std::u32string foldCase(const std::u32string &text) {
    std::u32string s = text;
    for (char32_t &c : s) c = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// Non-breaking spaces and hyphens become plain ones, so a pattern typed with plain ones matches
// them. A field gives several characters that all point to its one item.
std::u32string searchText(const Paragraph &p, std::vector<int32_t> *itemOf) {
    std::u32string s;
    itemOf->clear();
    for (size_t i = 0; i < p.items.size(); ++i) {
        const Item &it = p.items[i];
        auto add = [&](char32_t c) {
            s.push_back(c);
            itemOf->push_back(static_cast<int32_t>(i));
        };
        switch (it.kind) {
        case Item::Char: add(it.ch); break;
        case Item::NbSpace: add(U' '); break;
        case Item::NbHyphen: add(U'-'); break;
        case Item::Tab: add(U'\t'); break;
        case Item::LineBreak:
        case Item::PageBreak: add(U'\n'); break;
        case Item::Field:
            for (const char *c = fieldName(it.ch); *c; ++c) add(static_cast<char32_t>(*c));
            break;
        }
    }
    return foldCase(s);
}

std::vector<std::pair<int32_t, int32_t>> findMatches(const Paragraph &p, const std::u32string &pattern) {
    std::vector<std::pair<int32_t, int32_t>> out;
    if (pattern.empty()) return out;
    std::vector<int32_t> itemOf;
    std::u32string s = searchText(p, &itemOf);
    // Moving on by one character also finds overlapping matches: "aa" in "aaa" gives the items [0,
    // 2) and [1, 3). The pattern cannot be empty here, or size() - 1 would wrap.
    for (size_t at = s.find(pattern); at != std::u32string::npos; at = s.find(pattern, at + 1))
        out.emplace_back(itemOf[at], itemOf[at + pattern.size() - 1] + 1);
    return out;
}

View::View(Document &doc, int columns, int rows) : doc_(doc), columns_(columns), rows_(rows) {}

void View::resize(int columns, int rows) {
    // Layouts depend on the width but not on the height, so a change of rows alone keeps them.
    if (columns != columns_) layouts_.clear();
    columns_ = columns;
    rows_ = rows;
    top_.line = 0;  // the paragraph at the top stays at the top
    keepScreenFull();
}

// The pointer holds until a later call empties the cache, so it must be fetched again after asking
// for other paragraphs.
const std::vector<Line> *View::lines(size_t para) {
    auto it = layouts_.find(para);
    if (it != layouts_.end()) return &it->second;
    const Paragraph *p = doc_.paragraph(para);
    if (!p) return nullptr;
    if (layouts_.size() >= kLayoutsHeld) layouts_.clear();
    Geometry g;
    g.columns = columns_;
    g.textWidth = doc_.textWidth();
    return &layouts_.emplace(para, layOut(*p, g)).first->second;
}

// Running out of lines is no error: p stays on the last line reached and moved comes out below n,
// which down, keepScreenFull and atEnd use to notice the end.
Pos View::forward(Pos p, size_t n, size_t *moved) {
    *moved = 0;
    while (*moved < n) {
        const std::vector<Line> *l = lines(p.para);
        if (!l) break;
        if (p.line + 1 < l->size()) {
            ++p.line;
        } else {
            if (!lines(p.para + 1)) break;
            ++p.para;
            p.line = 0;
        }
        ++*moved;
    }
    return p;
}

Pos View::backward(Pos p, size_t n, size_t *moved) {
    *moved = 0;
    while (*moved < n) {
        if (p.line > 0) {
            --p.line;
        } else {
            if (p.para == 0) break;
            const std::vector<Line> *l = lines(p.para - 1);
            if (!l || l->empty()) break;
            --p.para;
            p.line = l->size() - 1;
        }
        ++*moved;
    }
    return p;
}

// Looks ahead before moving, so that the screen stays full. With 24 rows and n 10 it tries 33
// lines; if just 28 exist, 28 - 23 allows 5, which puts the last line on the bottom row.
void View::down(size_t n) {
    size_t rows = static_cast<size_t>(std::max(rows_, 1));
    size_t moved = 0;
    forward(top_, n + rows - 1, &moved);
    size_t allowed = moved > rows - 1 ? std::min(n, moved - (rows - 1)) : 0;
    top_ = forward(top_, allowed, &moved);
}

void View::up(size_t n) {
    size_t moved = 0;
    top_ = backward(top_, n, &moved);
}

void View::top() { top_ = Pos{}; }

void View::keepScreenFull() {
    size_t rows = static_cast<size_t>(std::max(rows_, 1));
    size_t moved = 0;
    forward(top_, rows - 1, &moved);
    // With 10 rows and 6 lines below the top, 3 are missing and the view goes up by 3; a document
    // shorter than the screen stops at its first line.
    if (moved < rows - 1) up(rows - 1 - moved);
}

bool View::end(const Progress &progress) {
    bool stopped = false;
    size_t calls = 0;
    // No document reaches this index, so the reading runs until the text ends or the callback
    // returns false. progress is asked on every 16th call.
    doc_.reachParagraph(SIZE_MAX - 1, [&] {
        if (!progress || ++calls % 16 != 0) return true;
        if (!progress(doc_.readFraction())) stopped = true;
        return !stopped;
    });
    size_t known = doc_.known();
    if (known == 0) return !stopped;
    // The last paragraph read: while the document goes on, the last mark is one not read yet.
    size_t last = doc_.complete() ? known - 1 : (known >= 2 ? known - 2 : 0);
    const std::vector<Line> *l = lines(last);
    top_ = Pos{last, l && !l->empty() ? l->size() - 1 : 0};
    size_t moved = 0;
    top_ = backward(top_, static_cast<size_t>(std::max(rows_, 1)) - 1, &moved);
    return !stopped;
}

bool View::percent(double p, const Progress &progress) {
    if (p <= 0) {
        top();
        return true;
    }
    if (p >= 100) return end(progress);
    bool stopped = false;
    size_t calls = 0;
    doc_.reachFraction(p / 100.0, [&] {
        if (!progress || ++calls % 16 != 0) return true;
        if (!progress(doc_.readFraction())) stopped = true;
        return !stopped;
    });
    size_t para = doc_.paragraphAtFraction(p / 100.0);
    if (!lines(para) && para > 0) para = para - 1;
    top_ = Pos{para, 0};
    keepScreenFull();
    return !stopped;
}

View::Found View::search(const std::u32string &text, bool forward, bool again, const Progress &progress) {
    // An empty text keeps the last pattern, which is how a search is repeated.
    if (!text.empty()) pattern_ = foldCase(text);
    if (pattern_.empty()) return Found::No;
    const std::vector<Line> *l = lines(top_.para);
    if (!l || l->empty()) return Found::No;
    int64_t from = static_cast<int64_t>((*l)[std::min(top_.line, l->size() - 1)].firstItem);
    size_t checks = 0;
    // How far the search has come: forward, where it reads in the document; backward,
    // the share of the way back to the start.
    auto keepGoing = [&](size_t para) {
        if (!progress || ++checks % kCheckEvery != 0) return true;
        double f = doc_.fraction(para);
        // Searching back from 0.4 of the document, a paragraph at 0.3 gives 1 - 0.3 / 0.4 = 0.25.
        if (!forward) {
            double start = doc_.fraction(top_.para);
            f = start > 0 ? 1 - f / start : 1;
        }
        return progress(std::clamp(f, 0.0, 1.0));
    };
    auto moveTo = [&](size_t para, int32_t item) {
        const std::vector<Line> *pl = lines(para);
        size_t line = 0;
        for (size_t k = 0; pl && k < pl->size(); ++k)
            if (!(*pl)[k].rule && static_cast<int32_t>((*pl)[k].firstItem) <= item && !(*pl)[k].cells.empty()) line = k;
        top_ = Pos{para, line};
    };
    if (forward) {
        // Past the top line's first item when searching again, so that the match shown is passed.
        int64_t after = again ? static_cast<int64_t>(l->size() > top_.line + 1 ? (*l)[top_.line + 1].firstItem : INT32_MAX) : from;
        // The limit in after applies to the top paragraph alone; INT32_MAX, used when the top line
        // is its last, passes over all its matches.
        for (size_t para = top_.para;; ++para) {
            if (!keepGoing(para)) return Found::Stopped;
            const Paragraph *p = doc_.paragraph(para);
            if (!p) return Found::No;
            for (const auto &m : findMatches(*p, pattern_))
                if (para > top_.para || m.first >= after) {
                    moveTo(para, m.first);
                    return Found::Yes;
                }
        }
    }
    // The test comes before the decrement, so the unsigned index runs from the top paragraph down
    // to 0 without wrapping.
    for (size_t para = top_.para + 1; para-- > 0;) {
        if (!keepGoing(para)) return Found::Stopped;
        // Paragraphs not held are read in runs forward from one restore, not one restore each.
        if (!doc_.holds(para))
            for (size_t i = para >= kBackRun ? para - kBackRun + 1 : 0; i < para; ++i) doc_.paragraph(i);
        const Paragraph *p = doc_.paragraph(para);
        if (!p) return Found::No;
        std::vector<std::pair<int32_t, int32_t>> ms = findMatches(*p, pattern_);
        // Matches are in order of position, so going from the end meets the nearest one before the
        // top line first.
        for (auto m = ms.rbegin(); m != ms.rend(); ++m)
            if (para < top_.para || m->first < from) {
                moveTo(para, m->first);
                return Found::Yes;
            }
    }
    return Found::No;
}

std::vector<Row> View::screen() {
    std::vector<Row> rows;
    Pos p = top_;
    while (rows.size() < static_cast<size_t>(std::max(rows_, 0))) {
        const std::vector<Line> *l = lines(p.para);
        if (!l) break;
        std::vector<std::pair<int32_t, int32_t>> matches;
        if (!pattern_.empty())
            if (const Paragraph *para = doc_.paragraph(p.para)) matches = findMatches(*para, pattern_);
        l = lines(p.para);  // the paragraph cache may have moved
        for (; p.line < l->size() && rows.size() < static_cast<size_t>(rows_); ++p.line)
            rows.push_back(Row{(*l)[p.line], p.para, matches});
        ++p.para;
        p.line = 0;
    }
    return rows;
}

uint32_t View::page() {
    const std::vector<Line> *l = lines(top_.para);
    if (!l || l->empty()) return 1;
    return (*l)[std::min(top_.line, l->size() - 1)].page;
}

bool View::atEnd() {
    // The line after the screen's last: reading it reads at most one paragraph more.
    size_t rows = static_cast<size_t>(std::max(rows_, 1));
    size_t moved = 0;
    forward(top_, rows, &moved);
    // With 24 rows, 23 lines below the top just fill the screen; a 24th would be out of sight, so
    // fewer than 24 means the end is shown.
    return moved < rows;
}

double View::fraction() {
    // Asked first so that the result is 1 once the last line shows; otherwise it is measured at
    // the paragraph after the bottom row's and moves by whole paragraphs.
    if (atEnd()) return 1;
    size_t moved = 0;
    Pos bottom = forward(top_, static_cast<size_t>(std::max(rows_, 1)) - 1, &moved);
    return doc_.fraction(bottom.para + 1);
}

}  // namespace jwview
