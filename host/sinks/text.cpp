// The plain-text format: paragraphs as lines, tabs as tab characters, line
// breaks as newlines, page breaks as form feeds, in UTF-8.
#include "sinks/sinks.h"

namespace jwhost {

namespace {

class TextSink : public ModelSink {
public:
    using ModelSink::ModelSink;

protected:
    void text(const CodeChar &c, uint8_t) override { out_.putFixed(c.utf8, c.utf8Len); }
    void texts(const uint8_t *bytes, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            const CodeChar &c = cp_[bytes[i]];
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
};

}  // namespace

std::unique_ptr<Sink> makeTextSink(Out &out, const CodePage &cp) { return std::make_unique<TextSink>(out, cp); }

}  // namespace jwhost
