// The Markdown formats: emphasis for bold and italic; for CommonMark and GFM
// readers HTML tags for what they lack (underline, strike, sub- and
// superscript), for pandoc its own forms; page breaks as blocks of their own;
// every character that Markdown (CommonMark and pandoc's dialect) gives a
// meaning escaped, so that both read the same paragraphs and emphasis.
#include <cstring>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

// ASCII characters that always get a backslash.
bool alwaysEscaped(uint8_t b) { return b < 128 && std::strchr("\\`*_{}[]<>()#+-.!|~^&$=@", b) && b != 0; }
// Characters with a meaning only at the start of a line.
bool escapedAtLineStart(uint8_t b) { return b == ':' || b == '%'; }
bool asciiAlnum(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Whether code point cp, outside ASCII, is white space or punctuation to the
// readers' emphasis rules (no-break and other spaces, Latin-1's signs, general
// punctuation, arrows, mathematical and technical signs, box drawing, shapes,
// CJK punctuation): a delimiter beside it may not open or close.
bool wideNotAlnum(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) ||
           (cp >= 0x3000 && cp <= 0x303F) || cp == 0xFEFF || cp == 0xFFFD;
}

// Whether code point cp is white space outside ASCII to the readers (a delimiter
// before it never opens).
bool wideSpace(uint32_t cp) {
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The code point of the UTF-8 sequence that starts at s[at] (s is valid UTF-8).
uint32_t utf8At(std::string_view s, size_t at, size_t *len) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
    uint8_t c = b(0);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (at + n > s.size()) n = 1;
    *len = n;
    switch (n) {
    case 2: return (uint32_t{c} & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (uint32_t{c} & 0x0F) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3F);
    case 4: return (uint32_t{c} & 0x07) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3F);
    default: return c;
    }
}

constexpr size_t kMaxRun = size_t{64} << 20;  // bytes of one run held at most

// The readers a Markdown is written for.
enum class Flavour {
    CommonMark,  // CommonMark and GFM (cmark, cmark-gfm, GitHub): HTML tags for underline, strike, scripts
    Pandoc,      // pandoc's Markdown: its own spans, ~~, ^ and ~, which survive into DOCX and ODT
};

class MarkdownSink : public ModelSink {
public:
    MarkdownSink(Out &out, const CodePage &cp, Flavour flavour) : ModelSink(out, cp), flavour_(flavour) {
        // pandoc makes typographic quotes of plain ones unless they are escaped.
        for (int b = 0; b < 256; ++b) {
            escaped_[b] = alwaysEscaped(static_cast<uint8_t>(b)) || (flavour == Flavour::Pandoc && (b == '"' || b == '\''));
            plain_[b] = b >= 0x20 && b < 0x7F && !escaped_[b];
        }
    }

protected:
    void beginParagraph(const ParaState &) override {
        contentWritten_ = false;
        afterPage_ = false;
        lineStart_ = true;
        space_ = false;
    }

    void beginRun(const CharState &s) override {
        state_ = s;
        afterSpace_ = space_ || lineStart_;
        run_.clear();
        leadLen_ = 0;
        trailStart_ = 0;
        sawText_ = false;
    }

    void text(const CodeChar &c, uint8_t b) override {
        // A run is held whole until it ends; one this long comes only from a damaged document.
        if (run_.size() > kMaxRun) {
            out_.tooLarge();
            return;
        }
        if (b == ' ') {
            // Spaces at the start of a line would indent it into a code block; a space
            // after a space is a no-break space, as readers collapse runs of spaces.
            run_ += lineStart_ ? "&#32;" : space_ ? "&nbsp;" : " ";
            space_ = true;
            if (!sawText_) leadLen_ = run_.size();
            return;
        }
        space_ = false;
        // The character's own ASCII (the symbol font's may differ from the byte's).
        bool ascii = c.cpCount == 1 && c.cp[0] < 0x80;
        if (ascii) b = static_cast<uint8_t>(c.cp[0]);
        if (ascii && (escaped_[b] || (lineStart_ && escapedAtLineStart(b)))) run_ += '\\';
        if (ascii) run_ += static_cast<char>(b);
        else run_.append(c.text());
        sawText_ = true;
        lineStart_ = false;
        trailStart_ = run_.size();
    }

