// The Markdown format: emphasis for bold and italic, ~~ for strike-through,
// HTML tags for what Markdown lacks (underline, sub- and superscript), every
// character that Markdown (CommonMark and pandoc's dialect) gives a meaning
// escaped.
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

class MarkdownSink : public ModelSink {
public:
    using ModelSink::ModelSink;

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
        firstSafe_ = lastSafe_ = false;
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
        if (alwaysEscaped(b) || (lineStart_ && escapedAtLineStart(b))) run_ += '\\';
        if (b < 128) run_ += static_cast<char>(b);
        else run_.append(c.text());
        if (!sawText_) firstSafe_ = asciiAlnum(b);
        lastSafe_ = asciiAlnum(b);
        sawText_ = true;
        lineStart_ = false;
        trailStart_ = run_.size();
    }

    // The run's characters with text() called directly, so that it is inlined.
    void texts(const uint8_t *bytes, size_t n) override {
        for (size_t i = 0; i < n; ++i) MarkdownSink::text(cp_[bytes[i]], bytes[i]);
    }

    void endRun() override {
        prepare();
        if (!sawText_) {
            out_.put(run_);
            return;
        }
        std::string_view all(run_);
        std::string_view lead = all.substr(0, leadLen_);
        std::string_view core = all.substr(leadLen_, trailStart_ - leadLen_);
        std::string_view trail = all.substr(trailStart_);
        // Delimiters work only next to letters or digits; elsewhere the HTML
        // equivalents say the same without depending on the neighbours.
        bool safe = firstSafe_ && lastSafe_;
        bool emph = state_.bold || state_.italic;
        bool tildes = state_.strike && safe && !emph;
        const char *stars = !safe ? "" : state_.bold && state_.italic ? "***" : state_.bold ? "**" : state_.italic ? "*" : "";
        std::string open, close;
        if (state_.script == Script::Superscript) open += "<sup>", close.insert(0, "</sup>");
        if (state_.script == Script::Subscript) open += "<sub>", close.insert(0, "</sub>");
        if (state_.underline) open += "<u>", close.insert(0, "</u>");
        if (state_.strike && !tildes) open += "<del>", close.insert(0, "</del>");
        if (state_.strike && tildes) open += "~~", close.insert(0, "~~");
        if (!safe && state_.bold) open += "<strong>", close.insert(0, "</strong>");
        if (!safe && state_.italic) open += "<em>", close.insert(0, "</em>");
        open += stars;
        close.insert(0, stars);
        out_.put(lead);
        out_.put(open);
        out_.put(core);
        out_.put(close);
        out_.put(trail);
    }

    void specialChar(uint16_t code, const CharState &) override {
        switch (code) {
        case SO_SPECIAL_TAB: emit("&#9;"); lineStart_ = false; break;
        case SO_SPECIAL_LINEBREAK:
            // Written when more follows: at the end of a paragraph it needs another form.
            if (pendingBreak_) prepare();
            breakAfterContent_ = contentWritten_;
            pendingBreak_ = true;
            lineStart_ = true;
            break;
        case SO_SPECIAL_PAGEBREAK:
            // Markdown has no pages: a line break that asks for a new page when printed.
            emit("<br style=\"page-break-after: always\">\n");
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
        if (pendingBreak_) {
            pendingBreak_ = false;
            prepare();
            out_.put("<br>");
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
            // A backslash before the newline is a hard break only after content.
            out_.put(breakAfterContent_ ? "\\\n" : "<br>\n");
        }
    }
    void emit(std::string_view s) {
        prepare();
        out_.put(s);
    }

    CharState state_;            // the open run's state
    std::string run_;            // the open run's Markdown text (its capacity is reused)
    size_t leadLen_ = 0;         // bytes of run_ before its first non-space
    size_t trailStart_ = 0;      // bytes of run_ up to its last non-space
    bool sawText_ = false;       // the run has a non-space character
    bool firstSafe_ = false;     // its first non-space is an ASCII letter or digit
    bool lastSafe_ = false;      // its last non-space is an ASCII letter or digit
    bool lineStart_ = true;      // the next character starts a line
    bool pendingBreak_ = false;  // a line break waits for more content
    bool breakAfterContent_ = false;  // that break follows content of its paragraph
    bool contentWritten_ = false;  // the paragraph has written something
    bool anyWritten_ = false;    // some paragraph has written something
};

}  // namespace

std::unique_ptr<Sink> makeMarkdownSink(Out &out, const SinkOptions &o) {
    return std::make_unique<MarkdownSink>(out, o.cp);
}

}  // namespace jwhost
