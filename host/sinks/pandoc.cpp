// The pandoc format: pandoc's JSON document (its AST), for `pandoc -f json`.
// Each paragraph is a Div whose custom-style names its paragraph style ("Style 1",
// the same names as DOCX and ODT), so pandoc's DOCX writer keeps the styles; runs
// are Strong, Emph, Underline, Strikeout, Superscript and Subscript around their
// words; a tab is a Span of class "tab", a field a Span of class "field" holding
// its placeholder, a page break raw OpenXML (which pandoc's DOCX writer keeps).
//
// The output streams as the document is read, with nothing held: the header, then
// each block's opening, each character, space and special character as it comes,
// and each element's end when it ends, so memory stays the same whatever the
// document's size and a document read in part still ends as a whole JSON document. The pieces are nlohmann::json's own compact forms
// (keys in order, "c" before "t"), made once per sink: the text of each byte of
// the code page escaped as a JSON string's inside, the special characters' nodes,
// the wrappers of each set of attributes and each style's attributes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "sinks/sinks.h"
#include "sinks/styles.h"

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
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
// The inside of s as a JSON string (escaped, without its quotes).
std::string escaped(const std::string &s) {
    std::string q = dump(json(s));
    return q.substr(1, q.size() - 2);
}

// The attributes that wrap a run, outermost first, as bits of a mask.
constexpr std::array<const char *, 6> kWrappers = {"Strong", "Emph", "Underline", "Strikeout", "Superscript",
                                                   "Subscript"};
unsigned wrapMask(const CharState &s) {
    const bool flags[] = {s.bold, s.italic, s.underline, s.strike, s.script == Script::Superscript,
                          s.script == Script::Subscript};
    unsigned mask = 0;
    for (size_t i = 0; i < kWrappers.size(); ++i)
        if (flags[i]) mask |= 1u << i;
    return mask;
}

constexpr std::string_view kStr = R"({"c":")";         // a word's start
constexpr std::string_view kStrEnd = R"(","t":"Str"})";  // its end
constexpr std::string_view kSpace = R"({"t":"Space"})";

// Where the text of a run stands: the open list has no element yet (Empty), or it has
// one and no word is open (After), a word is open (InWord), the last text was a space
// (AtSpace). A byte's output depends only on the state and the byte, and the next
// state on the byte alone; Slow marks a byte the table cannot take.
enum State : uint8_t { Empty, After, InWord, AtSpace, kStates, Slow = kStates };
constexpr size_t kWordBytes = 16;  // a byte's text in a word: two code points of four bytes, or escapes
constexpr size_t kCellBytes = 32;  // the most a byte writes: a word's start and its text, or a word's end and a space
static_assert(kCellBytes >= 1 + kStr.size() + kWordBytes && kCellBytes >= kStrEnd.size() + 1 + kSpace.size());
constexpr size_t kSlice = 1024;    // bytes of text written through one pointer into the output's buffer
static_assert(kSlice * kCellBytes <= Out::kBufferSize);

