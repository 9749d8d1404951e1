// The RTF format: the font table with families, pitches and modern stand-ins,
// the page, character attributes, paragraph properties and tab stops with their
// alignments and leaders, in twips as the document has them. Tabs, fields and
// the other special characters stay in their run's group. Characters outside ASCII go out as \u escapes without fallback
// characters (\uc0), which every current reader understands.
#include <cstdio>
#include <cstring>

#include "fonts.h"

#include "sinks/sinks.h"

namespace jwhost {

namespace {

void putUnicode(Out &out, uint32_t cp) {
    if (cp > 0xFFFF) {
        uint32_t v = cp - 0x10000;
        putUnicode(out, 0xD800 + (v >> 10));
        putUnicode(out, 0xDC00 + (v & 0x3FF));
        return;
    }
    out.put("\\u");
    out.putInt(static_cast<int16_t>(static_cast<uint16_t>(cp)));  // RTF takes signed 16-bit values
    out.put(' ');  // with \uc0 no fallback character follows; the space ends the control word
}

// Writes one code point escaped for RTF text; semicolons too where asked (font names).
void putRtf(Out &out, uint32_t cp, bool semicolon = false) {
    if (cp == '\\' || cp == '{' || cp == '}') {
        out.put('\\');
        out.put(static_cast<char>(cp));
    } else if (semicolon && cp == ';') {
        out.put("\\'3b");
    } else if (cp >= 0x20 && cp < 0x7F) {
        out.put(static_cast<char>(cp));
    } else {
        putUnicode(out, cp);
    }
}

void putRtfChar(Out &out, const CodeChar &c, bool semicolon = false) {
    for (uint8_t i = 0; i < c.cpCount; ++i) putRtf(out, c.cp[i], semicolon);
}

void control(Out &out, const char *word, int64_t value) {
    out.put(word);
    out.putInt(value);
}

class RtfSink : public ModelSink {
public:
    RtfSink(Out &out, const CodePage &cp) : ModelSink(out, cp) { sizeCap_ = kPageSizeCap; }

protected:
    void beginDocument() override {
        out_.put("{\\rtf1\\ansi\\ansicpg1252\\uc0");
        if (!fonts_.empty()) control(out_, "\\deff", fonts_.front().number);
        out_.put("\n{\\fonttbl");
        // Each font with its family and pitch, named by its modern stand-in, with
        // the document's own name as the alternative: LibreOffice takes neither the
        // family nor \\falt when it lacks a named font (it shows "Times Roman" in
        // a sans-serif face), so the name it looks up must be one it has.
        for (const FontInfo &f : fonts_) {
            const FontFace &face = fontFace(f.family, f.name);
            control(out_, "{\\f", f.number);
            out_.put('\\');
            out_.put(face.rtf);
            control(out_, "\\fprq", face.rtfPitch);
            out_.put("\\fcharset0\\uc0 ");
            out_.put(face.standIn);
            out_.put("{\\*\\falt ");
            for (unsigned char b : f.name) putRtfChar(out_, cp_[b], true);
            out_.put("};}");
        }
        out_.put("}\n");
        PageLayout page = pageLayout(haveMargins_, leftMargin_, rightEdge_);
        control(out_, "\\paperw", page.width);
        control(out_, "\\paperh", page.height);
        control(out_, "\\margl", page.left);
        control(out_, "\\margr", page.right);
        control(out_, "\\margt", page.top);
        control(out_, "\\margb", page.bottom);
        out_.put('\n');
    }

    void beginParagraph(const ParaState &p) override {
        out_.put("\\pard");  // runs are groups of their own, so no \\plain (which would also reset \\uc)
        switch (p.align) {
        case SO_ALIGN_RIGHT: out_.put("\\qr"); break;
        case SO_ALIGN_CENTER: out_.put("\\qc"); break;
        case SO_ALIGN_JUSTIFY: out_.put("\\qj"); break;
        default: out_.put("\\ql"); break;
        }
        control(out_, "\\li", p.left);
        control(out_, "\\ri", p.right);
        control(out_, "\\fi", int64_t{p.first} - p.left);
        control(out_, "\\sb", p.before);
        control(out_, "\\sa", p.after);
        // A page break that ended the paragraph before starts this one on a new page.
        if (pageBefore_) out_.put("\\pagebb");
        pageBefore_ = false;
        if (p.line > 0) {
            // A positive \sl is a least line height: a line with larger text grows to hold it.
            control(out_, "\\sl", p.line);
            out_.put("\\slmult0");
        }
        for (const TabStop &t : layoutStops(p)) {
            switch (t.align) {
            case SO_ALIGN_RIGHT: out_.put("\\tqr"); break;
            case SO_ALIGN_CENTER: out_.put("\\tqc"); break;
            case SO_ALIGN_DECIMAL: out_.put("\\tqdec"); break;
            default: break;
            }
            if (t.leader == '.') out_.put("\\tldot");
            else if (t.leader == '_') out_.put("\\tlul");
            control(out_, "\\tx", t.position);
        }
        out_.put(' ');
    }

