// Laying out one paragraph: items are gathered into words, words placed on a
// line until the next one does not fit between the indents, each finished
// line aligned. A tab moves to the next stop (in a hanging first line the left
// indent is one, by the rule of host/tabs.h); the text after a right, centre
// or decimal stop is held until the next tab or the end of the line and then
// placed against its stop, the gap filled with the stop's leader.
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "encoding.h"
#include "tabs.h"

namespace jwview {

const char *fieldName(char32_t code) {
    switch (code) {
    case 8: return "[Date]";
    case 9: return "[Time]";
    case 10: return "[Page]";
    default: return "[Field]";
    }
}

std::string lineText(const Line &line) {
    std::string s;
    for (const Cell &c : line.cells) jwhost::CodePage::appendUtf8(static_cast<uint32_t>(c.ch), s);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

namespace {

constexpr int kMinWidth = 8;  // columns a paragraph keeps between its indents, however large they are

struct Placed {
    std::vector<Cell> spaces;  // the breakable spaces before the word
    std::vector<Cell> word;
    uint32_t firstItem = 0;    // the item that began them
};

class Builder {
public:
    Builder(const Paragraph &p, const Geometry &g) : para_(p), g_(g) {
        tpc_ = g.columns > 0 ? static_cast<double>(std::max<int32_t>(g.textWidth, 1)) / g.columns : 1.0;
        int columns = std::max(g.columns, 1);
        leftCol_ = std::clamp(col(p.left), 0, columns - 1);
        rightCol_ = std::clamp(columns - col(p.right), 1, columns);
        int want = std::min(kMinWidth, columns);
        if (rightCol_ - leftCol_ < want) {
            rightCol_ = std::min(columns, leftCol_ + want);
            leftCol_ = std::max(0, rightCol_ - want);
        }
        firstCol_ = std::clamp(col(p.first), 0, std::max(rightCol_ - want, 0));
        for (const TabStop &t : p.tabs) {
            int c = col(t.position);
            if (c > 0 && (stops_.empty() || c > stops_.back().col)) stops_.push_back({c, t.align, t.leader});
        }
        hangingStop_ = jwhost::indentIsStop(p.first, p.left, p.tabs);
        page_ = p.page;
        startLine(firstCol_, false);
    }

    std::vector<Line> run() {
        blankLines(para_.before);
        for (uint32_t i = 0; i < para_.items.size(); ++i) item(para_.items[i], i);
        flushWord();
        placeSpaces();
        // The line a page break opened is dropped when nothing follows the break.
        if (!(afterRule_ && colNow_ == lineStart_ && !segment_.active)) endLine(false);
        blankLines(para_.after);
        return std::move(lines_);
    }

private:
    struct Stop {
        int col;
        uint16_t align;
        char32_t leader;
    };
    // A right, centre or decimal tab's text, held until it can be placed.
    struct Segment {
        bool active = false;
        int from = 0;            // the column where the tab was met
        Stop stop{};
        std::vector<Placed> parts;
        int width() const {
            int w = 0;
            for (const Placed &p : parts) w += static_cast<int>(p.spaces.size() + p.word.size());
            return w;
        }
    };

    int col(int32_t twips) const { return static_cast<int>(std::lround(twips / tpc_)); }

    void blankLines(int32_t twips) {
        int32_t lh = std::max<int32_t>(g_.lineHeight, 1);
        int32_t n = std::clamp<int32_t>((twips + lh / 2) / lh, 0, 10);
        for (int32_t i = 0; i < n; ++i) lines_.push_back(Line{{}, page_, 0, false});
    }

    void startLine(int start, bool soft) {
        cells_.assign(static_cast<size_t>(start), Cell{});
        lineStart_ = start;
        colNow_ = start;
        gaps_.clear();
        hasWord_ = false;
        softStart_ = soft;
        firstItemSet_ = false;
        lineFirstItem_ = 0;
    }

    void noteItem(uint32_t item) {
        if (!firstItemSet_) {
            firstItemSet_ = true;
            lineFirstItem_ = item;
        }
    }

    void item(const Item &it, uint32_t index) {
        afterRule_ = false;
        uint8_t script = it.attrs & (kSuper | kSub);
        if (it.kind == Item::Char || it.kind == Item::NbSpace || it.kind == Item::NbHyphen || it.kind == Item::Field) {
            if (script && script != script_) {
                startWordAt(index);
                word_.push_back({script == kSuper ? kSuperMark : kSubMark, static_cast<uint8_t>(kMark | script), -1});
            }
            script_ = script;
        }
        switch (it.kind) {
        case Item::Char:
            if (it.ch == U' ') {
                flushWord();
                if (spaces_.empty()) spaceItem_ = index;
                spaces_.push_back({U' ', it.attrs, static_cast<int32_t>(index)});
            } else {
                startWordAt(index);
                word_.push_back({it.ch, it.attrs, static_cast<int32_t>(index)});
            }
            break;
        case Item::NbSpace:
            startWordAt(index);
            word_.push_back({U' ', it.attrs, static_cast<int32_t>(index)});
            break;
        case Item::NbHyphen:
            startWordAt(index);
            word_.push_back({U'-', it.attrs, static_cast<int32_t>(index)});
            break;
        case Item::Field:
            startWordAt(index);
            for (const char *p = fieldName(it.ch); *p; ++p)
                word_.push_back({static_cast<char32_t>(*p), static_cast<uint8_t>(it.attrs | kField), static_cast<int32_t>(index)});
            break;
        case Item::Tab:
            flushWord();
            placeSpaces();
            noteItem(index);
            tab();
            break;
        case Item::LineBreak:
            flushWord();
            noteItem(index);
            endLine(false);
            startLine(leftCol_, false);
            break;
        case Item::PageBreak:
            flushWord();
            noteItem(index);
            if (colNow_ > lineStart_ || segment_.active) endLine(false);
            ++page_;
            rule(index);
            startLine(leftCol_, false);
            afterRule_ = true;
            break;
        }
    }

    void startWordAt(uint32_t index) {
        if (word_.empty()) wordItem_ = index;
    }

    // The held spaces and word go onto the line (or the held segment).
    void flushWord() {
        if (word_.empty()) return;
        uint32_t first = spaces_.empty() ? wordItem_ : spaceItem_;
        Placed p{std::move(spaces_), std::move(word_), first};
        spaces_.clear();
        word_.clear();
        if (segment_.active) {
            segment_.parts.push_back(std::move(p));
            if (segment_.from + segment_.width() > rightCol_) {
                // It cannot stand against its stop: its words flow on from the tab instead.
                std::vector<Placed> parts = std::move(segment_.parts);
                colNow_ = segment_.from;
                segment_ = Segment{};
                for (Placed &q : parts) place(std::move(q));
            }
            return;
        }
        place(std::move(p));
    }

    // Spaces held before a tab or at the end: they move the column, they do not wrap.
    void placeSpaces() {
        if (spaces_.empty()) return;
        if (segment_.active) {
            segment_.parts.push_back({std::move(spaces_), {}, spaceItem_});
        } else if (!(softStart_ && !hasWord_)) {
            noteItem(spaceItem_);
            for (const Cell &c : spaces_)
                if (colNow_ < rightCol_) put(c);
        }
        spaces_.clear();
    }

    void put(const Cell &c) {
        cells_.resize(static_cast<size_t>(colNow_), Cell{});
        cells_.push_back(c);
        ++colNow_;
    }

    void place(Placed p) {
        int s = static_cast<int>(p.spaces.size());
        int w = static_cast<int>(p.word.size());
        bool dropSpaces = softStart_ && !hasWord_;
        int need = (dropSpaces ? 0 : s) + w;
        if (colNow_ + need > rightCol_ && hasWord_) {
            endLine(true);
            startLine(leftCol_, true);
            dropSpaces = true;
        }
        // The line's first item: the word's when its spaces are dropped.
        noteItem(dropSpaces ? static_cast<uint32_t>(firstItemOf(p.word, p.firstItem)) : p.firstItem);
        if (!dropSpaces)
            for (const Cell &c : p.spaces) {
                if (colNow_ >= rightCol_) break;
                if (hasWord_) gaps_.push_back(colNow_);  // leading spaces are not stretched
                put(c);
            }
        if (p.word.empty()) return;
        if (!hasWord_ && colNow_ + w > rightCol_ && colNow_ > leftCol_ && (w <= rightCol_ - leftCol_ || colNow_ >= rightCol_)) {
            // Only the first indent or leading spaces are on the line: the word goes to the next.
            endLine(true);
            startLine(leftCol_, true);
            noteItem(static_cast<uint32_t>(firstItemOf(p.word, p.firstItem)));
        }
        size_t at = 0;
        // A word longer than the line is cut where the line ends.
        while (colNow_ + static_cast<int>(p.word.size() - at) > rightCol_ && colNow_ < rightCol_ && !hasWord_ &&
               static_cast<int>(p.word.size() - at) > rightCol_ - leftCol_) {
            while (colNow_ < rightCol_) put(p.word[at++]);
            hasWord_ = true;
            endLine(true);
            startLine(leftCol_, true);
            noteItem(static_cast<uint32_t>(firstItemOf(p.word, p.firstItem, at)));
        }
        for (; at < p.word.size(); ++at) put(p.word[at]);
        hasWord_ = true;
    }

    static int32_t firstItemOf(const std::vector<Cell> &cells, uint32_t fallback, size_t from = 0) {
        for (size_t i = from; i < cells.size(); ++i)
            if (cells[i].item >= 0) return cells[i].item;
        return static_cast<int32_t>(fallback);
    }

    void tab() {
        if (segment_.active) resolveSegment();
        const Stop *next = nullptr;
        for (const Stop &s : stops_)
            if (s.col > colNow_ && s.col < rightCol_ + (s.align == 1 ? 0 : 1)) {
                next = &s;
                break;
            }
        // In a hanging first line the left indent is a left stop too, unless a stop stands there.
        Stop hanging{leftCol_, 1, 0};
        if (colNow_ < leftCol_ && hangingStop_ && (!next || next->col > leftCol_)) next = &hanging;
        if (!next) {
            if (colNow_ < rightCol_) put(Cell{});
            return;
        }
        gaps_.clear();  // justification spreads only the words after the last tab
        hasWord_ = true;
        if (next->align == 1) {
            fill(colNow_, next->col, next->leader);
            colNow_ = next->col;
            return;
        }
        segment_ = Segment{true, colNow_, *next, {}};
    }

    void fill(int from, int to, char32_t leader) {
        cells_.resize(static_cast<size_t>(std::max(from, 0)), Cell{});
        for (int c = from; c < to; ++c) cells_.push_back(leader ? Cell{leader, kMark, -1} : Cell{});
    }

    void resolveSegment() {
        Segment seg = std::move(segment_);
        segment_ = Segment{};
        std::vector<Cell> text;
        for (Placed &p : seg.parts) {
            text.insert(text.end(), p.spaces.begin(), p.spaces.end());
            text.insert(text.end(), p.word.begin(), p.word.end());
        }
        int w = static_cast<int>(text.size());
        int anchor = w;  // right: the text ends at the stop
        if (seg.stop.align == 3) anchor = w / 2;
        if (seg.stop.align == 4) {
            for (int i = 0; i < w; ++i)
                if (text[static_cast<size_t>(i)].ch == U'.') {
                    anchor = i;
                    break;
                }
        }
        int at = std::max(seg.from, seg.stop.col - anchor);
        if (at + w > rightCol_) at = std::max(seg.from, rightCol_ - w);
        fill(seg.from, at, seg.stop.leader);
        colNow_ = at;
        if (!seg.parts.empty()) noteItem(seg.parts.front().firstItem);
        for (const Cell &c : text) put(c);
    }

    void endLine(bool soft) {
        if (segment_.active) resolveSegment();
        while (!cells_.empty() && cells_.back().ch == U' ' && !(cells_.back().attrs & kMark))
            cells_.pop_back();
        int end = static_cast<int>(cells_.size());
        int avail = rightCol_ - end;
        if (avail > 0 && end > lineStart_) {
            if (para_.align == 2) shift(avail);
            else if (para_.align == 3) shift(avail / 2);
            else if (para_.align == 4 && soft) justify(avail, end);
        }
        lines_.push_back(Line{std::move(cells_), page_, firstItemSet_ ? lineFirstItem_ : lastItem(), false});
        cells_.clear();
    }

    uint32_t lastItem() const {
        return para_.items.empty() ? 0 : static_cast<uint32_t>(para_.items.size() - 1);
    }

    void shift(int by) {
        cells_.insert(cells_.begin() + lineStart_, static_cast<size_t>(by), Cell{});
    }

    void justify(int avail, int end) {
        std::vector<int> gaps;
        for (int g : gaps_)
            if (g > lineStart_ && g < end) gaps.push_back(g);
        if (gaps.empty()) return;
        std::vector<Cell> out;
        out.reserve(cells_.size() + static_cast<size_t>(avail));
        size_t gi = 0, n = gaps.size();
        for (int c = 0; c < end; ++c) {
            out.push_back(cells_[static_cast<size_t>(c)]);
            if (gi < n && gaps[gi] == c) {
                int extra = avail / static_cast<int>(n) + (static_cast<int>(gi) < avail % static_cast<int>(n) ? 1 : 0);
                Cell blank = cells_[static_cast<size_t>(c)];
                for (int k = 0; k < extra; ++k) out.push_back(blank);
                ++gi;
            }
        }
        cells_ = std::move(out);
    }

    void rule(uint32_t index) {
        int columns = std::max(g_.columns, 1);
        std::vector<Cell> cells(static_cast<size_t>(columns), Cell{U'\u2500', kMark, -1});
        std::string label = " page " + std::to_string(page_) + " ";
        if (static_cast<int>(label.size()) + 4 <= columns) {
            size_t at = (static_cast<size_t>(columns) - label.size()) / 2;
            for (size_t i = 0; i < label.size(); ++i) cells[at + i] = Cell{static_cast<char32_t>(label[i]), kMark, -1};
        }
        lines_.push_back(Line{std::move(cells), page_, index, true});
    }

    const Paragraph &para_;
    const Geometry &g_;
    double tpc_ = 1.0;     // twips per column
    int leftCol_ = 0, rightCol_ = 80, firstCol_ = 0;
    std::vector<Stop> stops_;
    bool hangingStop_ = false;  // the left indent is a stop of the hanging first line
    uint32_t page_ = 1;
    std::vector<Line> lines_;

    // The line being filled.
    std::vector<Cell> cells_;
    int lineStart_ = 0;
    int colNow_ = 0;
    std::vector<int> gaps_;    // columns of the breakable spaces after the last tab
    bool hasWord_ = false;     // something other than leading spaces is on the line
    bool softStart_ = false;   // the line began where the one before was wrapped
    bool firstItemSet_ = false;
    uint32_t lineFirstItem_ = 0;
    Segment segment_;

    // The word being gathered and the spaces before it.
    std::vector<Cell> word_, spaces_;
    uint32_t wordItem_ = 0, spaceItem_ = 0;
    bool afterRule_ = false;   // the last item was a page break
    uint8_t script_ = 0;       // the script of the last character (a mark opens each script run)
};

}  // namespace

std::vector<Line> layOut(const Paragraph &para, const Geometry &g) {
    return Builder(para, g).run();
}

}  // namespace jwview