    // The run's characters: pieces of bytes that stand for themselves (ASCII that
    // needs no escape, and spaces within a line) go on in one append each.
    void texts(const uint8_t *bytes, size_t n) override {
        size_t i = 0;
        while (i < n) {
            if (lineStart_ || !plain_[bytes[i]] || (space_ && bytes[i] == ' ')) {
                MarkdownSink::text(cp_[bytes[i]], bytes[i]);
                ++i;
                continue;
            }
            if (run_.size() > kMaxRun) {
                out_.tooLarge();
                return;
            }
            size_t j = i;
            while (j < n && plain_[bytes[j]] && !(bytes[j] == ' ' && j > i && bytes[j - 1] == ' ')) ++j;
            space_ = bytes[j - 1] == ' ';
            size_t base = run_.size();
            run_.append(reinterpret_cast<const char *>(bytes + i), j - i);
            size_t k = i;
            if (!sawText_) {
                while (k < j && bytes[k] == ' ') ++k;
                leadLen_ = base + (k - i);
                if (k == j) {
                    i = j;
                    continue;
                }
                sawText_ = true;
            }
            size_t e = j;
            while (e > k && bytes[e - 1] == ' ') --e;
            if (e > k) trailStart_ = base + (e - i);
            i = j;
        }
    }

    void endRun() override {
        prepare();
        if (!sawText_) {
            out_.put(run_);
            last_ = 0;
            return;
        }
        std::string_view all(run_);
        std::string_view lead = all.substr(0, leadLen_);
        std::string_view core = all.substr(leadLen_, trailStart_ - leadLen_);
        std::string_view trail = all.substr(trailStart_);
        // Emphasis delimiters open before a letter or digit and close after one in
        // every reader, whatever stands beside them: the punctuation at the edges
        // of an emphasised run stays outside. A delimiter before punctuation opens
        // too where white space or a line's start stands before it ("Price *£ 5*"),
        // and one after punctuation closes where white space follows, so there the
        // run keeps its punctuation.
        size_t a = 0, b = core.size();
        if (state_.bold || state_.italic) {
            // White space and punctuation outside ASCII too (a no-break space before "km").
            while (a < b) {
                size_t len;
                uint32_t cp = utf8At(core, a, &len);
                if (cp < 0x80 ? asciiAlnum(static_cast<uint8_t>(cp)) : !wideNotAlnum(cp)) break;
                a += len;
            }
            size_t first;
            if (a > 0 && a < b && (afterSpace_ || !lead.empty()) && !wideSpace(utf8At(core, 0, &first))) a = 0;
            while (b > a) {
                size_t start = b - 1, len;
                while (start > a && (static_cast<uint8_t>(core[start]) & 0xC0) == 0x80) --start;
                uint32_t cp = utf8At(core, start, &len);
                if (cp < 0x80 ? asciiAlnum(static_cast<uint8_t>(cp)) : !wideNotAlnum(cp)) break;
                b = start;
            }
            // Likewise a delimiter after punctuation closes where a space follows it in the run.
            if (b > a && b < core.size() && !trail.empty()) {
                size_t last = core.size() - 1, len;
                while (last > b && (static_cast<uint8_t>(core[last]) & 0xC0) == 0x80) --last;
                if (!wideSpace(utf8At(core, last, &len))) b = core.size();
            }
        }
        const char *stars = a == b ? "" : state_.bold && state_.italic ? "***" : state_.bold ? "**" : state_.italic ? "*" : "";
        bool pandoc = flavour_ == Flavour::Pandoc;
        const char *opens[3] = {}, *closes[3] = {};  // outermost first
        int marks = 0;
        if (state_.underline) {
            opens[marks] = pandoc ? "[" : "<u>";
            closes[marks++] = pandoc ? "]{.underline}" : "</u>";
        }
        if (state_.strike) {
            opens[marks] = pandoc ? "~~" : "<del>";
            closes[marks++] = pandoc ? "~~" : "</del>";
        }
        if (state_.script != Script::Normal) {
            bool sup = state_.script == Script::Superscript;
            opens[marks] = pandoc ? (sup ? "^" : "~") : (sup ? "<sup>" : "<sub>");
            closes[marks++] = pandoc ? (sup ? "^" : "~") : (sup ? "</sup>" : "</sub>");
        }
        // pandoc's super- and subscripts hold no bare space: an escaped one is its no-break space.
        bool escapeSpaces = pandoc && state_.script != Script::Normal;
        piece(lead);
        for (int i = 0; i < marks; ++i) piece(opens[i]);
        piece(core.substr(0, a), escapeSpaces);
        piece(stars);
        piece(core.substr(a, b - a), escapeSpaces);
        piece(stars);
        piece(core.substr(b), escapeSpaces);
        for (int i = marks; i-- > 0;) piece(closes[i]);
        piece(trail);
    }

    // Writes a piece of a run. Delimiters side by side would merge into another
    // one (** and * into ***, ~~ and ~, [ and ^ into a footnote): an empty HTML
    // comment between them keeps them apart in every reader.
    void piece(std::string_view s, bool escapeSpaces = false) {
        if (s.empty()) return;
        char next = s.front();
        bool delim = next == '*' || next == '~' || next == '^';
        if (delim && (last_ == next || (last_ == '[' && next == '^'))) out_.put("<!-- -->");
        if (!escapeSpaces) {
            out_.put(s);
        } else {
            for (char c : s) {
                if (c == ' ') out_.put("\\ ");
                else out_.put(c);
            }
        }
        last_ = s.back();
        // An escaped delimiter is text: it merges with nothing.
        if (s.size() >= 2 && s[s.size() - 2] == '\\') last_ = 0;
    }