class PandocSink : public ModelSink {
public:
    PandocSink(Out &out, const SinkOptions &o) : ModelSink(out, o.cp) {
        for (size_t b = 0; b < 256; ++b) {
            const std::string t = office::xmlText(o.cp[static_cast<uint8_t>(b)]);
            std::string e = escaped(t);
            std::array<std::string, kStates> out;
            if (!t.empty() && t.find(' ') == std::string::npos && e.size() <= kWordBytes) {
                next_[b] = InWord;
                out = {std::string(kStr) + e, "," + std::string(kStr) + e, e, "," + std::string(kStr) + e};
            } else if (t == " ") {
                next_[b] = AtSpace;
                out = {std::string(kSpace), "," + std::string(kSpace), std::string(kStrEnd) + "," + std::string(kSpace),
                       ""};
            } else {
                // Text with a space among other characters, or none, or long: the words
                // and spaces it holds, one at a time.
                next_[b] = Slow;
                for (size_t at = 0; at < t.size();) {
                    size_t end = t[at] == ' ' ? at + 1 : std::min(t.find(' ', at), t.size());
                    slow_[b].push_back(t[at] == ' ' ? std::string(" ") : escaped(t.substr(at, end - at)));
                    at = end;
                }
            }
            for (size_t st = 0; st < kStates; ++st) {
                std::memcpy(cells_[st][b].data(), out[st].data(), out[st].size());
                cellBytes_[st][b] = static_cast<uint8_t>(out[st].size());
            }
        }
        for (unsigned mask = 0; mask < 64; ++mask) {
            for (size_t i = 0; i < kWrappers.size(); ++i) {
                if (!(mask & (1u << i))) continue;
                open_[mask] += R"({"c":[)";
                close_[mask].insert(0, R"(],"t":")" + std::string(kWrappers[i]) + "\"}");
            }
        }
        tab_ = dump(node("Span", json::array({attr({"tab"}, {}), json::array({node("Space")})})));
        lineBreak_ = dump(node("LineBreak"));
        pageBreak_ = dump(node("RawInline", json::array({"openxml", "<w:r><w:br w:type=\"page\"/></w:r>"})));
        nbSpace_ = dump(node("Str", "\u00A0"));
        nbHyphen_ = dump(node("Str", "\u2011"));
        const uint16_t fields[] = {SO_SPECIAL_DATE, SO_SPECIAL_TIME, SO_SPECIAL_PAGENUMBER};
        const char *names[] = {"date", "time", "page"};
        for (size_t i = 0; i < 3; ++i)
            fields_[i] = dump(node("Span", json::array({attr({"field"}, {{"field", names[i]}}),
                                                        json::array({node("Str", fieldText(fields[i]))})})));
        missing_ = dump(node("Span", json::array({attr({"missing"}, {}), json::array({node("Str", kMissingMark)})})));
    }

protected:
    void beginDocument() override {
        out_.put("{\"pandoc-api-version\":");
        out_.put(json::array({JW_PANDOC_API}).dump());
        out_.put(",\"meta\":{},\"blocks\":[");
    }

    // {"c":[ATTR,[{"c":[inlines],"t":"Para"}]],"t":"Div"}
    void beginParagraph(const ParaState &p) override {
        const size_t style = styles_.styleOf(p);
        if (style >= styleAttrs_.size()) styleAttrs_.resize(style + 1);
        std::string &a = styleAttrs_[style];
        if (a.empty()) a = dump(attr({}, {{"custom-style", office::styleName(style)}}));
        if (blocks_++) out_.put(',');
        out_.put(R"({"c":[)");
        out_.put(a);
        out_.put(R"(,[{"c":[)");
        first_ = true;
    }

    void beginRun(const CharState &s) override {
        mask_ = wrapMask(s);
        if (mask_) {
            item();
            out_.put(open_[mask_]);
            first_ = true;
        }
        space_ = false;
    }
    // One character as given (the symbol font's): a space, or a piece of a word.
    void text(const CodeChar &c, uint8_t) override {
        if (c.cpCount == 1 && c.cp[0] == ' ') return putSpace();
        if (!inWord_) startWord();
        out_.put(escaped(office::xmlText(c)));
        space_ = false;
    }
    // Words become Str, each stretch of spaces in a run one Space: each byte writes its
    // cell for the state and sets the next, without a test that depends on the text.
    void texts(const uint8_t *bytes, size_t n) override {
        while (n) {
            const size_t k = std::min(n, kSlice);
            char *w = out_.room(k * kCellBytes);
            size_t st = state();
            for (size_t i = 0; i < k; ++i) {
                const uint8_t b = bytes[i];
                std::memcpy(w, cells_[st][b].data(), kCellBytes);
                w += cellBytes_[st][b];
                const uint8_t next = next_[b];
                if (next == Slow) [[unlikely]] {
                    out_.advance(w);
                    setState(st);
                    putSlow(b);
                    st = state();
                    w = out_.room((k - i) * kCellBytes);
                    continue;
                }
                st = next;
            }
            out_.advance(w);
            setState(st);
            bytes += k;
            n -= k;
        }
    }
    void endRun() override {
        endWord();
        if (mask_) {
            out_.put(close_[mask_]);
            first_ = false;
            mask_ = 0;
        }
    }

    void specialChar(uint16_t code, const CharState &s) override {
        switch (code) {
        case SO_SPECIAL_TAB: putItem(tab_); break;
        case SO_SPECIAL_LINEBREAK: putItem(lineBreak_); break;
        case SO_SPECIAL_PAGEBREAK: putItem(pageBreak_); break;
        case SO_SPECIAL_NBSPACE: putWrapped(nbSpace_, s); break;
        case SO_SPECIAL_NBHYPHEN: putWrapped(nbHyphen_, s); break;
        case SO_SPECIAL_DATE: putWrapped(fields_[0], s); break;
        case SO_SPECIAL_TIME: putWrapped(fields_[1], s); break;
        case SO_SPECIAL_PAGENUMBER: putWrapped(fields_[2], s); break;
        case SO_SPECIAL_MISSING: putWrapped(missing_, s); break;
        default: break;
        }
    }

    void endParagraph() override { out_.put(R"(],"t":"Para"}]],"t":"Div"})"); }

    void endDocument() override { out_.put("]}\n"); }

