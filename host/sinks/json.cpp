// The JSON format: the document as the host sees it (docs/json-output.md):
// margins, fonts, and paragraphs with their properties and runs.
#include <cstdio>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

// Writes one code point as it must stand inside a JSON string; the caller writes the quotes around
// it. asIs is the table entry the code point came from, and putJsonChar passes it only when that
// entry holds exactly one code point, so it never stands for more than cp.
void putJsonCp(Out &out, uint32_t cp, const CodeChar *asIs = nullptr) {
    switch (cp) {
    case '"': out.put("\\\""); return;
    case '\\': out.put("\\\\"); return;
    case '\n': out.put("\\n"); return;
    case '\t': out.put("\\t"); return;
    default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
        out.put("\\u");
        out.putHex(cp, 4);
        return;
    }
    putUtf8(out, cp, asIs);
}

// One byte of the document may map to several code points, which are escaped one by one; an entry
// with none writes nothing.
void putJsonChar(Out &out, const CodeChar &c) {
    if (c.cpCount == 1) putJsonCp(out, c.cp[0], &c);
    else for (uint8_t i = 0; i < c.cpCount; ++i) putJsonCp(out, c.cp[i]);
}

// A string of bytes taken as UTF-8 (file names).
void putJsonBytes(Out &out, const std::string &s) {
    out.put('"');
    // The loop variable is unsigned because a plain char may be signed: bytes from 0x80 up would
    // then be negative and pass the ASCII test below.
    for (unsigned char b : s) {
        // Bytes of a multi-byte sequence are copied unchanged. Through putJsonCp, the two bytes C3
        // A9 of "é" would be taken as the separate characters U+00C3 and U+00A9.
        if (b < 0x80) putJsonCp(out, b);
        else out.put(static_cast<char>(b));
    }
    out.put('"');
}

// The value is a string for a known alignment and a bare number otherwise, so readers of the JSON
// must accept both. The tab flag picks which set of names applies.
void putAlign(Out &out, uint16_t a, bool tab) {
    if (const char *n = alignName(a, tab)) {
        out.put('"');
        out.put(n);
        out.put('"');
    } else {
        out.putInt(a);  // a value outside the vocabulary, as sent
    }
}

// Zero means that no character is set and becomes null, not an empty string. Others pass through
// putJsonCp, so a quotation mark used as a leader is still escaped.
void putCharOrNull(Out &out, uint16_t ch) {
    if (!ch) {
        out.put("null");
        return;
    }
    out.put('"');
    putJsonCp(out, ch);
    out.put('"');
}

// A null result makes specialChar write the numeric code instead, so an unknown code is kept in
// the output.
const char *specialName(uint16_t code) {
    switch (code) {
    case SO_SPECIAL_TAB: return "tab";
    case SO_SPECIAL_LINEBREAK: return "linebreak";
    case SO_SPECIAL_PAGEBREAK: return "pagebreak";
    case SO_SPECIAL_NBSPACE: return "nbspace";
    case SO_SPECIAL_NBHYPHEN: return "nbhyphen";
    case SO_SPECIAL_DATE: return "date";
    case SO_SPECIAL_TIME: return "time";
    case SO_SPECIAL_PAGENUMBER: return "pagenumber";
    case SO_SPECIAL_MISSING: return "missing";
    default: return nullptr;
    }
}

