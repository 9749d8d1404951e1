// The JSON form of a description (docs/description.md). Reading refuses
// unknown fields and values of the wrong type or range, naming the field;
// the rest of the checking is validate()'s. Text is Unicode in the JSON and
// document bytes in a Document, converted through the "encoding" code page.
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "codepage.h"
#include "jwfilter.h"
#include "jwwriter.h"

namespace jwwriter {
namespace {

using nlohmann::json;

// Being [[noreturn]] lets a value-returning function such as byName end in a call to it without a
// return of its own.
[[noreturn]] void fail(const std::string &field, const std::string &why) { throw Error(field + ": " + why); }

// Builds the paths that error messages show: at("styles", 2) gives "styles[2]", and
// member("styles[2]", "align") gives "styles[2].align". An empty base marks the top level, where
// the key stands alone.
std::string at(const std::string &base, size_t i) { return base + "[" + std::to_string(i) + "]"; }
std::string member(const std::string &base, const std::string &key) { return base.empty() ? key : base + "." + key; }

// Refuses keys that the object may not have (a misspelt field would otherwise go unnoticed).
void onlyKeys(const json &o, const std::string &path, std::initializer_list<const char *> keys) {
    // This check has to come before any lookup: find() on a JSON value that is not an object just
    // returns end(), so a number given in place of a tab would read as a tab with every field
    // absent.
    if (!o.is_object()) fail(path.empty() ? "description" : path, "must be an object");
    for (const auto &[k, v] : o.items()) {
        bool known = false;
        for (const char *key : keys) known = known || k == key;
        if (!known) fail(member(path, k), "unknown field");
    }
}

// An absent key leaves out as it was, so the default set by the struct stays in force. The range
// is that of T unless the caller narrows it. Null and fractional forms such as 1.0 are refused,
// because neither is stored as an integer.
template <class T>
void getInt(const json &o, const std::string &path, const char *key, T &out, int64_t lo = std::numeric_limits<T>::min(),
            int64_t hi = static_cast<int64_t>(std::numeric_limits<T>::max())) {
    auto it = o.find(key);
    if (it == o.end()) return;
    const std::string field = member(path, key);
    const std::string range = "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!it->is_number_integer()) fail(field, range);
    // The parser stores integers without a minus sign as unsigned. They are compared as uint64_t
    // because 18446744073709551615 taken as int64_t would become -1 and slip into a signed field.
    // Only hi is tested here, which relies on lo being 0 or less, as it is in the calls below.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(hi)) fail(field, range);
        out = static_cast<T>(v);
    } else {
        const int64_t v = it->get<int64_t>();
        if (v < lo || v > hi) fail(field, range);
        out = static_cast<T>(v);
    }
}

// Follows getInt: an absent key keeps the default. The numbers 0 and 1 are not taken as booleans.
void getBool(const json &o, const std::string &path, const char *key, bool &out) {
    auto it = o.find(key);
    if (it == o.end()) return;
    if (!it->is_boolean()) fail(member(path, key), "must be true or false");
    out = it->get<bool>();
}

// The text of a string field as document bytes.
std::string textField(const json &v, const std::string &field, CodePage &cp) {
    if (!v.is_string()) fail(field, "must be a string");
    return cp.bytesOf(v.get_ref<const std::string &>(), field);
}

// One row of a table that is read both ways: byName turns a name into its value, nameOf a value
// into its name.
struct Name {
    const char *name;
    uint16_t value;
};
// Two spellings may share a value. nameOf returns the first match, so the order of rows decides
// what toJson writes: "centre" and "justified", while "center" and "justify" are accepted on
// reading only.
constexpr Name kParaAligns[] = {{"left", SO_ALIGN_LEFT},      {"right", SO_ALIGN_RIGHT},
                                {"centre", SO_ALIGN_CENTER},  {"center", SO_ALIGN_CENTER},
                                {"justified", SO_ALIGN_JUSTIFY}, {"justify", SO_ALIGN_JUSTIFY}};
constexpr Name kTabAligns[] = {{"left", SO_ALIGN_LEFT},
                               {"right", SO_ALIGN_RIGHT},
                               {"centre", SO_ALIGN_CENTER},
                               {"center", SO_ALIGN_CENTER},
                               {"decimal", SO_ALIGN_DECIMAL}};
// There is no row for Special::None: a run without a special character leaves the field out, and
// toJson does the same.
constexpr Name kSpecials[] = {{"tab", uint16_t(Special::Tab)},         {"lineBreak", uint16_t(Special::LineBreak)},
                              {"pageBreak", uint16_t(Special::PageBreak)}, {"nbSpace", uint16_t(Special::NbSpace)},
                              {"nbHyphen", uint16_t(Special::NbHyphen)}, {"date", uint16_t(Special::Date)},
                              {"time", uint16_t(Special::Time)},         {"pageNumber", uint16_t(Special::PageNumber)}};
constexpr Name kScripts[] = {{"normal", uint16_t(Script::Normal)},
                             {"superscript", uint16_t(Script::Superscript)},
                             {"subscript", uint16_t(Script::Subscript)}};

// Matches the name exactly, including case. With numbersToo a plain number is taken as well, so
// that an alignment without a name can still be described. Specials and scripts pass false because
// their result is cast to an enum.
template <size_t N>
uint16_t byName(const json &v, const std::string &field, const Name (&names)[N], bool numbersToo) {
    if (numbersToo && v.is_number_integer()) {
        // An unsigned number too large for int64_t turns negative in this conversion, so the test
        // for n < 0 refuses it too.
        const int64_t n = v.get<int64_t>();
        if (n < 0 || n > 65535) fail(field, "must be a name or a number from 0 to 65535");
        return static_cast<uint16_t>(n);
    }
    // The list of accepted names is built from the table itself, so a new row shows up in the
    // error message without further work.
    std::string list;
    for (const Name &n : names) list += std::string(list.empty() ? "" : ", ") + "\"" + n.name + "\"";
    if (v.is_string())
        for (const Name &n : names)
            if (v.get_ref<const std::string &>() == n.name) return n.value;
    fail(field, (v.is_string() ? "unknown name \"" + v.get<std::string>() + "\"" : std::string("must be a name")) +
                    "; one of " + list + (numbersToo ? " or a number" : ""));
}

// Returns nullptr when no row has the value; nameOrNumber depends on that to fall back to the
// number.
template <size_t N>
const char *nameOf(uint16_t v, const Name (&names)[N]) {
    for (const Name &n : names)
        if (n.value == v) return n.name;
    return nullptr;
}

// The counterpart of byName with numbersToo set: an alignment that has no name is written as its
// number and reads back unchanged.
template <size_t N>
json nameOrNumber(uint16_t v, const Name (&names)[N]) {
    const char *n = nameOf(v, names);
    return n ? json(n) : json(v);
}

// Returns nullptr for an absent key, but a valid pointer for an empty array. The pointer leads
// into o, so it may be used only while o lives and is not changed. An explicit null is refused,
// not treated as absent.
const json *array(const json &o, const std::string &path, const char *key) {
    auto it = o.find(key);
    if (it == o.end()) return nullptr;
    if (!it->is_array()) fail(member(path, key), "must be an array");
    return &*it;
}

Tab readTab(const json &o, const std::string &p) {
    onlyKeys(o, p, {"position", "align", "leader"});
    Tab t;
    getInt(o, p, "position", t.position);
    if (auto it = o.find("align"); it != o.end()) t.align = byName(*it, p + ".align", kTabAligns, true);
    if (auto it = o.find("leader"); it != o.end() && !it->is_null()) {
        // The "?" only keeps get<std::string>() from throwing the library's own type error on a
        // non-string; the next test then refuses the value with the field's name.
        const std::string l = it->is_string() ? it->get<std::string>() : std::string("?");
        if (!it->is_string() || l.size() > 1 || (l.size() == 1 && l != "." && l != "_"))
            fail(p + ".leader", "must be \"\", \".\" or \"_\"");
        // An empty string gives 0, meaning no leader, and "." gives the character '.'.
        t.leader = l.empty() ? 0 : l[0];
    }
    return t;
}

Style readStyle(const json &o, const std::string &p) {
    onlyKeys(o, p,
             {"number", "align", "leftIndent", "firstIndent", "rightIndent", "lineSpacing", "spaceBefore", "spaceAfter",
              "tabs"});
    Style s;
    // getInt would pass over a missing number in silence and keep the default, so presence is
    // tested separately. The other fields of a style may be left out.
    if (!o.contains("number")) fail(p + ".number", "missing");
    getInt(o, p, "number", s.number);
    if (auto it = o.find("align"); it != o.end()) s.align = byName(*it, p + ".align", kParaAligns, true);
    getInt(o, p, "leftIndent", s.leftIndent);
    getInt(o, p, "firstIndent", s.firstIndent);
    getInt(o, p, "rightIndent", s.rightIndent);
    getInt(o, p, "lineSpacing", s.lineSpacing);
    getInt(o, p, "spaceBefore", s.spaceBefore);
    getInt(o, p, "spaceAfter", s.spaceAfter);
    if (const json *tabs = array(o, p, "tabs"))
        for (size_t i = 0; i < tabs->size(); ++i) s.tabs.push_back(readTab((*tabs)[i], at(p + ".tabs", i)));
    return s;
}

// A bare string is short for a run with text alone: "Hello" reads like {"text": "Hello"}, and
// errors in it name the same ".text" path as the long form.
Run readRun(const json &o, const std::string &p, CodePage &cp) {
    Run r;
    if (o.is_string()) {
        r.text = textField(o, p + ".text", cp);
        return r;
    }
    onlyKeys(o, p, {"text", "special", "bold", "italic", "underline", "strike", "script", "font", "size"});
    if (auto it = o.find("text"); it != o.end()) r.text = textField(*it, p + ".text", cp);
    if (auto it = o.find("special"); it != o.end())
        r.special = static_cast<Special>(byName(*it, p + ".special", kSpecials, false));
    getBool(o, p, "bold", r.bold);
    getBool(o, p, "italic", r.italic);
    getBool(o, p, "underline", r.underline);
    getBool(o, p, "strike", r.strike);
    if (auto it = o.find("script"); it != o.end())
        r.script = static_cast<Script>(byName(*it, p + ".script", kScripts, false));
    // Presence is tested first and the value read into a local, because getInt fills a plain
    // integer. The optional is set only when the key exists, which keeps font 0 distinct from no
    // font given.
    if (o.contains("font")) {
        uint16_t f = 0;
        getInt(o, p, "font", f);
        r.font = f;
    }
    if (o.contains("size")) {
        int16_t s = 0;
        getInt(o, p, "size", s);
        r.size = s;
    }
    return r;
}

// A bare string is short for a paragraph with one run. Its path gets ".content[0]", so an error is
// reported as for the long form, such as "paragraphs[3].content[0].text".
Paragraph readParagraph(const json &o, const std::string &p, CodePage &cp) {
    Paragraph para;
    if (o.is_string()) {
        para.content.push_back(readRun(o, at(p + ".content", 0), cp));
        return para;
    }
    onlyKeys(o, p, {"style", "content"});
    getInt(o, p, "style", para.style);
    if (const json *c = array(o, p, "content"))
        for (size_t i = 0; i < c->size(); ++i) para.content.push_back(readRun((*c)[i], at(p + ".content", i), cp));
    return para;
}

}  // namespace