    void specialChar(uint16_t code, const CharState &) override {
        last_ = 0;
        space_ = false;
        switch (code) {
        // Markdown has no tab stops: a tab is a gap of two em spaces, which no reader collapses.
        case SO_SPECIAL_TAB: emit("&emsp;&emsp;"); lineStart_ = false; break;
        case SO_SPECIAL_LINEBREAK:
            // Written when more follows: at the end of a paragraph it needs another form.
            if (pendingBreak_) prepare();
            pendingBreak_ = true;
            lineStart_ = true;
            break;
        case SO_SPECIAL_PAGEBREAK:
            // Markdown has no pages: a block of its own that asks for a new page when printed.
            // The paragraph goes on after it as a new one.
            if (pendingBreak_) {
                pendingBreak_ = false;
                if (contentWritten_) out_.put("\\\n&nbsp;");
            }
            if (anyWritten_) out_.put("\n\n");
            if (flavour_ == Flavour::Pandoc) {
                // pandoc keeps a raw block only for its own format: one for each that has pages.
                out_.put("```{=openxml}\n<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>\n```\n\n"
                         "```{=opendocument}\n<text:p text:style-name=\"Pagebreak\"/>\n```\n\n"
                         "```{=latex}\n\\newpage\n```\n\n"
                         "```{=html}\n<div style=\"break-after: page\"></div>\n```");
            } else {
                out_.put("<div style=\"break-after: page\"></div>");
            }
            anyWritten_ = true;
            contentWritten_ = false;
            afterPage_ = true;
            lineStart_ = true;
            break;
        case SO_SPECIAL_NBSPACE: emit("&nbsp;"); lineStart_ = false; break;
        case SO_SPECIAL_NBHYPHEN: emit("&#8209;"); lineStart_ = false; break;
        default: {
            std::string f;
            for (const char *p = fieldText(code); *p; ++p) {
                if (alwaysEscaped(static_cast<uint8_t>(*p))) f += '\\';
                f += *p;
            }
            emit(f);
            lineStart_ = false;
            break;
        }
        }
    }

    void endParagraph() override {
        last_ = 0;
        if (pendingBreak_ || !contentWritten_) {
            // A line break ends no paragraph: the empty line it starts holds a no-break
            // space; so does an empty paragraph, which readers would drop (the blank lines
            // of a signature block). A page break ending the paragraph adds none.
            if (!contentWritten_ && afterPage_) return;
            prepare();
            out_.put("&nbsp;");
        }
    }

    void endDocument() override {
        if (anyWritten_) out_.put('\n');
    }

private:
    // Starts the paragraph's output (a blank line after the one before) and
    // writes a waiting line break.
    void prepare() {
        if (!contentWritten_) {
            if (anyWritten_) out_.put("\n\n");
            contentWritten_ = anyWritten_ = true;
        }
        if (pendingBreak_) {
            pendingBreak_ = false;
            out_.put("\\\n");  // a hard line break in every reader, at the paragraph's start too
        }
    }
    void emit(std::string_view s) {
        prepare();
        out_.put(s);
    }

    Flavour flavour_;            // the readers written for
    bool escaped_[256];          // the byte always gets a backslash
    bool plain_[256];            // within a line the byte stands for itself (spaces too)
    CharState state_;            // the open run's state
    std::string run_;            // the open run's Markdown text (its capacity is reused)
    size_t leadLen_ = 0;         // bytes of run_ before its first non-space
    size_t trailStart_ = 0;      // bytes of run_ up to its last non-space
    bool sawText_ = false;       // the run has a non-space character
    bool lineStart_ = true;      // the next character starts a line
    bool pendingBreak_ = false;  // a line break waits for more content
    bool space_ = false;         // the last character of the paragraph's text was a space
    bool afterSpace_ = false;    // the run began after a space or at a line's start
    bool afterPage_ = false;     // a page break was the paragraph's last output
    char last_ = 0;              // the last character a run wrote, 0 after anything else
    bool contentWritten_ = false;  // the paragraph has written something
    bool anyWritten_ = false;    // some paragraph has written something
};

}  // namespace

std::unique_ptr<Sink> makeMarkdownSink(Out &out, const SinkOptions &o) {
    return std::make_unique<MarkdownSink>(out, o.cp, Flavour::CommonMark);
}

std::unique_ptr<Sink> makePandocMarkdownSink(Out &out, const SinkOptions &o) {
    return std::make_unique<MarkdownSink>(out, o.cp, Flavour::Pandoc);
}

}  // namespace jwhost
