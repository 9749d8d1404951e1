// Round trip over many random descriptions: writer -> filter -> JSON sink
// gives back the fonts, paragraphs, paragraph properties (with the default
// tab stops the document implies) and runs that the description says, for
// every version 0 to 8 and block sizes from one character to very large.
// A version-0 document has no font table: no fonts come, and font 0 is in force.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "convert.h"
#include "files.h"
#include "jwwriter.h"
#include "loader.h"
#include "random_document.h"
#include "sink.h"

using nlohmann::json;
namespace w = jwwriter;

namespace {

// Turns document bytes into the UTF-8 the sink writes, one code page entry per byte. The loop
// variable is unsigned so that bytes from 128 up do not become negative indexes.
std::string utf8(const jwhost::CodePage &cp, const std::string &bytes) {
    std::string s;
    for (unsigned char b : bytes) s.append(cp[b].text());
    return s;
}

const char *specialName(w::Special s) {
    switch (s) {
    case w::Special::Tab: return "tab";
    case w::Special::LineBreak: return "linebreak";
    case w::Special::PageBreak: return "pagebreak";
    case w::Special::NbSpace: return "nbspace";
    case w::Special::NbHyphen: return "nbhyphen";
    case w::Special::Date: return "date";
    case w::Special::Time: return "time";
    case w::Special::PageNumber: return "pagenumber";
    default: return "none";
    }
}

// Value 4 depends on the use: decimal for a tab stop, justify for a paragraph. Values without a
// case of their own, 1 among them, count as left.
const char *alignName(uint16_t a, bool tab) {
    switch (a) {
    case 2: return "right";
    case 3: return "center";
    case 4: return tab ? "decimal" : "justify";
    default: return "left";
    }
}

// The JSON output the description implies (without "source", "encoding" and "encodingChoice").
json expected(const w::Document &d, const jwhost::CodePage &cp) {
    json out;
    out["margins"] = {{"left", d.leftMargin}, {"rightEdge", d.pageWidth - d.rightMargin}};
    // Built as an array so that a document without fonts compares as an empty list, not null.
    // Names are cut to 30 bytes: the random ones have up to 31, so the longest lose their last
    // byte.
    json fonts = json::array();
    for (size_t i = 0; i < d.fonts.size(); ++i)
        fonts.push_back({{"number", i}, {"family", 0x1000 | d.fonts[i].family},
                         {"name", utf8(cp, d.fonts[i].name.substr(0, 30))}});
    out["fonts"] = fonts;
    const int32_t rightEdge = d.pageWidth - d.rightMargin;
    json paras = json::array();
    size_t count = d.paragraphs.size();
    // An empty last paragraph leaves no trace: the document ends with the one before.
    auto empty = [](const w::Paragraph &p) {
        // A paragraph may hold runs and still be empty, when none of them has text or a special
        // character.
        for (const w::Run &r : p.content)
            if (r.special != w::Special::None || !r.text.empty()) return false;
        return true;
    };
    // Only one paragraph is dropped. Empty ones before it still come back, each with an empty list
    // of runs.
    if (count && empty(d.paragraphs[count - 1])) --count;
    for (size_t k = 0; k < count; ++k) {
        const w::Paragraph &p = d.paragraphs[k];
        w::Style s;  // the default format
        // A paragraph whose style number is not in the document keeps this format. That covers
        // style 0, which paragraphs may pick although random styles are numbered from 2.
        s.lineSpacing = 240;
        for (const w::Style &st : d.styles)
            if (st.number == p.style) s = st;
        json para;
        para["align"] = alignName(s.align, false);
        para["indents"] = {{"left", s.leftIndent}, {"right", s.rightIndent}, {"first", s.firstIndent}};
        para["spacing"] = {{"kind", 2}, {"line", s.lineSpacing}, {"before", s.spaceBefore}, {"after", s.spaceAfter}};
        json tabs = json::array();
        int32_t last = 0;
        for (const w::Tab &t : s.tabs) {
            tabs.push_back({{"position", t.position}, {"align", alignName(t.align, true)},
                            {"leader", t.leader ? json(std::string(1, t.leader)) : json(nullptr)}, {"decimal", "."}});
            last = t.position;
        }
        // A default tab of 0 means no default stops, and the check also keeps the division below
        // from dividing by zero.
        if (d.defaultTab) {
            // Stops are measured from the left margin, so the limit is the text width less the
            // right indent. Default stops fill in after the last set one, at multiples of
            // defaultTab: with 720 and a last stop at 1000 the first is 720 * (1 + 1) = 1440. A
            // last stop at 1440 gives 2160, so none is doubled.
            int32_t limit = rightEdge - d.leftMargin - s.rightIndent;
            for (int64_t at = int64_t{d.defaultTab} * (last / d.defaultTab + 1); at < limit; at += d.defaultTab)
                tabs.push_back({{"position", at}, {"align", "left"}, {"leader", nullptr}, {"decimal", "."}});
        }
        para["tabs"] = tabs;
        json runs = json::array();
        for (const w::Run &r : p.content) {
            // An empty text run leaves nothing in the output and does not keep its neighbours from
            // joining.
            if (r.special == w::Special::None && r.text.empty()) continue;
            json item = {{"font", r.font.value_or(d.defaultFont)}, {"size", r.size.value_or(24)}, {"bold", r.bold},
                         {"italic", r.italic}, {"underline", r.underline}, {"strike", r.strike},
                         {"script", r.script == w::Script::Superscript ? "super"
                                    : r.script == w::Script::Subscript ? "sub" : "normal"}};
            if (r.special != w::Special::None) {
                // A special character is always an item of its own. It has no "text", so text
                // after it starts a new run even under the same properties.
                item["special"] = specialName(r.special);
                runs.push_back(item);
                continue;
            }
            // Text under the same properties as the run before joins it.
            if (!runs.empty() && runs.back().contains("text")) {
                // item has no text yet at this point, so with the text taken from a copy of the
                // last run the comparison covers the properties alone.
                json prev = runs.back();
                prev.erase("text");
                if (prev == item) {
                    runs.back()["text"] = runs.back()["text"].get<std::string>() + utf8(cp, r.text);
                    continue;
                }
            }
            item["text"] = utf8(cp, r.text);
            runs.push_back(item);
        }
        para["runs"] = runs;
        paras.push_back(para);
    }
    out["paragraphs"] = paras;
    return out;
}

json convert(const jwhost::Module &m, const jwhost::CodePage &cp, const std::vector<uint8_t> &bytes, jwhost::Status &st) {
    auto file = jwhost::memoryHostFile(bytes, "random.jw");
    std::string text;
    {
        // The inner scope ends the sink and then Out before the text is parsed, so nothing can
        // still be added to it. When the status is not Converted the caller gets a null value and
        // must look at st first.
        jwhost::Out out(&text);
        auto sink = jwhost::makeSink(jwhost::formatNamed("json"), out, cp, "random.jw");
        st = jwhost::convertDocument(m, *file, *sink).status;
    }
    return st == jwhost::Status::Converted ? json::parse(text) : json();
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, RandomDescriptionsComeBackAsDescribed) {
    jwhost::Module module(JW_MODULE_PATH);
    jwhost::CodePage cp("CP437");
    const uint8_t version = static_cast<uint8_t>(GetParam());
    constexpr int kDocuments = 60;
    int failures = 0, made = 0;
    for (uint32_t seed = 1; seed <= kDocuments && failures < 3; ++seed) {
        // Nine versions and a factor of 9 give every pair of seed and version its own number: seed
        // 1 with version 8 makes 17, seed 2 with version 0 makes 18.
        jwtest::RandomDocuments g(seed * 9 + version);
        w::Document d = g.document(version);
        // This may raise d's text block size to make the document fit, so it comes before d is
        // used for the expectation and the failure report.
        std::vector<uint8_t> bytes = jwtest::writeRandom(d);
        ++made;
        jwhost::Status st;
        json got = convert(module, cp, bytes, st);
        ASSERT_EQ(st, jwhost::Status::Converted) << "seed " << seed;
        json want = expected(d, cp);
        // expected() does not supply these fields, so they are removed or every comparison would
        // differ.
        got.erase("format");
        got.erase("schema");
        got.erase("source");
        got.erase("encoding");
        got.erase("encodingChoice");
        if (got != want) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " version " << int(version) << "\ndescription:\n"
                          << w::toJson(d) << "\ndiff (expected -> got):\n"
                          << json::diff(want, got).dump(1);
        }
    }
    // The loop gives up after three mismatches to keep the report short, and this then shows that
    // the remaining seeds were not tried.
    EXPECT_EQ(made, kDocuments);
}

// Range leaves out its end, so the versions run from 0 to 8.
INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, ::testing::Range(0, 9));

}  // namespace
