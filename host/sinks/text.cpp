// The plain-text format: paragraphs as lines, tabs as tab characters, line
// breaks as newlines, page breaks as form feeds, in UTF-8.
#include <cstring>

#include "ascii.h"

#include "sinks/sinks.h"

namespace jwhost {

namespace {

class TextSink : public ModelSink {
public:
    TextSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {
        printableSame_ = true;
        for (int b = 0x20; b < 0x7F; ++b) {
            const CodeChar &c = cp[static_cast<uint8_t>(b)];
            printableSame_ = printableSame_ && c.utf8Len == 1 && static_cast<uint8_t>(c.utf8[0]) == b;
        }
    }

protected:
    void text(const CodeChar &c, uint8_t) override { out_.putFixed(c.utf8, c.utf8Len); }
    // The characters go straight into the output's buffer: stretches of printable ASCII
    // are copied many bytes at a time, and each other byte's UTF-8 form is a fixed copy
    // of eight bytes of which its length is kept.
    void texts(const uint8_t *bytes, size_t n) override {
        while (n > 0) {
            size_t piece = n < kPiece ? n : kPiece;
            char *start = out_.room(piece * sizeof(CodeChar::utf8));
            char *p = start;
            size_t i = 0;
            while (i < piece) {
                if (printableSame_) {
                    size_t ascii = copyAscii<0>(bytes + i, p, piece - i, kNoStops);
                    i += ascii;
                    p += ascii;
                    if (i == piece) break;
                }
                const CodeChar &c = cp_[bytes[i++]];
                std::memcpy(p, c.utf8, sizeof c.utf8);
                p += c.utf8Len;
            }
            out_.advance(p);
            bytes += piece;
            n -= piece;
        }
    }
    void specialChar(uint16_t code, const CharState &) override {
        switch (code) {
        case SO_SPECIAL_TAB: out_.put('\t'); break;
        case SO_SPECIAL_LINEBREAK: out_.put('\n'); break;
        case SO_SPECIAL_PAGEBREAK: out_.put('\f'); break;
        case SO_SPECIAL_NBSPACE: out_.put("\xC2\xA0"); break;      // U+00A0
        case SO_SPECIAL_NBHYPHEN: out_.put("\xE2\x80\x91"); break;  // U+2011
        default: out_.put(fieldText(code)); break;
        }
    }
    void endParagraph() override { out_.put('\n'); }

private:
    // Bytes written through one window of the output: each takes at most eight bytes there.
    static constexpr size_t kPiece = Out::kBufferSize / sizeof(CodeChar::utf8) / 8;
    static constexpr uint8_t kNoStops[kMaxStops] = {};
    bool printableSame_;  // every printable ASCII byte's UTF-8 form is the byte itself
};

}  // namespace

std::unique_ptr<Sink> makeTextSink(Out &out, const SinkOptions &o) { return std::make_unique<TextSink>(out, o.cp); }

}  // namespace jwhost
