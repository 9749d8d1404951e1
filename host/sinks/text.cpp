// The plain-text format: paragraphs as lines, tabs as tab characters, line
// breaks as newlines, page breaks as form feeds, in UTF-8.
#include <cstring>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

class TextSink : public ModelSink {
public:
    TextSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {
        printableSame_ = true;
        for (int b = 0; b < 256; ++b) {
            const CodeChar &c = cp[static_cast<uint8_t>(b)];
            same_[b] = c.utf8Len == 1 && static_cast<uint8_t>(c.utf8[0]) == b;
            if (b >= 0x20 && b < 0x7F) printableSame_ = printableSame_ && same_[b];
        }
    }

protected:
    void text(const CodeChar &c, uint8_t) override { out_.putFixed(c.utf8, c.utf8Len); }
    void texts(const uint8_t *bytes, size_t n) override {
        size_t i = 0;
        while (i < n) {
            // Bytes that are their own UTF-8 (ASCII in most code pages) go out as one piece.
            size_t j = i;
            if (printableSame_) {
                // Eight bytes at a time while all are printable ASCII (0x20 to 0x7E): a byte
                // below 0x20 borrows, one of 0x7F carries and one above sets its top bit.
                constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
                while (j + 8 <= n) {
                    uint64_t x;
                    std::memcpy(&x, bytes + j, 8);
                    if (((x - 0x20 * kOnes) | x | (x + kOnes)) & kTops) break;
                    j += 8;
                }
            }
            while (j < n && same_[bytes[j]]) ++j;
            if (j > i) {
                out_.put(std::string_view(reinterpret_cast<const char *>(bytes + i), j - i));
                i = j;
                continue;
            }
            const CodeChar &c = cp_[bytes[i++]];
            out_.putFixed(c.utf8, c.utf8Len);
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
    bool same_[256];  // the byte's UTF-8 form is the byte itself
    bool printableSame_;  // so is every printable ASCII byte's
};

}  // namespace

std::unique_ptr<Sink> makeTextSink(Out &out, const SinkOptions &o) { return std::make_unique<TextSink>(out, o.cp); }

}  // namespace jwhost