// The hooks write one JSON object in pieces, and each opening hook leaves something open for later
// ones: beginDocument the paragraphs array, beginParagraph the runs array, beginRun the text
// string. A new key must go where its enclosing object is open and no array or string is.
class JsonSink : public ModelSink {
public:
    // The characters collect as their forms, each one copy, when every form is short.
    JsonSink(Out &out, const CodePage &cp, std::string source, const CodePageGuess *choice)
        : ModelSink(out, cp), source_(CodePage::validUtf8(source)), choice_(choice ? *choice : givenCodePage(cp.name())) {
        // Both members have initialisers and are built before this body runs. The pointer refers
        // to a member, so it stays good as long as the sink lives.
        if (rendered_.forms(forms_)) keepForms(&forms_);
    }

protected:
    void beginDocument() override {
        out_.put("{\n\"format\": \"jwconvert-json\",\n\"schema\": 1,\n\"source\": ");
        putJsonBytes(out_, source_);
        out_.put(",\n\"encoding\": ");
        putJsonBytes(out_, cp_.name());
        out_.put(",\n\"encodingChoice\": {\"basis\": \"");
        out_.put(basisName(choice_.basis));
        char confidence[16];
        // Rounded to three decimals: 0.8766 is written as 0.877.
        std::snprintf(confidence, sizeof confidence, "%.3f", choice_.confidence);
        out_.put("\", \"confidence\": ");
        out_.put(confidence);
        out_.put(", \"language\": ");
        if (choice_.language.empty()) out_.put("null");
        else putJsonBytes(out_, choice_.language);
        out_.put("}");
        out_.put(",\n\"margins\": ");
        // null tells missing margins apart from margins of zero.
        if (haveMargins_) {
            out_.put("{\"left\": ");
            out_.putInt(leftMargin_);
            out_.put(", \"rightEdge\": ");
            out_.putInt(rightEdge_);
            out_.put('}');
        } else {
            out_.put("null");
        }
        out_.put(",\n\"fonts\": [");
        for (size_t i = 0; i < fonts_.size(); ++i) {
            const FontInfo &f = fonts_[i];
            out_.put(i ? ",\n  " : "\n  ");
            out_.put("{\"number\": ");
            out_.putInt(f.number);
            out_.put(", \"family\": ");
            out_.putInt(f.family);
            out_.put(", \"name\": \"");
            // Font names are bytes in the document's code page, so they go through cp_, unlike the
            // source name, which is already UTF-8.
            for (unsigned char b : f.name) putJsonChar(out_, cp_[b]);
            out_.put("\"}");
        }
        out_.put(fonts_.empty() ? "],\n\"paragraphs\": [" : "\n],\n\"paragraphs\": [");
    }

    void beginParagraph(const ParaState &p) override {
        // This relies on paragraphs_ already counting the paragraph being opened: it is 1 for the
        // first, which gets no comma, and 2 for the second.
        out_.put(paragraphs_ > 1 ? ",\n" : "\n");
        out_.put("{\"align\": ");
        putAlign(out_, p.align, false);
        out_.put(", \"indents\": {\"left\": ");
        out_.putInt(p.left);
        out_.put(", \"right\": ");
        out_.putInt(p.right);
        out_.put(", \"first\": ");
        out_.putInt(p.first);
        out_.put("}, \"spacing\": {\"kind\": ");
        out_.putInt(p.spacingKind);
        out_.put(", \"line\": ");
        out_.putInt(p.line);
        out_.put(", \"before\": ");
        out_.putInt(p.before);
        out_.put(", \"after\": ");
        out_.putInt(p.after);
        out_.put("},\n \"tabs\": [");
        for (size_t i = 0; i < p.tabs.size(); ++i) {
            const TabStop &t = p.tabs[i];
            if (i) out_.put(", ");
            out_.put("{\"position\": ");
            out_.putInt(t.position);
            out_.put(", \"align\": ");
            putAlign(out_, t.align, true);
            out_.put(", \"leader\": ");
            putCharOrNull(out_, t.leader);
            out_.put(", \"decimal\": ");
            putCharOrNull(out_, t.decimal);
            out_.put('}');
        }
        out_.put("],\n \"runs\": [");
        // Without this reset the first item of the next paragraph would start with a comma, which
        // is invalid JSON.
        runs_ = 0;
    }

    void beginRun(const CharState &s) override {
        startItem(s);
        out_.put(", \"text\": \"");
    }
    void text(const CodeChar &c, uint8_t) override { putJsonChar(out_, c); }
    void texts(const uint8_t *bytes, size_t n) override { rendered_.put(out_, bytes, n, cp_, writeChar); }
    void endRun() override { out_.put("\"}"); }