private:
    // Before an element of the open list: the comma after the one before.
    void item() {
        if (!first_) out_.put(',');
        first_ = false;
    }
    void putItem(std::string_view s) {
        item();
        out_.put(s);
    }
    void putWrapped(std::string_view s, const CharState &cs) {
        const unsigned mask = wrapMask(cs);
        item();
        out_.put(open_[mask]);
        out_.put(s);
        out_.put(close_[mask]);
    }
    void startWord() {
        item();
        out_.put(kStr);
        inWord_ = true;
    }
    void endWord() {
        if (!inWord_) return;
        out_.put(kStrEnd);
        inWord_ = false;
    }
    size_t state() const { return inWord_ ? InWord : space_ ? AtSpace : first_ ? Empty : After; }
    void setState(size_t st) {
        inWord_ = st == InWord;
        space_ = st == AtSpace;
        first_ = st == Empty;
    }
    // A byte the table does not take.
    void putSlow(uint8_t byte) {
        for (const std::string &piece : slow_[byte]) {
            if (piece == " ") {
                putSpace();
            } else {
                if (!inWord_) startWord();
                out_.put(piece);
                space_ = false;
            }
        }
    }
    void putSpace() {
        endWord();
        if (space_) return;
        putItem(kSpace);
        space_ = true;
    }

    // By state and byte: what the byte writes (cellBytes_ of cells_), and by byte the next state.
    std::array<std::array<std::array<char, kCellBytes>, 256>, kStates> cells_{};
    std::array<std::array<uint8_t, 256>, kStates> cellBytes_{};
    std::array<uint8_t, 256> next_{};
    std::array<std::vector<std::string>, 256> slow_;  // a Slow byte's words (escaped) and spaces (" ")
    std::array<std::string, 64> open_, close_;         // by wrapMask: the wrappers' starts and ends
    std::string tab_, lineBreak_, pageBreak_, nbSpace_, nbHyphen_, missing_;
    std::array<std::string, 3> fields_;                // date, time, page
    office::StyleTable styles_;
    std::vector<std::string> styleAttrs_;              // by style number: its Div's attributes
    size_t blocks_ = 0;      // blocks written
    unsigned mask_ = 0;      // the open run's wrappers
    bool first_ = true;      // the open list has no element yet
    bool inWord_ = false;    // a Str is open
    bool space_ = false;     // the open run's last text was a space
};

}  // namespace

std::unique_ptr<Sink> makePandocSink(Out &out, const SinkOptions &o) { return std::make_unique<PandocSink>(out, o); }

}  // namespace jwhost
