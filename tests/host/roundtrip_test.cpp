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
#include "sink.h"

using nlohmann::json;
namespace w = jwwriter;

namespace {

class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return range(1, 100) <= percent; }
    template <typename T>
    const T &pick(const std::vector<T> &v) { return v[static_cast<size_t>(range(0, static_cast<int>(v.size()) - 1))]; }
    std::string bytes(int n, int lo = 32) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(range(lo, 255));
        return s;
    }

    w::Document document(uint8_t version) {
        w::Document d;
        d.version = version;
        d.textBlockSize = static_cast<uint32_t>(pick(std::vector<int>{1, 2, 7, 64, 511, 4096, 1 << 20}));
        d.tokensPerBlock = static_cast<uint32_t>(pick(std::vector<int>{3, 4, 5, 16, 1024, 1 << 20}));
        // Each block change searches the chain from its start: long texts only in larger blocks.
        const bool longTexts = d.textBlockSize >= 64;
        d.extension = version > 0 && chance(40);
        if (d.extension && version >= 2) {
            d.extLength = static_cast<int16_t>(range(-24, 60));
            d.preMagic = static_cast<uint16_t>(range(0, 30));
        }
        d.pageWidth = static_cast<int16_t>(range(6000, 16000));
        d.leftMargin = static_cast<int16_t>(range(0, 2000));
        d.rightMargin = static_cast<int16_t>(range(0, 2000));
        d.defaultTab = static_cast<uint16_t>(pick(std::vector<int>{0, 360, 720, 1000, 1441}));
        if (version > 0) {
            for (int i = range(0, 5); i > 0; --i) d.fonts.push_back({bytes(range(0, 31)), static_cast<uint8_t>(range(0, 255))});
            if (!d.fonts.empty()) d.defaultFont = static_cast<uint8_t>(range(0, static_cast<int>(d.fonts.size()) - 1));
        }
        std::vector<uint16_t> numbers{0};
        for (int i = range(0, 6); i > 0; --i) {
            w::Style s;
            s.number = static_cast<uint16_t>(range(2, 140));  // some beyond the open's table of 128
            bool dup = false;
            for (uint16_t n : numbers) dup |= n == s.number;
            if (dup) continue;
            s.align = static_cast<uint16_t>(range(1, 4));
            s.leftIndent = static_cast<int16_t>(range(-720, 2880));
            s.firstIndent = static_cast<int16_t>(range(-720, 2880));
            s.rightIndent = static_cast<int16_t>(range(-360, 2880));
            s.lineSpacing = 120 * range(0, 12);
            s.spaceBefore = 60 * range(0, 10);
            s.spaceAfter = 60 * range(0, 10);
            int pos = 0;
            for (int t = range(0, chance(10) ? 32 : 6); t > 0 && pos < 32760; --t) {
                pos += 8 * range(pos == 0 ? 0 : 1, 400);
                if (pos > 32760) break;
                s.tabs.push_back({pos, static_cast<uint16_t>(range(1, 4)), "\0._"[range(0, 2)]});
            }
            d.styles.push_back(s);
            numbers.push_back(s.number);
        }
        for (int k = range(1, 25); k > 0; --k) {
            w::Paragraph p;
            p.style = pick(numbers);
            for (int r = range(0, 8); r > 0; --r) {
                w::Run run;
                if (chance(25)) run.special = static_cast<w::Special>(range(1, 8));
                else run.text = bytes(longTexts && chance(5) ? range(200, 1500) : range(0, 30));
                run.bold = chance(30);
                run.italic = chance(30);
                run.underline = chance(20);
                run.strike = chance(15);
                run.script = static_cast<w::Script>(chance(80) ? 0 : range(1, 2));
                if (!d.fonts.empty() && chance(40))
                    run.font = static_cast<uint16_t>(range(0, static_cast<int>(d.fonts.size()) - 1));
                if (chance(30)) run.size = static_cast<int16_t>(chance(90) ? range(12, 72) : range(1, 13107));
                p.content.push_back(run);
            }
            d.paragraphs.push_back(p);
        }
        return d;
    }

private:
    std::mt19937 rng_;
};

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

const char *alignName(uint16_t a, bool tab) {
    switch (a) {
    case 2: return "right";
    case 3: return "center";
    case 4: return tab ? "decimal" : "justify";
    default: return "left";
    }
}

// The JSON output the description implies (without "source" and "encoding").
json expected(const w::Document &d, const jwhost::CodePage &cp) {
    json out;
    out["margins"] = {{"left", d.leftMargin}, {"rightEdge", d.pageWidth - d.rightMargin}};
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
        for (const w::Run &r : p.content)
            if (r.special != w::Special::None || !r.text.empty()) return false;
        return true;
    };
    if (count && empty(d.paragraphs[count - 1])) --count;
    for (size_t k = 0; k < count; ++k) {
        const w::Paragraph &p = d.paragraphs[k];
        w::Style s;  // the default format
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
        if (d.defaultTab) {
            int32_t limit = rightEdge - d.leftMargin - s.rightIndent;
            for (int64_t at = int64_t{d.defaultTab} * (last / d.defaultTab + 1); at < limit; at += d.defaultTab)
                tabs.push_back({{"position", at}, {"align", "left"}, {"leader", nullptr}, {"decimal", "."}});
        }
        para["tabs"] = tabs;
        json runs = json::array();
        for (const w::Run &r : p.content) {
            if (r.special == w::Special::None && r.text.empty()) continue;
            json item = {{"font", r.font.value_or(d.defaultFont)}, {"size", r.size.value_or(24)}, {"bold", r.bold},
                         {"italic", r.italic}, {"underline", r.underline}, {"strike", r.strike},
                         {"script", r.script == w::Script::Superscript ? "super"
                                    : r.script == w::Script::Subscript ? "sub" : "normal"}};
            if (r.special != w::Special::None) {
                item["special"] = specialName(r.special);
                runs.push_back(item);
                continue;
            }
            // Text under the same properties as the run before joins it.
            if (!runs.empty() && runs.back().contains("text")) {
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
        Gen g(seed * 9 + version);
        w::Document d = g.document(version);
        std::vector<uint8_t> bytes;
        try {
            bytes = w::write(d);
        } catch (const w::Error &) {
            d.textBlockSize = 4096;  // too many blocks for the content index: lay it out in fewer
            bytes = w::write(d);
        }
        ++made;
        jwhost::Status st;
        json got = convert(module, cp, bytes, st);
        ASSERT_EQ(st, jwhost::Status::Converted) << "seed " << seed;
        json want = expected(d, cp);
        got.erase("format");
        got.erase("schema");
        got.erase("source");
        got.erase("encoding");
        if (got != want) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " version " << int(version) << "\ndescription:\n"
                          << w::toJson(d) << "\ndiff (expected -> got):\n"
                          << json::diff(want, got).dump(1);
        }
    }
    EXPECT_EQ(made, kDocuments);
}

INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, ::testing::Range(0, 9));

}  // namespace
