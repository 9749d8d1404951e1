// The HTML format: one standalone HTML5 page. The font table becomes CSS
// classes with a modern stand-in and a generic family; sizes, attributes,
// alignment, indents and spacing become styles; the page's size and margins an
// @page rule; tabs tab characters that end at their stops; page breaks blocks that
// start a new printed page.
#include <algorithm>
#include <cstdint>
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

// How wide text is taken to be, in ems, to choose the stop a tab reaches: a little
// under the widths of the usual faces, so that a tab goes past a stop only when the
// text before it clearly reaches the stop.
double emsOf(uint32_t cp, bool fixed) {
    if (fixed) return 0.6;
    if (cp == ' ') return 0.25;
    if (cp >= 'A' && cp <= 'Z') return cp == 'I' || cp == 'J' ? 0.35 : 0.65;
    if (cp >= '0' && cp <= '9') return 0.5;
    switch (cp) {
    case 'i': case 'j': case 'l': case 't': case 'f': case 'r': case '.': case ',': case ':': case ';':
    case '\'': case '!': case '|': case '(': case ')': return 0.28;
    case 'm': case 'w': return 0.7;
    default: return cp < 0x80 ? 0.45 : 0.5;
    }
}

// The page's styles besides the fonts. Text flows and wraps in its paragraph as
// any text does; a tab is a tab character in a span of its own (.t) whose tab-size
// is chosen so that the tab ends at its stop: the browser moves a tab to the next
// multiple of tab-size from the paragraph's left edge. A leader is that span's
// background (dots or a rule), no text of the page. The text after a right or
// centre stop, and a decimal stop's text before the decimal character, is a box
// of no width at the stop (.b) that its text overflows to the left or to both sides,
// on the page's background, which hides a leader running under it (the leader of a
// tab after centred text starts at the centre: the text is painted over it).
// A span's line-height is 0 unless its text is larger than the paragraph's line
// (.n): the lines keep the paragraph's pitch, and grow only for text that needs it.
constexpr const char *kStyles =
    "p { margin: 0; white-space: pre-wrap; overflow-wrap: break-word; }\n"
    "p span, sub, sup { line-height: 0; }\n"
    "p span.n { line-height: normal; }\n"
    ".b { display: inline-flex; width: 0; white-space: pre; text-indent: 0; }\n"
    ".b.r { justify-content: flex-end; }\n"
    ".b.c { justify-content: center; }\n"
    ".b > span { background: #fff; print-color-adjust: exact; -webkit-print-color-adjust: exact; }\n"
    ".b.c > span { position: relative; }\n"
    ".t.dot, .t.line { print-color-adjust: exact; -webkit-print-color-adjust: exact; background-repeat: repeat-x; }\n"
    ".t.dot { background-image: radial-gradient(circle, currentColor 0.045em, transparent 0.06em); "
    "background-size: 0.25em 0.25em; background-position: 0 82%; }\n"
    ".t.line { background-image: linear-gradient(currentColor, currentColor); background-size: 100% 0.05em; "
    "background-position: 0 88%; }\n"
    "hr.pb { break-after: page; page-break-after: always; border: 0; margin: 0; height: 0; }\n";

