// The trace format: one line per output call with its arguments, as the test
// host's recorder writes them.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

// Writes each output call as a line of text the moment it arrives, keeping no document model, so
// the trace shows the calls in their order with their raw numeric arguments. Most calls go through
// one printf-style helper. Font names, which need escaping and have no length limit here, are
// written piece by piece, and characters below 256 are copied from a table built with the sink.
// The only state that changes an answer is whether the end break has been seen.
class TraceSink : public Sink {
public:
    explicit TraceSink(Out &out) : Sink(out) {}

    void sectionBegin(uint16_t zero) override { line("SOSectionBegin %u", zero); }
    void fontTableBegin() override { line("SOFontTableBegin"); }
    void fontEntry(uint16_t number, uint16_t family, const char *name) override {
        out_.put("SOFontEntry ");
        out_.putInt(number);
        out_.put(" 0x");
        out_.putHex(family, 4);
        out_.put(" \"");
        for (const char *c = name; *c; ++c) {
            unsigned char b = static_cast<unsigned char>(*c);
            // Quotes and backslashes are escaped too, so the closing quote stays unambiguous: a
            // name byte '"' comes out as \x22.
            if (b < 32 || b > 126 || b == '"' || b == '\\') {
                out_.put("\\x");
                out_.putHex(b, 2);
            } else {
                out_.put(static_cast<char>(b));
            }
        }
        out_.put("\"\n");
    }
    void fontTableEnd() override { line("SOFontTableEnd"); }
    void margins(int16_t left, int16_t rightEdge) override { line("SOMargins %d %d", left, rightEdge); }
    void charHeight(int16_t h) override { line("SOCharHeight %d", h); }
    void charFont(uint16_t f) override { line("SOCharFont %u", f); }
    void charAttr(uint16_t attr, uint16_t on) override { line("SOCharAttr %u %u", attr, on); }
    void paraIndents(int16_t l, int16_t r, int16_t f) override { line("SOParaIndents %d %d %d", l, r, f); }
    void paraAlign(uint16_t a) override { line("SOParaAlign %u", a); }
    void paraSpacing(uint16_t kind, int32_t l, int32_t b, int32_t a) override {
        line("SOParaSpacing %u %d %d %d", kind, l, b, a);
    }
    void tabsBegin() override { line("SOTabsBegin"); }
    void tab(const SoTabStop &t) override {
        // The decimal and leader characters print as numbers, so '.' shows as 46 and no leader as
        // 0.
        line("SOTab %u %u %u %d", t.alignment, t.decimalChar, t.leaderChar, t.position);
    }
    void tabsEnd() override { line("SOTabsEnd"); }
    void character(uint16_t ch) override {
        if (ch < charLines_.size()) return out_.putFixed(charLines_[ch].s, charLines_[ch].n);
        out_.put("SOChar ");
        out_.putInt(ch);
        out_.put('\n');
    }
    void special(uint16_t code, uint16_t count) override { line("SOSpecialChar %u %u", code, count); }
    int32_t breakCall(uint16_t type, uint16_t zero) override {
        // The end break itself is answered with SO_STOP, and so is every break after it; earlier
        // ones let reading go on.
        int32_t answer = ended_ || type == SO_BREAK_END ? SO_STOP : SO_CONTINUE;
        if (type == SO_BREAK_END) ended_ = true;
        line("SOBreak %u %u -> %d", type, zero, answer);
        return answer;
    }

private:
    // The line of each character below 256, made once: a character costs one copy.
    struct CharLine {
        char s[16];  // "SOChar N\n", not NUL-terminated
        uint8_t n;   // its bytes
    };
    static std::array<CharLine, 256> makeCharLines() {
        std::array<CharLine, 256> lines{};
        for (size_t ch = 0; ch < lines.size(); ++ch) {
            char tmp[sizeof lines[ch].s + 1];
            // The longest line, "SOChar 255\n", has 11 bytes and fits s; tmp has one byte more for
            // the NUL, which the copy leaves out. For 65 the line is "SOChar 65\n" and n is 10.
            int n = std::snprintf(tmp, sizeof tmp, "SOChar %zu\n", ch);
            std::memcpy(lines[ch].s, tmp, static_cast<size_t>(n));
            lines[ch].n = static_cast<uint8_t>(n);
        }
        return lines;
    }
    std::array<CharLine, 256> charLines_ = makeCharLines();

    // Adds the newline itself, so formats carry none. The attribute counts the hidden this as
    // argument 1, which makes fmt number 2.
    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[128];
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the full length even when it cuts the text, so the length is capped at
        // the 127 bytes buf can hold before its NUL.
        out_.put(std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
        out_.put('\n');
    }
};

}  // namespace

std::unique_ptr<Sink> makeTraceSink(Out &out, const SinkOptions &) { return std::make_unique<TraceSink>(out); }

}  // namespace jwhost
