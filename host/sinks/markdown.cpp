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
        lineStart_ = true;
    }

    void beginRun(const CharState &s) override {
        state_ = s;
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
            // Spaces at the start of a line would indent it into a code block.
            run_ += lineStart_ ? "&#32;" : " ";
            if (!sawText_) leadLen_ = run_.size();
            return;
        }
        if (escaped_[b] || (lineStart_ && escapedAtLineStart(b))) run_ += '\\';
        if (b < 128) run_ += static_cast<char>(b);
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
            if (lineStart_ || !plain_[bytes[i]]) {
                MarkdownSink::text(cp_[bytes[i]], bytes[i]);
                ++i;
                continue;
            }
            if (run_.size() > kMaxRun) {
                out_.tooLarge();
                return;
            }
            size_t j = i;
            while (j < n && plain_[bytes[j]]) ++j;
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
        // of an emphasised run stays outside.
        size_t a = 0, b = core.size();
        if (state_.bold || state_.italic) {
            while (a < b && !asciiAlnum(static_cast<uint8_t>(core[a])) && static_cast<uint8_t>(core[a]) < 0x80) ++a;
            while (b > a && !asciiAlnum(static_cast<uint8_t>(core[b - 1])) && static_cast<uint8_t>(core[b - 1]) < 0x80) --b;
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
        switch (code) {
        case SO_SPECIAL_TAB: emit("&#9;"); lineStart_ = false; break;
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
            out_.put("<div style=\"break-after: page\"></div>");
            anyWritten_ = true;
            contentWritten_ = false;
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
        if (pendingBreak_) {
            // A line break ends no paragraph: the empty line it starts holds a no-break space.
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
