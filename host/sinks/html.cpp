// The HTML format: one standalone HTML5 page. The font table becomes CSS
// classes with a modern stand-in and a generic family; sizes, attributes,
// alignment, indents and spacing become styles; the page's size and margins an
// @page rule; tabbed text boxes placed at their stops; page breaks blocks that
// start a new printed page.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fonts.h"

#include "sinks/sinks.h"

namespace jwhost {

namespace {

// Code points that HTML does not allow as text (controls other than tab and newline).
bool htmlForbidden(uint32_t cp) { return (cp < 0x20 && cp != 9 && cp != 10) || (cp >= 0x7F && cp <= 0x9F); }

// Writes a code point escaped for text and attribute values.
void putHtml(Out &out, uint32_t cp, const CodeChar *asIs = nullptr) {
    switch (cp) {
    case '&': out.put("&amp;"); return;
    case '<': out.put("&lt;"); return;
    case '>': out.put("&gt;"); return;
    case '"': out.put("&quot;"); return;
    case '\'': out.put("&#39;"); return;
    default: break;
    }
    if (htmlForbidden(cp)) {
        out.put("\xEF\xBF\xBD");  // U+FFFD
        return;
    }
    putUtf8(out, cp, asIs);
}

void putHtmlChar(Out &out, const CodeChar &c) {
    if (c.cpCount == 1 && c.cp[0] >= 0x20 && c.cp[0] < 0x7F && c.cp[0] != '&' && c.cp[0] != '<' && c.cp[0] != '>' &&
        c.cp[0] != '"' && c.cp[0] != '\'') {
        out.put(static_cast<char>(c.cp[0]));
        return;
    }
    if (c.cpCount == 1) {
        putHtml(out, c.cp[0], &c);
        return;
    }
    for (uint8_t i = 0; i < c.cpCount; ++i) putHtml(out, c.cp[i]);
}

// Writes a code point inside a CSS string in a <style> element: anything but
// plain letters, digits, spaces and harmless punctuation as a CSS escape.
void putCss(Out &out, uint32_t cp) {
    bool plain = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                 cp == ' ' || cp == '-' || cp == '_' || cp == '.' || cp == ',';
    if (plain) {
        out.put(static_cast<char>(cp));
        return;
    }
    if (htmlForbidden(cp) || cp == 0) cp = 0xFFFD;
    out.put('\\');
    char tmp[16];
    int n = std::snprintf(tmp, sizeof tmp, "%X ", cp);
    out.put(std::string_view(tmp, static_cast<size_t>(n)));
}

const char *alignCss(uint16_t a) {
    switch (a) {
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    case SO_ALIGN_JUSTIFY: return "justify";
    default: return "left";
    }
}

// The page's styles besides the fonts. Tabbed text: the text after a tab is a
// box (.seg) placed at its stop, from the paragraph's left edge: a left stop
// starts it there, a right stop (.r) ends it there (right: 100% less the stop),
// a centre stop (.c) centres it in a wide box whose middle is the stop (no
// transforms: they would lift the box above the leaders); a decimal stop is a right box up to the decimal character
// and a left box from it. Boxes take the line they would have been on (no
// top), so the text reads in order without the styles. A leader is the box's
// ::before, as wide as the gap from the stop before (--lw) and ending at the
// stop, under the text, which in a paragraph with leaders (.ld) has the page's
// background: the leader characters show in the gap and are no text of the
// page. Literal tabs stay in the text, as wide as nothing.
constexpr const char *kStyles =
    "p { margin: 0; white-space: pre-wrap; position: relative; tab-size: 0; }\n"
    "p.ld > span:not(.seg):not(.cell), .seg > span, .cell > span { background: #fff; print-color-adjust: exact; -webkit-print-color-adjust: exact; }\n"
    ".seg { position: absolute; white-space: pre; text-indent: 0; }\n"
    ".seg.c { text-align: center; }\n"
    ".cell { float: left; position: relative; text-indent: 0; white-space: pre; }\n"
    ".cell.dot::after, .cell.line::after { position: absolute; z-index: -1; overflow: hidden; left: 0; right: 0; }\n"
    ".seg.dot::before, .seg.line::before { position: absolute; z-index: -1; overflow: hidden; width: var(--lw); "
    "right: 100%; text-indent: 0; }\n"
    ".seg.r::before { right: 0; }\n"
    ".seg.c::before { right: 50%; }\n"
    ".seg.dot::before, .cell.dot::after { content: \""
    "........................................................................................................"
    "........................................................................................................"
    "\"; }\n"
    ".seg.line::before, .cell.line::after { content: \""
    "________________________________________________________________________________________________________"
    "________________________________________________________________________________________________________"
    "\"; }\n"
    "hr.pb { break-after: page; page-break-after: always; border: 0; margin: 0; height: 0; }\n";

class HtmlSink : public ModelSink {
public:
    HtmlSink(Out &out, const CodePage &cp, std::string title)
        : ModelSink(out, cp), title_(CodePage::validUtf8(title)) {}

protected:
    void beginDocument() override {
        w_->put("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
        for (unsigned char b : title_) {
            if (b < 0x80) putHtml(*w_, b);
            else w_->put(static_cast<char>(b));  // file names are taken as UTF-8
        }
        if (title_.empty()) w_->put("Document");
        w_->put("</title>\n<style>\n");
        PageLayout page = pageLayout(haveMargins_, leftMargin_, rightEdge_);
        w_->put("@page { size: ");
        putPoints(*w_, page.width);
        w_->put(' ');
        putPoints(*w_, page.height);
        w_->put("; margin: ");
        putPoints(*w_, page.top);
        w_->put(' ');
        putPoints(*w_, page.right);
        w_->put(' ');
        putPoints(*w_, page.bottom);
        w_->put(' ');
        putPoints(*w_, page.left);
        w_->put("; }\n");
        w_->put("body { margin: 0; padding: 36pt 0 36pt ");
        putPoints(*w_, page.left);
        w_->put("; max-width: ");
        putPoints(*w_, page.width - page.left - page.right);
        w_->put("; }\n@media print { body { padding: 0; max-width: none; } }\n");
        w_->put(kStyles);
        for (const FontInfo &f : fonts_) {
            w_->put(".f");
            w_->putInt(f.number);
            w_->put(" { font-family: \"");
            for (unsigned char b : f.name) {
                const CodeChar &c = cp_[b];
                for (uint8_t i = 0; i < c.cpCount; ++i) putCss(*w_, c.cp[i]);
            }
            const FontFace &face = fontFace(f.family, f.name);
            w_->put("\", \"");
            w_->put(face.standIn);
            w_->put("\", ");
            w_->put(face.css);
            w_->put("; }\n");
        }
        w_->put("</style>\n</head>\n<body>\n");
    }

    void beginParagraph(const ParaState &p) override {
        left_ = p.left;
        first_ = p.first;
        align_ = p.align;
        line_ = p.line;
        before_ = p.before;
        after_ = p.after;
        right_ = p.right;
        tabs_.assign(p.tabs.begin(), p.tabs.end());
        leaders_ = false;
        for (const TabStop &t : tabs_) leaders_ = leaders_ || t.leader;
        pen_ = p.first;
        lineEmpty_ = true;
        written_ = false;
        continued_ = false;
    }

    void beginRun(const CharState &s) override {
        if (runOpen_ && run_ == s) return;  // the run goes on after a special character
        openPara();
        closeRun();
        openSegment();
        openRun(s);
    }

    void text(const CodeChar &c, uint8_t) override { putHtmlChar(out_, c); }
    void texts(const uint8_t *bytes, size_t n) override {
        lineEmpty_ = false;
        if (decimal_) {
            // The decimal character ends the right-aligned part of a decimal stop's text.
            for (size_t i = 0; i < n; ++i) {
                if (cp_[bytes[i]].cpCount == 1 && cp_[bytes[i]].cp[0] == decimalChar_) {
                    rendered_.put(*w_, bytes, i, cp_, writeChar);
                    closeRunTags(run_);
                    w_->put("</span><span class=\"seg\" style=\"left: ");
                    putPoints(*w_, int64_t{seg_.position} - left_);
                    w_->put("\">");
                    openRunTags(run_);
                    decimal_ = false;
                    bytes += i;
                    n -= i;
                    break;
                }
            }
        }
        rendered_.put(*w_, bytes, n, cp_, writeChar);
    }

    // The run stays open: a special character with its state goes inside it.
    void endRun() override {}

    void specialChar(uint16_t code, const CharState &s) override {
        switch (code) {
        case SO_SPECIAL_TAB: tabChar(s); return;
        case SO_SPECIAL_LINEBREAK:
            openPara();
            closeRun();
            closeSegment();
            flushLine();
            w_->put("<br>");
            newLine();
            return;
        case SO_SPECIAL_PAGEBREAK:
            // A block of its own between the paragraph's parts: a new page in print, nothing on screen.
            closeRun();
            closeSegment();
            flushLine();
            if (pOpen_) {
                w_->put("</p>\n");
                pOpen_ = false;
            }
            w_->put("<hr class=\"pb\">\n");
            written_ = continued_ = true;
            pen_ = left_;
            lineEmpty_ = true;
            return;
        default: break;
        }
        const char *field = nullptr;
        switch (code) {
        case SO_SPECIAL_NBSPACE: field = "&nbsp;"; break;
        case SO_SPECIAL_NBHYPHEN: field = "&#8209;"; break;
        case SO_SPECIAL_DATE: field = "<span class=\"field\" data-field=\"date\">[Date]</span>"; break;
        case SO_SPECIAL_TIME: field = "<span class=\"field\" data-field=\"time\">[Time]</span>"; break;
        case SO_SPECIAL_PAGENUMBER: field = "<span class=\"field\" data-field=\"page\">[Page]</span>"; break;
        default: return;
        }
        beginRun(s);
        lineEmpty_ = false;
        w_->put(field);
    }

    void endParagraph() override {
        closeRun();
        closeSegment();
        if (!pOpen_ && !written_) {
            openPara();
            flushLine();
            w_->put("<br>");  // an empty paragraph keeps its line
        }
        flushLine();
        if (pOpen_) {
            w_->put("</p>\n");
            pOpen_ = false;
        }
    }

    void endDocument() override { w_->put("</body>\n</html>\n"); }

private:
    // Opens the paragraph when its first content comes: the element's tag goes
    // out with the first line, once it is known whether a tab cell starts it.
    void openPara() {
        if (pOpen_) return;
        pOpen_ = written_ = true;
        tagPending_ = true;
        startLine();
    }

    // The paragraph's tag; a part after a page break continues the paragraph,
    // without its first-line indent, as does a first line that starts with a cell.
    void putParaTag(bool indent) {
        out_.put(leaders_ ? "<p class=\"ld\" style=\"" : "<p style=\"");
        const char *sep = "";
        auto prop = [&](const char *name, int64_t twips) {
            out_.put(sep);
            out_.put(name);
            putPoints(out_, twips);
            sep = "; ";
        };
        if (align_ != SO_ALIGN_LEFT) {
            out_.put("text-align: ");
            out_.put(alignCss(align_));
            sep = "; ";
        }
        if (left_) prop("margin-left: ", left_);
        if (right_) prop("margin-right: ", right_);
        if (indent && !continued_ && first_ != left_) prop("text-indent: ", int64_t{first_} - left_);
        if (line_ > 0) prop("line-height: ", line_);
        if (before_ && !continued_) prop("margin-top: ", before_);
        if (after_) prop("margin-bottom: ", after_);
        out_.put("\">");
    }

    // A line's text up to its first tab is held: when that tab goes to a left
    // stop, the text becomes a cell at least as wide as the way to the stop, and the text
    // after the tab flows (and wraps) from there, as in a hanging indent.
    void startLine() {
        lineStr_.clear();
        w_ = &lineOut_;
    }

    // Writes the held text of the line, in a cell to stop when one is given.
    void flushLine(const TabStop *cell = nullptr, uint16_t cellFont = 0, int16_t cellSize = 0) {
        if (w_ != &lineOut_) return;
        lineOut_.flush();
        w_ = &out_;
        if (tagPending_) {
            tagPending_ = false;
            putParaTag(!cell);
        }
        if (cell) {
            bool leader = cell->leader == '.' || cell->leader == '_';
            out_.put("<span class=\"cell");
            if (leader) {
                out_.put(cell->leader == '.' ? " dot" : " line");
                if (font(cellFont)) {
                    out_.put(" f");
                    out_.putInt(cellFont);
                }
            }
            out_.put("\" style=\"");
            int64_t start = pen_;  // the line's start: the first indent, or the left indent after a break
            if (start != left_) {
                out_.put("margin-left: ");
                putPoints(out_, start - left_);
                out_.put("; ");
            }
            out_.put("min-width: ");  // text wider than the way to the stop pushes on rather than overlaps
            putPoints(out_, int64_t{cell->position} - start);
            if (leader && cellSize > 0) {
                out_.put("; font-size: ");
                putPoints(out_, int64_t{cellSize} * 10);
            }
            out_.put("\">");
            if (lineEmpty_) out_.put("&#8203;");  // a cell of white space alone would be dropped by tidy
            out_.put(lineStr_);
            out_.put("</span>");
        } else {
            out_.put(lineStr_);
        }
        lineStr_.clear();
    }

    void openRunTags(const CharState &s) {
        w_->put("<span");
        if (font(s.font)) {
            w_->put(" class=\"f");
            w_->putInt(s.font);
            w_->put('"');
        }
        if (s.size > 0) {
            w_->put(" style=\"font-size: ");
            putPoints(*w_, int64_t{s.size} * 10);
            w_->put('"');
        }
        w_->put('>');
        if (s.bold) w_->put("<b>");
        if (s.italic) w_->put("<i>");
        if (s.underline) w_->put("<u>");
        if (s.strike) w_->put("<s>");
        if (s.script == Script::Superscript) w_->put("<sup>");
        if (s.script == Script::Subscript) w_->put("<sub>");
    }

    void closeRunTags(const CharState &s) {
        if (s.script == Script::Subscript) w_->put("</sub>");
        if (s.script == Script::Superscript) w_->put("</sup>");
        if (s.strike) w_->put("</s>");
        if (s.underline) w_->put("</u>");
        if (s.italic) w_->put("</i>");
        if (s.bold) w_->put("</b>");
        w_->put("</span>");
    }

    void openRun(const CharState &s) {
        run_ = s;
        runOpen_ = true;
        openRunTags(s);
    }

    void closeRun() {
        if (!runOpen_) return;
        runOpen_ = false;
        closeRunTags(run_);
    }

    void closeSegment() {
        if (segPending_) {
            // A tab with nothing after it on the line: only a leader shows.
            if (seg_.leader != '.' && seg_.leader != '_') {
                segPending_ = false;
                return;
            }
            openSegment();
            w_->put("&#8203;");
        }
        if (!segOpen_) return;
        segOpen_ = false;
        decimal_ = false;
        w_->put("</span>");
    }

    void newLine() {
        pen_ = left_;
        lineEmpty_ = true;
        startLine();
    }

    // The tab interval past every stop: the spacing of the last two stops when
    // they are plain left stops on a common grid, else half an inch.
    int32_t defaultInterval() const {
        size_t n = tabs_.size();
        if (n >= 2) {
            const TabStop &a = tabs_[n - 2], &b = tabs_[n - 1];
            int32_t d = b.position - a.position;
            if (d > 0 && a.align == SO_ALIGN_LEFT && b.align == SO_ALIGN_LEFT && !a.leader && !b.leader &&
                b.position % d == 0)
                return d;
        }
        return 720;
    }

    // A tab goes to the first stop past the end of the text before it, taken
    // to be where the previous stop put it (or the line's start).
    void tabChar(const CharState &s) {
        openPara();
        TabStop stop{};
        bool found = false;
        for (const TabStop &t : tabs_)
            if (t.position > pen_) {
                stop = t;
                found = true;
                break;
            }
        if (!found) {
            int32_t d = defaultInterval();
            stop.position = (pen_ >= 0 ? pen_ / d + 1 : 0) * d;
            stop.align = SO_ALIGN_LEFT;
        }
        // The tab character itself, in its run when one is open.
        if (runOpen_ && run_ == s) {
            w_->put('\t');
            closeRun();
        } else {
            closeRun();
            w_->put('\t');  // alone, outside any element, which would hold only white space
        }
        closeSegment();
        if (w_ == &lineOut_) {
            // The line's first tab: to a left stop, the text before it is a cell and
            // the text after it flows on from the stop.
            bool left = stop.align == SO_ALIGN_LEFT;
            flushLine(left ? &stop : nullptr, s.font, s.size);
            if (left) {
                lineEmpty_ = false;
                pen_ = stop.position;
                return;
            }
        }
        seg_ = stop;
        segGap_ = stop.position - pen_;
        segFont_ = s.font;
        segSize_ = s.size;
        segPending_ = true;
        lineEmpty_ = false;
        pen_ = stop.position;
    }

    // Opens the box of the text after a tab, when that text comes.
    void openSegment() {
        if (!segPending_) return;
        segPending_ = false;
        segOpen_ = true;
        w_->put("<span class=\"seg");
        switch (seg_.align) {
        case SO_ALIGN_RIGHT: w_->put(" r"); break;
        case SO_ALIGN_CENTER: w_->put(" c"); break;
        case SO_ALIGN_DECIMAL:
            w_->put(" r");
            decimal_ = true;
            decimalChar_ = seg_.decimal ? seg_.decimal : '.';
            break;
        default: break;
        }
        bool leader = seg_.leader == '.' || seg_.leader == '_';
        if (leader) {
            // The leader has the tab's font.
            w_->put(seg_.leader == '.' ? " dot" : " line");
            if (font(segFont_)) {
                w_->put(" f");
                w_->putInt(segFont_);
            }
        }
        int64_t at = int64_t{seg_.position} - left_;
        if (seg_.align == SO_ALIGN_RIGHT || seg_.align == SO_ALIGN_DECIMAL) {
            w_->put("\" style=\"right: calc(100% - ");
            putPoints(*w_, at);
            w_->put(')');
        } else if (seg_.align == SO_ALIGN_CENTER) {
            // Half the box: the way from the stop to the nearer edge of the text area.
            int64_t width = haveMargins_ && rightEdge_ > leftMargin_ ? int64_t{rightEdge_} - leftMargin_ : 9360;
            int64_t half = std::max<int64_t>(360, std::min<int64_t>(seg_.position, width - seg_.position));
            w_->put("\" style=\"left: ");
            putPoints(*w_, at - half);
            w_->put("; width: ");
            putPoints(*w_, 2 * half);
        } else {
            w_->put("\" style=\"left: ");
            putPoints(*w_, at);
        }
        if (leader) {
            w_->put("; --lw: ");
            putPoints(*w_, segGap_);
            if (segSize_ > 0) {
                w_->put("; font-size: ");
                putPoints(*w_, int64_t{segSize_} * 10);
            }
        }
        w_->put("\">");
    }

    static void writeChar(Out &o, const CodeChar &c) { putHtmlChar(o, c); }
    CharTable rendered_{cp_, writeChar};  // each byte's form
    std::string title_;   // the page title
    CharState run_;       // the open run's state
    bool runOpen_ = false;   // a run's tags are open
    bool pOpen_ = false;     // the paragraph's <p> is open
    bool written_ = false;   // the paragraph has written something
    bool continued_ = false; // the paragraph goes on after a page break
    bool segOpen_ = false;   // a tab's text box is open
    bool decimal_ = false;   // that box waits for the decimal character
    uint16_t decimalChar_ = '.';
    bool lineEmpty_ = true;  // the line has nothing in it yet
    int32_t pen_ = 0;        // where the line's text is taken to be, in twips from the left margin
    TabStop seg_;            // the stop of the line's last tab
    int32_t segGap_ = 0;     // twips from the stop (or line start) before it
    uint16_t segFont_ = 0;   // the font of that tab
    int16_t segSize_ = 0;    // and its size
    bool segPending_ = false;  // its box opens when text comes
    // The paragraph's properties.
    int16_t left_ = 0, right_ = 0, first_ = 0;
    uint16_t align_ = SO_ALIGN_LEFT;
    int32_t line_ = 0, before_ = 0, after_ = 0;
    std::vector<TabStop> tabs_;
    bool leaders_ = false;   // a stop of the paragraph has a leader
    bool tagPending_ = false;  // the paragraph's tag waits for its first line
    Out *w_ = &out_;               // where the sink writes: out_, or lineOut_ while a line's start is held
    std::string lineStr_;    // the held start of the line
    Out lineOut_{&lineStr_};
};

}  // namespace

std::unique_ptr<Sink> makeHtmlSink(Out &out, const SinkOptions &o) {
    return std::make_unique<HtmlSink>(out, o.cp, o.title);
}

}  // namespace jwhost
