// The RTF format: the font table with families, pitches and modern stand-ins,
// the page, character attributes, paragraph properties and tab stops with their
// alignments and leaders, in twips as the document has them. Tabs, fields and
// the other special characters stay in their run's group. Characters outside ASCII go out as \u escapes without fallback
// characters (\uc0), which every current reader understands.
#include <cstdio>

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
    // The characters collect as their forms, each one copy, when every form is short.
    RtfSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {
        if (rendered_.forms(forms_)) keepForms(&forms_);
    }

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
        if (p.line > 0) {
            // A negative \sl is an exact line height.
            control(out_, "\\sl", p.spacingKind == SO_SPACING_EXACT ? -int64_t{p.line} : int64_t{p.line});
            out_.put("\\slmult0");
        }
        for (const TabStop &t : p.tabs) {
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
        if (runOpen_ && run_ == s) return;  // the run goes on after a special character
        closeRun();
        openRun(s);
    }

    void openRun(const CharState &s) {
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
    void texts(const uint8_t *bytes, size_t n) override { rendered_.put(out_, bytes, n, cp_, writeChar); }
    // The group stays open: a special character with the run's state goes inside it.
    void endRun() override {}
    void closeRun() {
        if (!runOpen_) return;
        runOpen_ = false;
        out_.put('}');
    }

    void specialChar(uint16_t code, const CharState &s) override {
        beginRun(s);
        switch (code) {
        case SO_SPECIAL_TAB: out_.put("\\tab "); break;
        case SO_SPECIAL_LINEBREAK: out_.put("\\line "); break;
        case SO_SPECIAL_PAGEBREAK: out_.put("\\page "); break;
        case SO_SPECIAL_NBSPACE: out_.put("\\~"); break;
        case SO_SPECIAL_NBHYPHEN: out_.put("\\_"); break;
        case SO_SPECIAL_DATE: out_.put("{\\field{\\*\\fldinst DATE}{\\fldrslt [Date]}}"); break;
        case SO_SPECIAL_TIME: out_.put("{\\field{\\*\\fldinst TIME}{\\fldrslt [Time]}}"); break;
        case SO_SPECIAL_PAGENUMBER: out_.put("{\\field{\\*\\fldinst PAGE}{\\fldrslt [Page]}}"); break;
        default: break;
        }
    }

    void endParagraph() override {
        closeRun();
        out_.put("\\par\n");
    }
    void endDocument() override { out_.put("}\n"); }

private:
    static void writeChar(Out &o, const CodeChar &c) { putRtfChar(o, c); }
    CharTable rendered_{cp_, writeChar};  // each byte's form
    CharForms forms_{};                   // the same, kept for the characters when all fit
    CharState run_;          // the open group's state
    bool runOpen_ = false;   // a run's group is open
};

}  // namespace

std::unique_ptr<Sink> makeRtfSink(Out &out, const SinkOptions &o) { return std::make_unique<RtfSink>(out, o.cp); }

}  // namespace jwhost