    void beginRun(const CharState &s) override {
        putPendingPage();
        if (runOpen_ && run_ == s) return;  // the run goes on after a special character
        closeRun();
        openRun(s);
    }

    // Writes the page breaks held, all but keep of them.
    void putPendingPage(unsigned keep = 0) {
        if (pagesPending_ <= keep) return;
        if (!runOpen_) openRun(chars_);
        for (; pagesPending_ > keep; --pagesPending_) out_.put("\\page ");
    }

    void openRun(const CharState &s) {
        space_ = false;
        run_ = s;
        runOpen_ = true;
        // \uc0 again in every group: some readers reset it with \pard.
        out_.put("{\\uc0");
        if (font(s.font)) control(out_, "\\f", s.font);
        if (s.size > 0) control(out_, "\\fs", s.size);
        if (s.bold) out_.put("\\b");
        if (s.italic) out_.put("\\i");
        if (s.underline) out_.put("\\ul");
        if (s.strike) out_.put("\\strike");
        if (s.script == Script::Superscript) out_.put("\\super");
        if (s.script == Script::Subscript) out_.put("\\sub");
        out_.put(' ');
    }

    void text(const CodeChar &c, uint8_t) override { putRtfChar(out_, c); }
    // One past the first of two spaces side by side in bytes[0..n), or 0.
    static size_t doubleSpace(const uint8_t *bytes, size_t n) {
        for (size_t at = 0; at + 1 < n;) {
            const void *sp = std::memchr(bytes + at, ' ', n - 1 - at);
            if (!sp) return 0;
            at = static_cast<size_t>(static_cast<const uint8_t *>(sp) - bytes) + 1;
            if (bytes[at] == ' ') return at;
        }
        return 0;
    }

    // An empty group between two spaces side by side: LibreOffice reads them in one
    // piece of text as a six-per-em space and a space, which widens runs of spaces.
    void texts(const uint8_t *bytes, size_t n) override {
        if (n == 0) return;
        if (space_ && bytes[0] == ' ') out_.put("{}");
        while (n > 0) {
            size_t k = doubleSpace(bytes, n);
            if (k == 0) {
                rendered_.put(out_, bytes, n, cp_, writeChar);
                break;
            }
            rendered_.put(out_, bytes, k, cp_, writeChar);
            out_.put("{}");
            bytes += k;
            n -= k;
        }
        space_ = n > 0 && bytes[n - 1] == ' ';
    }
    // The group stays open: a special character with the run's state goes inside it.
    void endRun() override {}
    void closeRun() {
        if (!runOpen_) return;
        runOpen_ = false;
        out_.put('}');
    }

    void specialChar(uint16_t code, const CharState &s) override {
        if (code == SO_SPECIAL_PAGEBREAK) {
            // Held: at the end of a paragraph it becomes the next one's break before, as
            // \page there would leave an empty line at the top of the new page.
            ++pagesPending_;
            return;
        }
        beginRun(s);
        space_ = false;
        switch (code) {
        case SO_SPECIAL_TAB: out_.put("\\tab "); break;
        case SO_SPECIAL_LINEBREAK: out_.put("\\line "); break;
        case SO_SPECIAL_PAGEBREAK: out_.put("\\page "); break;
        case SO_SPECIAL_NBSPACE: out_.put("\\~"); break;
        case SO_SPECIAL_NBHYPHEN: out_.put("\\_"); break;
        case SO_SPECIAL_DATE: out_.put("{\\field{\\*\\fldinst DATE}{\\fldrslt [Date]}}"); break;
        case SO_SPECIAL_TIME: out_.put("{\\field{\\*\\fldinst TIME}{\\fldrslt [Time]}}"); break;
        case SO_SPECIAL_PAGENUMBER: out_.put("{\\field{\\*\\fldinst PAGE}{\\fldrslt [Page]}}"); break;
        case SO_SPECIAL_MISSING: out_.put("[\\u8230  missing \\u8230 ]"); break;  // \uc0 is in force: no fallback character
        default: break;
        }
    }

    void endParagraph() override {
        putPendingPage(1);
        closeRun();
        out_.put("\\par\n");
        pageBefore_ = pagesPending_ > 0;
        pagesPending_ = 0;
    }
    void endDocument() override {
        // A page break at the very end keeps its empty page.
        if (pageBefore_) out_.put("\\pard\\pagebb\\par\n");
        out_.put("}\n");
    }

private:
    static void writeChar(Out &o, const CodeChar &c) { putRtfChar(o, c); }
    CharTable rendered_{cp_, writeChar};  // each byte's form
    bool space_ = false;     // the run's text so far ends with a space
    CharState run_;          // the open group's state
    bool runOpen_ = false;   // a run's group is open
    unsigned pagesPending_ = 0; // page breaks that wait for what follows them in the paragraph
    bool pageBefore_ = false;   // the next paragraph starts on a new page
};

}  // namespace

std::unique_ptr<Sink> makeRtfSink(Out &out, const SinkOptions &o) { return std::make_unique<RtfSink>(out, o.cp); }

}  // namespace jwhost