    // A special character is an item of the runs array beside the text runs, with "special" in
    // place of "text". It must not arrive between beginRun and endRun, or its object would land
    // inside the open string.
    void specialChar(uint16_t code, const CharState &s) override {
        startItem(s);
        out_.put(", \"special\": ");
        if (const char *n = specialName(code)) {
            out_.put('"');
            out_.put(n);
            out_.put('"');
        } else {
            out_.putInt(code);
        }
        out_.put('}');
    }

    void endParagraph() override { out_.put(runs_ ? "\n ]}" : "]}"); }

    // This hook and the next two only store what they are told, because the paragraphs array may
    // still be open; endDocument writes it after closing that array, so a later call would leave
    // no trace.
    void readInPart(const std::string &reason) override { readInPart_ = reason; }
    void salvaged(const VwSalvage &s) override { salvage_ = s; }
    void suspectText(const SuspectText &s) override { suspect_ = s; }
    void endDocument() override {
        out_.put(paragraphs_ ? "\n]" : "]");
        // The three optional keys are left out entirely when there is nothing to report, so their
        // presence is itself the signal.
        if (!readInPart_.empty()) {
            out_.put(",\n\"readInPart\": ");
            putJsonBytes(out_, readInPart_);
        }
        if (salvage_.salvaged) {
            out_.put(",\n\"salvaged\": {\"textBlocks\": ");
            out_.putInt(salvage_.textBlocks);
            out_.put(", \"textFound\": ");
            out_.putInt(salvage_.textFound);
            out_.put(", \"missingMarks\": ");
            out_.putInt(salvage_.marks);
            out_.put("}");
        }
        if (suspect_.bytes) {
            out_.put(",\n\"suspectText\": {\"bytes\": ");
            out_.putInt(suspect_.bytes);
            out_.put(", \"places\": ");
            out_.putInt(suspect_.places);
            out_.put(", \"offsets\": [");
            for (size_t i = 0; i < suspect_.at.size(); ++i) {
                if (i) out_.put(", ");
                out_.putInt(suspect_.at[i]);
            }
            out_.put("]}");
        }
        out_.put("\n}\n");
    }

private:
    // Writes the separator and the character properties, and leaves the object open for the caller
    // to add its own key and the closing brace. runs_ is tested before it is raised, so the first
    // item sees 0 and gets no comma.
    void startItem(const CharState &s) {
        out_.put(runs_++ ? ",\n  " : "\n  ");
        out_.put("{\"font\": ");
        out_.putInt(s.font);
        out_.put(", \"size\": ");
        out_.putInt(s.size);
        out_.put(", \"bold\": ");
        out_.put(s.bold ? "true" : "false");
        out_.put(", \"italic\": ");
        out_.put(s.italic ? "true" : "false");
        out_.put(", \"underline\": ");
        out_.put(s.underline ? "true" : "false");
        out_.put(", \"strike\": ");
        out_.put(s.strike ? "true" : "false");
        out_.put(", \"script\": ");
        out_.put(s.script == Script::Superscript ? "\"super\"" : s.script == Script::Subscript ? "\"sub\"" : "\"normal\"");
    }

    std::string source_;      // the document's name
    CodePageGuess choice_;    // how the code page was chosen
    std::string readInPart_;  // why the document was read only in part; "" when whole
    // endDocument tests this even if salvaged() was never called, hence the braces, which give it
    // a defined start value.
    VwSalvage salvage_{};     // what salvage met, when it salvaged
    SuspectText suspect_;     // suspect text the filter counted
    size_t runs_ = 0;     // items of the open paragraph so far
    static void writeChar(Out &o, const CodeChar &c) { putJsonChar(o, c); }
    CharTable rendered_{cp_, writeChar};  // each byte's form
    CharForms forms_{};                   // the same, kept for the characters when all fit
};

}  // namespace

// The title becomes "source". The choice may be null, and the constructor then derives one from
// the code page's name.
std::unique_ptr<Sink> makeJsonSink(Out &out, const SinkOptions &o) {
    return std::make_unique<JsonSink>(out, o.cp, o.title, o.choice);
}

}  // namespace jwhost