class HtmlSink : public ModelSink {
public:
    HtmlSink(Out &out, const CodePage &cp, std::string title)
        : ModelSink(out, cp), title_(CodePage::validUtf8(title)) {
        sizeCap_ = kPageSizeCap;
    }

protected:
    void beginDocument() override {
        out_.put("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
        for (unsigned char b : title_) {
            if (b < 0x80) putHtml(out_, b);
            else out_.put(static_cast<char>(b));  // file names are taken as UTF-8
        }
        if (title_.empty()) out_.put("Document");
        out_.put("</title>\n<style>\n");
        // The printed page's side margins are the body's padding, so that text reaching
        // into them (a hanging word, a stop past the margin) is printed, not cut or shrunk.
        PageLayout page = pageLayout(haveMargins_, leftMargin_, rightEdge_);
        out_.put("@page { size: ");
        putPoints(out_, page.width);
        out_.put(' ');
        putPoints(out_, page.height);
        out_.put("; margin: ");
        putPoints(out_, page.top);
        out_.put(" 0 ");
        putPoints(out_, page.bottom);
        out_.put(" 0; }\n");
        out_.put("body { margin: 0; padding: 36pt 0 36pt ");
        putPoints(out_, page.left);
        out_.put("; max-width: ");
        putPoints(out_, page.width - page.left - page.right);
        out_.put("; }\n@media print { body { padding: 0 ");
        putPoints(out_, page.right);
        out_.put(" 0 ");
        putPoints(out_, page.left);
        out_.put("; max-width: none; } }\n");
        out_.put(kStyles);
        for (const FontInfo &f : fonts_) {
            out_.put(".f");
            out_.putInt(f.number);
            out_.put(" { font-family: \"");
            for (unsigned char b : f.name) {
                const CodeChar &c = cp_[b];
                for (uint8_t i = 0; i < c.cpCount; ++i) putCss(out_, c.cp[i]);
            }
            const FontFace &face = fontFace(f.family, f.name);
            out_.put("\", \"");
            out_.put(face.standIn);
            out_.put("\", ");
            out_.put(face.css);
            out_.put("; }\n");
        }
        out_.put("</style>\n</head>\n<body>\n");
    }

    void beginParagraph(const ParaState &p) override {
        left_ = p.left;
        first_ = p.first;
        align_ = p.align;
        line_ = p.line;
        before_ = p.before;
        after_ = p.after;
        right_ = p.right;
        interval_ = defaultInterval(p.tabs);
        tabs_ = layoutStops(p);
        pen_ = reached_ = p.first;
        written_ = false;
        continued_ = false;
    }

    void beginRun(const CharState &s) override {
        if (runOpen_ && run_ == s) return;  // the run goes on after a special character
        openPara();
        closeRun();
        openBox();
        openRun(s);
    }

    // One character as given (the symbol font's).
    void text(const CodeChar &c, uint8_t) override {
        for (; blanks_ > 0; --blanks_) out_.put(' ');
        ink_ = true;
        advance(static_cast<int64_t>(emsOf(c.cp[0], fixed_) * run_.size * 10));
        putHtmlChar(out_, c);
    }
    void texts(const uint8_t *bytes, size_t n) override {
        if (box_ == SO_ALIGN_DECIMAL) {
            // The decimal character ends the box: the rest of the text starts at the stop.
            for (size_t i = 0; i < n; ++i) {
                if (cp_[bytes[i]].cpCount == 1 && cp_[bytes[i]].cp[0] == decimalChar_) {
                    put(bytes, i);
                    closeRunTags(run_);
                    out_.put("</span></span>");
                    box_ = SO_ALIGN_LEFT;
                    boxOpen_ = false;
                    openRunTags(run_);
                    bytes += i;
                    n -= i;
                    break;
                }
            }
        }
        put(bytes, n);
    }

    // The run stays open: a special character with its state goes inside it.
    void endRun() override {}

    void specialChar(uint16_t code, const CharState &s) override {
        switch (code) {
        case SO_SPECIAL_TAB: tabChar(s); return;
        case SO_SPECIAL_LINEBREAK:
            openPara();
            closeRun();
            closeBox();
            out_.put("<br>");
            pen_ = reached_ = left_;
            return;
        case SO_SPECIAL_PAGEBREAK:
            // A block of its own between the paragraph's parts: a new page in print, nothing on screen.
            closeRun();
            closeBox();
            if (pOpen_) {
                out_.put("</p>\n");
                pOpen_ = false;
            }
            out_.put("<hr class=\"pb\">\n");
            written_ = continued_ = true;
            pen_ = reached_ = left_;
            return;
        default: break;
        }
        const char *field = nullptr;
        int ems = 1;
        switch (code) {
        case SO_SPECIAL_NBSPACE: field = "&nbsp;"; break;
        case SO_SPECIAL_NBHYPHEN: field = "&#8209;"; break;
        case SO_SPECIAL_DATE: field = "<span class=\"field\" data-field=\"date\">[Date]</span>"; ems = 3; break;
        case SO_SPECIAL_TIME: field = "<span class=\"field\" data-field=\"time\">[Time]</span>"; ems = 3; break;
        case SO_SPECIAL_PAGENUMBER: field = "<span class=\"field\" data-field=\"page\">[Page]</span>"; ems = 3; break;
        case SO_SPECIAL_MISSING: field = "<span class=\"missing\">[\u2026 missing \u2026]</span>"; ems = 7; break;
        default: return;
        }
        beginRun(s);
        ink_ = true;
        for (; blanks_ > 0; --blanks_) out_.put(' ');
        advance(int64_t{ems} * s.size * 10 / 3);
        out_.put(field);
    }

    void endParagraph() override {
        closeRun();
        closeBox();
        if (!pOpen_ && !written_) {
            openPara();
            out_.put("<br>");  // an empty paragraph keeps its line
        }
        if (pOpen_) {
            out_.put("</p>\n");
            pOpen_ = false;
        }
    }

    void endDocument() override { out_.put("</body>\n</html>\n"); }

private:
    // Opens the paragraph when its first content comes; a part after a page break
    // continues the paragraph, without its first-line indent.
    void openPara() {
        if (pOpen_) return;
        pOpen_ = written_ = true;
        out_.put("<p style=\"");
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
        // The paragraph's edge is where its leftmost line starts: a hanging first line
        // starts there and the others are indented ("hanging"), so that every tab stop
        // lies right of the edge the browser counts tabs from.
        int32_t first = continued_ ? left_ : first_;
        origin_ = std::min(first, int32_t{left_});
        if (origin_) prop("margin-left: ", origin_);
        if (right_) prop("margin-right: ", right_);
        if (first > left_) prop("text-indent: ", int64_t{first} - left_);
        if (first < left_) {
            prop("text-indent: ", int64_t{left_} - first);
            out_.put(" hanging");
        }
        if (line_ > 0) prop("line-height: ", line_);
        if (before_ && !continued_) prop("margin-top: ", before_);
        if (after_) prop("margin-bottom: ", after_);
        out_.put("\">");
    }

    // Writes the run's characters and moves the pen past them.
    void put(const uint8_t *bytes, size_t n) {
        if (n == 0) return;
        double ems = 0;
        for (size_t i = 0; i < n; ++i) ems += emsOf(cp_[bytes[i]].cp[0], fixed_);
        if (box_ == SO_ALIGN_CENTER) ems /= 2;
        if (box_ != SO_ALIGN_RIGHT && box_ != SO_ALIGN_DECIMAL) advance(static_cast<int64_t>(ems * run_.size * 10));
        if (!ink_) {
            // Spaces that begin a run are held until it shows whether it has more.
            size_t k = 0;
            while (k < n && cp_[bytes[k]].cpCount == 1 && cp_[bytes[k]].cp[0] == ' ') ++k;
            blanks_ += k;
            bytes += k;
            n -= k;
            if (n == 0) return;
            ink_ = true;
            for (; blanks_ > 0; --blanks_) out_.put(' ');
        }
        rendered_.put(out_, bytes, n, cp_, writeChar);
    }

    void advance(int64_t twips) {
        int64_t p = pen_ + twips;
        pen_ = static_cast<int32_t>(std::min<int64_t>(p, INT32_MAX / 2));
    }

    void openRunTags(const CharState &s) {
        out_.put("<span");
        bool big = line_ <= 0 || naturalLine(s.size) > line_;
        if (font(s.font) || big) {
            out_.put(" class=\"");
            if (font(s.font)) {
                out_.put('f');
                out_.putInt(s.font);
                if (big) out_.put(' ');
            }
            if (big) out_.put('n');
            out_.put('"');
        }
        if (s.size > 0) {
            out_.put(" style=\"font-size: ");
            putPoints(out_, int64_t{s.size} * 10);
            out_.put('"');
        }
        out_.put('>');
        if (s.bold) out_.put("<b>");
        if (s.italic) out_.put("<i>");
        if (s.underline) out_.put("<u>");
        if (s.strike) out_.put("<s>");
        if (s.script == Script::Superscript) out_.put("<sup>");
        if (s.script == Script::Subscript) out_.put("<sub>");
    }

    void closeRunTags(const CharState &s) {
        if (s.script == Script::Subscript) out_.put("</sub>");
        if (s.script == Script::Superscript) out_.put("</sup>");
        if (s.strike) out_.put("</s>");
        if (s.underline) out_.put("</u>");
        if (s.italic) out_.put("</i>");
        if (s.bold) out_.put("</b>");
        out_.put("</span>");
    }

    void openRun(const CharState &s) {
        run_ = s;
        runOpen_ = true;
        ink_ = false;
        const FontInfo *f = font(s.font);
        fixed_ = f && fontFace(f->family, f->name).fixedPitch;
        openRunTags(s);
    }

    void closeRun() {
        if (!runOpen_) return;
        runOpen_ = false;
        // A run of spaces alone (an underlined blank to fill in, a space between runs of
        // other formats) is no-break spaces: tidy drops an element that holds only white
        // space, and the blank with it. An empty one gets a word joiner, which shows nothing.
        if (!ink_ && blanks_ == 0) out_.put("&#8288;");
        for (; blanks_ > 0; --blanks_) out_.put("&nbsp;");
        closeRunTags(run_);
    }

    // Opens the box of the text after a right, centre or decimal tab, when that text comes.
    void openBox() {
        if (!boxPending_) return;
        boxPending_ = false;
        boxOpen_ = true;
        out_.put(box_ == SO_ALIGN_CENTER ? "<span class=\"b c\"><span>" : "<span class=\"b r\"><span>");
    }

    void closeBox() {
        boxPending_ = false;
        box_ = SO_ALIGN_LEFT;
        if (!boxOpen_) return;
        boxOpen_ = false;
        out_.put("</span></span>");
    }

    // The tab interval past every stop: the spacing of the last two stops when
    // they are plain left stops on a common grid, else half an inch.
    static int32_t defaultInterval(const std::vector<TabStop> &tabs) {
        size_t n = tabs.size();
        if (n >= 2) {
            const TabStop &a = tabs[n - 2], &b = tabs[n - 1];
            int32_t d = b.position - a.position;
            if (d > 0 && a.align == SO_ALIGN_LEFT && b.align == SO_ALIGN_LEFT && !a.leader && !b.leader &&
                b.position % d == 0)
                return d;
        }
        return 720;
    }

    // Whether every stop past where the line's last tab went (or its start) is a plain
    // left stop on a grid of interval_ twips from the paragraph's edge, with no room
    // for more than one of them before the first: then a tab-size of interval_ reaches
    // whichever stop is next past the text, however wide the text turns out to be.
    bool onGrid() const {
        if (interval_ <= 0 || (origin_ - 0) % interval_ != 0) return false;
        size_t i = 0;
        while (i < tabs_.size() && tabs_[i].position <= reached_) ++i;
        if (i < tabs_.size() && tabs_[i].position - interval_ > reached_) return false;
        for (size_t k = i; k < tabs_.size(); ++k) {
            const TabStop &t = tabs_[k];
            if (t.align != SO_ALIGN_LEFT || t.leader || (int64_t{t.position} - origin_) % interval_ != 0) return false;
            if (k > i && t.position - tabs_[k - 1].position != interval_) return false;
        }
        return true;
    }

    // A tab goes to the first stop past the text before it, as far as the widths
    // taken for the text tell; past the last stop, to the next multiple of the interval.
    void tabChar(const CharState &s) {
        openPara();
        closeRun();
        closeBox();
        TabStop stop{};
        bool found = false;
        for (const TabStop &t : tabs_)
            if (t.position > pen_) {
                stop = t;
                found = true;
                break;
            }
        if (!found) {
            int32_t d = interval_;
            stop.position = static_cast<int32_t>((pen_ >= 0 ? int64_t{pen_} / d + 1 : 0) * d);
            stop.align = SO_ALIGN_LEFT;
        }
        // Tabs count from the paragraph's edge, where its leftmost line starts.
        int64_t size = onGrid() ? interval_ : std::max<int64_t>(int64_t{stop.position} - origin_, 20);
        out_.put("<span class=\"t");
        bool leader = stop.leader == '.' || stop.leader == '_';
        if (leader) {
            out_.put(stop.leader == '.' ? " dot" : " line");
            if (font(s.font)) {
                out_.put(" f");
                out_.putInt(s.font);
            }
        }
        out_.put("\" style=\"tab-size: ");
        putPoints(out_, size);
        if (leader && s.size > 0) {
            out_.put("; font-size: ");
            putPoints(out_, int64_t{s.size} * 10);
        }
        // The zero-width space keeps the span from holding white space alone (tidy would
        // drop it); the line may break after the tab, as after a space.
        out_.put("\">\t&#8203;</span>");
        pen_ = reached_ = stop.position;
        if (stop.align != SO_ALIGN_LEFT) {
            box_ = stop.align;
            boxPending_ = true;
            decimalChar_ = stop.decimal ? stop.decimal : '.';
        }
    }

    static void writeChar(Out &o, const CodeChar &c) { putHtmlChar(o, c); }
    CharTable rendered_{cp_, writeChar};  // each byte's form
    std::string title_;   // the page title
    CharState run_;       // the open run's state
    bool runOpen_ = false;   // a run's tags are open
    bool ink_ = false;       // the open run has shown something other than white space
    size_t blanks_ = 0;      // spaces that began the open run, not yet written
    bool fixed_ = false;     // the open run's font has fixed pitch
    bool pOpen_ = false;     // the paragraph's <p> is open
    bool written_ = false;   // the paragraph has written something
    bool continued_ = false; // the paragraph goes on after a page break
    uint16_t box_ = SO_ALIGN_LEFT;  // the alignment of the stop the line's last tab reached
    bool boxPending_ = false;  // the box of that tab's text opens when text comes
    bool boxOpen_ = false;     // it is open
    uint16_t decimalChar_ = '.';
    int32_t pen_ = 0;        // where the line's text is taken to end, in twips from the left margin
    int32_t reached_ = 0;    // where the line's last tab went, or where the line starts
    int32_t origin_ = 0;     // the paragraph's edge, which tabs count from
    // The paragraph's properties.
    int16_t left_ = 0, right_ = 0, first_ = 0;
    uint16_t align_ = SO_ALIGN_LEFT;
    int32_t line_ = 0, before_ = 0, after_ = 0;
    std::vector<TabStop> tabs_;  // the stops tabs go to
    int32_t interval_ = 720;     // the tab interval past the last stop
};

}  // namespace

std::unique_ptr<Sink> makeHtmlSink(Out &out, const SinkOptions &o) {
    return std::make_unique<HtmlSink>(out, o.cp, o.title);
}

}  // namespace jwhost
