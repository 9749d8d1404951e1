// The plain-text format: paragraphs as lines, tabs as tab characters, line
// breaks as newlines, page breaks as form feeds, in UTF-8.
#include <cstring>

#include "sinks/sinks.h"

namespace jwhost {

namespace {

class TextSink : public ModelSink {
public:
    // Plain text has no character formatting, and each character is its UTF-8 form: the
    // characters collect as those bytes, each one copy from the table, and go out as they
    // are. (A code page with a form too long for the table goes character by character.)
    TextSink(Out &out, const CodePage &cp) : ModelSink(out, cp) {
        plainRuns_ = true;
        bool fit = true;
        for (int b = 0; b < 256; ++b) {
            const CodeChar &c = cp[static_cast<uint8_t>(b)];
            CharForm &f = forms_[static_cast<size_t>(b)];
            if (c.utf8Len > sizeof f.s) {
                fit = false;
                continue;
            }
            std::memcpy(f.s, c.utf8, c.utf8Len);
            f.n = c.utf8Len;
        }
        if (fit) keepForms(&forms_);
    }

protected:
    void text(const CodeChar &c, uint8_t) override { out_.put(c.text()); }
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
    CharForms forms_{};  // each byte's UTF-8 form, kept when all of them fit
};

}  // namespace

std::unique_ptr<Sink> makeTextSink(Out &out, const SinkOptions &o) { return std::make_unique<TextSink>(out, o.cp); }

}  // namespace jwhost