Document fromJson(const std::string &text) {
    json j;
    // Syntax errors are rethrown as Error, the type that the command-line tool catches and
    // reports.
    try {
        j = json::parse(text);
    } catch (const json::parse_error &e) {
        throw Error(std::string("description: not valid JSON (") + e.what() + ")");
    }
    onlyKeys(j, "",
             {"encoding", "version", "extension", "extLength", "preMagic", "pageWidth", "leftMargin", "rightMargin", "defaultTab",
              "fonts", "defaultFont", "fontTable", "styles", "paragraphs", "textBlockSize", "tokensPerBlock",
              "docInfoType", "fontType", "formatType", "contentType"});
    // The code page must be settled before the first string is converted, wherever "encoding"
    // stands in the JSON. The name is not put into the Document, so toJson has to be told it
    // again.
    std::string encoding = kDefaultEncoding;
    if (auto it = j.find("encoding"); it != j.end()) {
        if (!it->is_string()) fail("encoding", "must be a string naming a code page (for example \"CP437\")");
        encoding = it->get<std::string>();
    }
    CodePage cp(encoding, "encoding");
    Document d;
    // The bounds admit any byte; whether such a version can be written is not decided here.
    getInt(j, "", "version", d.version, 0, 255);
    getBool(j, "", "extension", d.extension);
    getInt(j, "", "extLength", d.extLength);
    getInt(j, "", "preMagic", d.preMagic);
    getInt(j, "", "pageWidth", d.pageWidth);
    getInt(j, "", "leftMargin", d.leftMargin);
    getInt(j, "", "rightMargin", d.rightMargin);
    getInt(j, "", "defaultTab", d.defaultTab);
    if (const json *fonts = array(j, "", "fonts")) {
        // Entries are appended in the order of the array, so an entry's index in the JSON is also
        // its index in d.fonts.
        for (size_t i = 0; i < fonts->size(); ++i) {
            const std::string p = at("fonts", i);
            const json &f = (*fonts)[i];
            onlyKeys(f, p, {"name", "family"});
            Font font;
            if (auto it = f.find("name"); it != f.end()) font.name = textField(*it, p + ".name", cp);
            getInt(f, p, "family", font.family);
            d.fonts.push_back(std::move(font));
        }
    }
    getInt(j, "", "defaultFont", d.defaultFont);
    getBool(j, "", "fontTable", d.fontTable);
    if (const json *styles = array(j, "", "styles"))
        for (size_t i = 0; i < styles->size(); ++i) d.styles.push_back(readStyle((*styles)[i], at("styles", i)));
    if (const json *paras = array(j, "", "paragraphs"))
        for (size_t i = 0; i < paras->size(); ++i)
            d.paragraphs.push_back(readParagraph((*paras)[i], at("paragraphs", i), cp));
    getInt(j, "", "textBlockSize", d.textBlockSize);
    getInt(j, "", "tokensPerBlock", d.tokensPerBlock);
    getInt(j, "", "docInfoType", d.docInfoType);
    getInt(j, "", "fontType", d.fontType);
    getInt(j, "", "formatType", d.formatType);
    getInt(j, "", "contentType", d.contentType);
    return d;
}

