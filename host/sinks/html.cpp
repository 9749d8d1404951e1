// The HTML format: one standalone HTML5 page. The font table becomes CSS
// classes; sizes, attributes, alignment, indents, spacing and page margins
// become styles; tab stops go into tab-size and a data attribute.
#include <cstdio>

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

char tabLetter(uint16_t a) {
    switch (a) {
    case SO_ALIGN_RIGHT: return 'r';
    case SO_ALIGN_CENTER: return 'c';
    case SO_ALIGN_DECIMAL: return 'd';
    default: return 'l';
    }
}

class HtmlSink : public ModelSink {
public:
    HtmlSink(Out &out, const CodePage &cp, std::string title) : ModelSink(out, cp), title_(CodePage::validUtf8(title)) {}

protected:
    void beginDocument() override {
        out_.put("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
        for (unsigned char b : title_) {
            if (b < 0x80) putHtml(out_, b);
            else out_.put(static_cast<char>(b));  // file names are taken as UTF-8
        }
        if (title_.empty()) out_.put("Document");
        out_.put("</title>\n<style>\n");
        out_.put("body { margin: 0; padding: 36pt 0");
        if (haveMargins_) {
            out_.put("; padding-left: ");
            putPoints(out_, leftMargin_);
            if (rightEdge_ > leftMargin_) {
                out_.put("; max-width: ");
                putPoints(out_, int64_t{rightEdge_} - leftMargin_);
            }
        }
        out_.put("; }\n");
        out_.put("p { margin: 0; white-space: pre-wrap; }\n");
        out_.put(".page-break { page-break-after: always; }\n");
        for (const FontInfo &f : fonts_) {
            out_.put(".f");
            out_.putInt(f.number);
            out_.put(" { font-family: \"");
            for (unsigned char b : f.name) {
                const CodeChar &c = cp_[b];
                for (uint8_t i = 0; i < c.cpCount; ++i) putCss(out_, c.cp[i]);
            }
            out_.put("\"; }\n");
        }
        out_.put("</style>\n</head>\n<body>\n");
    }

    void beginParagraph(const ParaState &p) override {
        out_.put("<p style=\"text-align: ");
        out_.put(alignCss(p.align));
        out_.put("; margin-left: ");
        putPoints(out_, p.left);
        out_.put("; margin-right: ");
        putPoints(out_, p.right);
        out_.put("; text-indent: ");
        putPoints(out_, int64_t{p.first} - p.left);
        if (p.line > 0) {
            out_.put("; line-height: ");
            putPoints(out_, p.line);
        }
        out_.put("; margin-top: ");
        putPoints(out_, p.before);
        out_.put("; margin-bottom: ");
        putPoints(out_, p.after);
        // CSS has one tab interval: the document's default interval, seen as the
        // equal spacing of the last three stops; without it the browser's own.
        size_t n = p.tabs.size();
        if (n >= 3) {
            int64_t d1 = int64_t{p.tabs[n - 1].position} - p.tabs[n - 2].position;
            int64_t d2 = int64_t{p.tabs[n - 2].position} - p.tabs[n - 3].position;
            if (d1 > 0 && d1 == d2) {
                out_.put("; tab-size: ");
                putPoints(out_, d1);
            }
        }
        out_.put('"');
        if (n) {
            // Every stop: position in twips, alignment letter (l, r, c, d), leader if any.
            out_.put(" data-tab-stops=\"");
            for (size_t i = 0; i < n; ++i) {
                if (i) out_.put(' ');
                out_.putInt(p.tabs[i].position);
                out_.put(tabLetter(p.tabs[i].align));
                if (p.tabs[i].leader) putHtml(out_, p.tabs[i].leader);
            }
            out_.put('"');
        }
        out_.put('>');
        empty_ = true;
    }

    void beginRun(const CharState &s) override {
        empty_ = false;
        run_ = s;
        out_.put("<span");
        if (font(s.font)) {
            out_.put(" class=\"f");
            out_.putInt(s.font);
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

    void text(const CodeChar &c, uint8_t) override { putHtmlChar(out_, c); }
    void texts(const uint8_t *bytes, size_t n) override { rendered_.put(out_, bytes, n, cp_, writeChar); }

    void endRun() override {
        if (run_.script == Script::Subscript) out_.put("</sub>");
        if (run_.script == Script::Superscript) out_.put("</sup>");
        if (run_.strike) out_.put("</s>");
        if (run_.underline) out_.put("</u>");
        if (run_.italic) out_.put("</i>");
        if (run_.bold) out_.put("</b>");
        out_.put("</span>");
    }

    void specialChar(uint16_t code, const CharState &) override {
        empty_ = false;
        switch (code) {
        case SO_SPECIAL_TAB: out_.put("<span class=\"tab\">\t</span>"); break;
        case SO_SPECIAL_LINEBREAK: out_.put("<br>"); break;
        case SO_SPECIAL_PAGEBREAK: out_.put("<br class=\"page-break\">"); break;
        case SO_SPECIAL_NBSPACE: out_.put("&nbsp;"); break;
        case SO_SPECIAL_NBHYPHEN: out_.put("&#8209;"); break;
        case SO_SPECIAL_DATE: out_.put("<span class=\"field\" data-field=\"date\">[Date]</span>"); break;
        case SO_SPECIAL_TIME: out_.put("<span class=\"field\" data-field=\"time\">[Time]</span>"); break;
        case SO_SPECIAL_PAGENUMBER: out_.put("<span class=\"field\" data-field=\"page\">[Page]</span>"); break;
        default: break;
        }
    }

    void endParagraph() override {
        if (empty_) out_.put("<br>");  // an empty paragraph keeps its line
        out_.put("</p>\n");
    }

    void endDocument() override { out_.put("</body>\n</html>\n"); }

private:
    static void writeChar(Out &o, const CodeChar &c) { putHtmlChar(o, c); }
    CharTable rendered_{cp_, writeChar};  // each byte's form
    std::string title_;   // the page title
    CharState run_;       // the open run's state
    bool empty_ = true;   // the open paragraph has no content yet
};

}  // namespace

std::unique_ptr<Sink> makeHtmlSink(Out &out, const SinkOptions &o) {
    return std::make_unique<HtmlSink>(out, o.cp, o.title);
}

}  // namespace jwhost
