// The pandoc format: pandoc's JSON document (its AST), for `pandoc -f json`.
// Each paragraph is a Div whose custom-style names its paragraph style ("Style 1",
// the same names as DOCX and ODT), so pandoc's DOCX writer keeps the styles; runs
// are Strong, Emph, Underline, Strikeout, Superscript and Subscript around their
// words; a tab is a Span of class "tab", a field a Span of class "field" holding
// its placeholder, a page break raw OpenXML (which pandoc's DOCX writer keeps).
// The blocks stream out one paragraph at a time.
#include <nlohmann/json.hpp>

#include "sinks/office.h"

#ifndef JW_PANDOC_API
#define JW_PANDOC_API 1, 22, 2, 1
#endif

namespace jwhost {

namespace {

using nlohmann::json;

json node(const char *t) { return json{{"t", t}}; }
json node(const char *t, json c) { return json{{"t", t}, {"c", std::move(c)}}; }
json attr(const std::vector<std::string> &classes, const std::vector<std::pair<std::string, std::string>> &kv) {
    json pairs = json::array();
    for (const auto &[k, v] : kv) pairs.push_back(json::array({k, v}));
    return json::array({"", classes, pairs});
}

class PandocSink : public ModelSink {
public:
    PandocSink(Out &out, const SinkOptions &o) : ModelSink(out, o.cp), byteText_(o.cp) {}

protected:
    void beginDocument() override {
        out_.put("{\"pandoc-api-version\":");
        out_.put(json::array({JW_PANDOC_API}).dump());
        out_.put(",\"meta\":{},\"blocks\":[");
    }

    void beginParagraph(const ParaState &p) override {
        inlines_ = json::array();
        style_ = styles_.styleOf(p);
    }

    void beginRun(const CharState &s) override {
        run_ = s;
        text_.clear();
    }
    void text(const CodeChar &, uint8_t byte) override { texts(&byte, 1); }
    void texts(const uint8_t *bytes, size_t n) override { byteText_.append(text_, bytes, n); }
    void endRun() override {
        json words = json::array();
        std::string word;
        bool space = false;
        auto flush = [&] {
            if (!word.empty()) words.push_back(node("Str", word));
            word.clear();
        };
        for (char c : text_) {
            if (c == ' ') {
                flush();
                if (!space) words.push_back(node("Space"));
                space = true;
            } else {
                word += c;
                space = false;
            }
        }
        flush();
        add(std::move(words), run_);
    }

    void specialChar(uint16_t code, const CharState &s) override {
        switch (code) {
        case SO_SPECIAL_TAB:
            inlines_.push_back(node("Span", json::array({attr({"tab"}, {}), json::array({node("Space")})})));
            break;
        case SO_SPECIAL_LINEBREAK: inlines_.push_back(node("LineBreak")); break;
        case SO_SPECIAL_PAGEBREAK:
            inlines_.push_back(node("RawInline", json::array({"openxml", "<w:r><w:br w:type=\"page\"/></w:r>"})));
            break;
        case SO_SPECIAL_NBSPACE: add(json::array({node("Str", "\u00A0")}), s); break;
        case SO_SPECIAL_NBHYPHEN: add(json::array({node("Str", "\u2011")}), s); break;
        case SO_SPECIAL_DATE:
        case SO_SPECIAL_TIME:
        case SO_SPECIAL_PAGENUMBER: {
            const char *name = code == SO_SPECIAL_DATE ? "date" : code == SO_SPECIAL_TIME ? "time" : "page";
            json field = node("Span", json::array({attr({"field"}, {{"field", name}}),
                                                   json::array({node("Str", fieldText(code))})}));
            add(json::array({std::move(field)}), s);
            break;
        }
        default: break;
        }
    }

    void endParagraph() override {
        json para = node("Para", std::move(inlines_));
        json div = node("Div", json::array({attr({}, {{"custom-style", office::styleName(style_)}}),
                                            json::array({std::move(para)})}));
        if (blocks_++) out_.put(',');
        out_.put(div.dump(-1, ' ', false, json::error_handler_t::replace));
        inlines_ = json::array();
    }

    void endDocument() override { out_.put("]}\n"); }

private:
    // Appends items wrapped in the elements of s's attributes.
    void add(json items, const CharState &s) {
        const bool flags[] = {s.script == Script::Subscript, s.script == Script::Superscript, s.strike, s.underline,
                              s.italic, s.bold};
        const char *names[] = {"Subscript", "Superscript", "Strikeout", "Underline", "Emph", "Strong"};
        for (size_t i = 0; i < 6; ++i)
            if (flags[i]) items = json::array({node(names[i], std::move(items))});
        for (json &item : items) inlines_.push_back(std::move(item));
    }

    office::ByteTexts byteText_;  // each byte's text
    office::StyleTable styles_;
    size_t style_ = 0;           // the open paragraph's style number
    CharState run_;              // the open run's properties
    std::string text_;           // its text
    json inlines_ = json::array();
    size_t blocks_ = 0;          // blocks written
};

}  // namespace

std::unique_ptr<Sink> makePandocSink(Out &out, const SinkOptions &o) { return std::make_unique<PandocSink>(out, o); }

}  // namespace jwhost