// Writes the top-level fields even when they hold defaults, in a form that fromJson accepts. The
// json type keeps object keys sorted, so the output is in alphabetical order, not in the order of
// these assignments.
std::string toJson(const Document &d, const std::string &encoding) {
    CodePage cp(encoding, "encoding");
    json j = json::object();
    j["encoding"] = encoding;
    j["version"] = d.version;
    j["extension"] = d.extension;
    j["extLength"] = d.extLength;
    j["preMagic"] = d.preMagic;
    j["pageWidth"] = d.pageWidth;
    j["leftMargin"] = d.leftMargin;
    j["rightMargin"] = d.rightMargin;
    j["defaultTab"] = d.defaultTab;
    // Set before the loop so that a document without fonts shows an empty array instead of lacking
    // the key.
    j["fonts"] = json::array();
    for (size_t i = 0; i < d.fonts.size(); ++i) {
        const Font &f = d.fonts[i];
        j["fonts"].push_back({{"name", cp.textOf(f.name, at("fonts", i) + ".name")}, {"family", f.family}});
    }
    j["defaultFont"] = d.defaultFont;
    j["fontTable"] = d.fontTable;
    j["styles"] = json::array();
    for (const Style &s : d.styles) {
        json o = {{"number", s.number},           {"align", nameOrNumber(s.align, kParaAligns)},
                  {"leftIndent", s.leftIndent},   {"firstIndent", s.firstIndent},
                  {"rightIndent", s.rightIndent}, {"lineSpacing", s.lineSpacing},
                  {"spaceBefore", s.spaceBefore}, {"spaceAfter", s.spaceAfter}};
        o["tabs"] = json::array();
        for (const Tab &t : s.tabs) {
            json tj = {{"position", t.position}, {"align", nameOrNumber(t.align, kTabAligns)}};
            // A leader of 0 is left out: as a one-character string it would be a NUL, which
            // readTab refuses.
            if (t.leader) tj["leader"] = std::string(1, t.leader);
            o["tabs"].push_back(tj);
        }
        j["styles"].push_back(o);
    }
    j["paragraphs"] = json::array();
    for (size_t pi = 0; pi < d.paragraphs.size(); ++pi) {
        const Paragraph &p = d.paragraphs[pi];
        json pj = {{"style", p.style}, {"content", json::array()}};
        for (size_t ri = 0; ri < p.content.size(); ++ri) {
            const Run &r = p.content[ri];
            // A run lists only what departs from plain text. Text is left out only when it is
            // empty beside a special character, so a wholly empty run still becomes {"text": ""}.
            json rj = json::object();
            if (!r.text.empty() || r.special == Special::None)
                rj["text"] = cp.textOf(r.text, at(at("paragraphs", pi) + ".content", ri) + ".text");
            if (r.special != Special::None) rj["special"] = nameOrNumber(uint16_t(r.special), kSpecials);
            if (r.bold) rj["bold"] = true;
            if (r.italic) rj["italic"] = true;
            if (r.underline) rj["underline"] = true;
            if (r.strike) rj["strike"] = true;
            if (r.script != Script::Normal) rj["script"] = nameOrNumber(uint16_t(r.script), kScripts);
            // This tests whether the optional holds a value, not the value itself, so font 0 is
            // written.
            if (r.font) rj["font"] = *r.font;
            if (r.size) rj["size"] = *r.size;
            pj["content"].push_back(rj);
        }
        j["paragraphs"].push_back(pj);
    }
    j["textBlockSize"] = d.textBlockSize;
    j["tokensPerBlock"] = d.tokensPerBlock;
    j["docInfoType"] = d.docInfoType;
    j["fontType"] = d.fontType;
    j["formatType"] = d.formatType;
    j["contentType"] = d.contentType;
    return j.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
}

}  // namespace jwwriter
