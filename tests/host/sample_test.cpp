// The bundled sample converted by jwconvert with the real filter, each
// format read back by a real parser: nlohmann-json for JSON, Python's
// html.parser for HTML, pandoc for Markdown (its own dialect and CommonMark)
// and RTF. Every reader must find the paragraphs, their text and the text
// under each attribute that the JSON output reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kSample = std::string(JW_SOURCE_DIR) + "/samples/sample.jw";

// Runs cmd through the shell and returns its standard output; standard error is left out unless
// cmd redirects it. If popen fails, the result is empty and status is left untouched, so callers
// set it to -1 beforehand to see the failure.
std::string capture(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the shell and returns a wait status, not an exit code, so it has to be
    // decoded: a shell that exits with 2 gives 2, one that doesn't exit normally gives -1.
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool have(const char *tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// White space runs (spaces, tabs, newlines) as one space, trimmed.
// White space squeezed to single spaces: no-break spaces and em spaces (a tab in
// Markdown, where empty paragraphs hold a no-break space) count as spaces.
std::string squeeze(const std::string &in) {
    std::string s;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in.compare(i, 2, "\xC2\xA0") == 0) {
            s += ' ';
            // With the loop's own increment this steps over both bytes of the no-break space; the
            // three-byte em space below needs 2.
            i += 1;
        } else if (in.compare(i, 3, "\xE2\x80\x83") == 0) {
            s += ' ';
            i += 2;
        } else {
            s += in[i];
        }
    }
    std::string out;
    bool space = false;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            // A space is only noted here and written before the next visible byte. Leading ones
            // are lost because out is still empty, trailing ones because no byte follows: " a\t\nb
            // " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    return out;
}

// A paragraph in the form shared by the expected and the parsed side. Equality compares the maps
// too, so a mark with an empty segment list would differ from a missing mark.
struct Para {
    std::string text;
    std::map<std::string, std::vector<std::string>> marks;  // mark -> text segments under it
    bool operator==(const Para &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Para &p) {
    o << "\"" << p.text << "\"";
    for (const auto &[m, segs] : p.marks) {
        o << " " << m << ":";
        for (const auto &s : segs) o << "[" << s << "]";
    }
    return o;
}

// Squeezed text and segments; empty paragraphs and segments dropped.
std::vector<Para> tidy(const std::vector<Para> &in) {
    std::vector<Para> out;
    for (const Para &p : in) {
        Para q;
        q.text = squeeze(p.text);
        // The paragraph numbers in later failure messages count what is left after this, so they
        // can be lower than the index in the JSON output.
        if (q.text.empty()) continue;
        // marks[m] is touched only for a segment with visible text, so a mark that covers nothing
        // but spaces leaves no key behind and can't upset the comparison.
        for (const auto &[m, segs] : p.marks)
            for (const auto &s : segs)
                if (!squeeze(s).empty()) q.marks[m].push_back(squeeze(s));
        out.push_back(q);
    }
    return out;
}

// What every reader should see, from the JSON output. Fields show their
// bracketed names unless the reader drops fields.
std::vector<Para> expected(const json &doc, bool fields) {
    std::vector<Para> out;
    const char *names[][2] = {{"bold", "b"}, {"italic", "i"}, {"underline", "u"}, {"strike", "s"}};
    for (const auto &p : doc["paragraphs"]) {
        Para para;
        // Marks whose last segment can still grow. It starts afresh with the paragraph, so bold
        // text on both sides of a paragraph end gives two segments.
        std::map<std::string, bool> open;
        for (const auto &r : p["runs"]) {
            // Stays empty for a special, which therefore closes all open marks: bold "a", a tab
            // and bold "b" give the segments "a" and "b", not one. This holds even where a dropped
            // field adds no text.
            std::map<std::string, bool> on;
            std::string text;
            if (r.contains("text")) {
                text = r["text"];
                for (auto &n : names) on[n[1]] = r[n[0]];
                on["sup"] = r["script"] == "super";
                on["sub"] = r["script"] == "sub";
            } else {
                std::string s = r["special"];
                text = s == "tab" ? "\t" : s == "linebreak" || s == "pagebreak" ? "\n"
                     : s == "nbspace" ? "\xC2\xA0" : s == "nbhyphen" ? "\xE2\x80\x91"
                     : !fields ? "" : s == "date" ? "[Date]" : s == "time" ? "[Time]" : "[Page]";
            }
            para.text += text;
            for (const char *m : {"b", "i", "u", "s", "sup", "sub"}) {
                if (!on[m]) {
                    open[m] = false;
                    continue;
                }
                auto &segs = para.marks[m];
                // Runs side by side under one mark form one segment, even if another attribute
                // changes between them: bold "ab" followed by bold italic "cd" gives b "abcd" and
                // i "cd". An open mark has had a segment pushed by the run before, so back() is
                // valid.
                if (open[m]) segs.back() += text;
                else segs.push_back(text);
                open[m] = true;
            }
        }
        out.push_back(para);
    }
    return tidy(out);
}

// Turns the JSON printed by formats.py into paragraphs. Text that isn't JSON, such as the empty
// output of a script that failed, makes json::parse throw, which fails the test. Errors the script
// reports are a non-fatal check, as ASSERT can't be used in a function that returns a value.
std::vector<Para> parsed(const std::string &jsonText) {
    json j = json::parse(jsonText);
    EXPECT_TRUE(j["errors"].empty()) << j["errors"].dump();
    std::vector<Para> out;
    for (const auto &p : j["paragraphs"]) {
        Para para;
        para.text = p["text"];
        for (auto it = p["marks"].begin(); it != p["marks"].end(); ++it)
            para.marks[it.key()] = it.value().get<std::vector<std::string>>();
        out.push_back(para);
    }
    return tidy(out);
}

// Converts the sample to JSON before each test, as the reference for the other formats, and gives
// the test a directory for its output files.
class Sample : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory, which TearDown deletes whole.
        dir = fs::path(JW_BINARY_DIR) / "tests" / "host" / ("sample-" + std::to_string(getpid()));
        fs::create_directories(dir);
        int status = -1;
        std::string jsonText = convert("json", &status);
        // A fatal failure here makes googletest skip the test body, so no test runs against an
        // empty doc.
        ASSERT_EQ(status, 0);
        doc = json::parse(jsonText);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string convert(const std::string &format, int *status = nullptr) {
        return capture("'" JWCONVERT "' --module '" JW_MODULE_PATH "' -t " + format + " '" + kSample + "'", status);
    }
    std::string convertToFile(const std::string &format, const std::string &name) {
        std::string path = (dir / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a reader is started on its path.
        std::ofstream(path, std::ios::binary) << convert(format);
        return path;
    }

    fs::path dir;
    json doc;
};

TEST_F(Sample, JsonHoldsTheDescribedDocument) {
    ASSERT_EQ(doc["fonts"].size(), 4u);
    EXPECT_EQ(doc["fonts"][1]["name"], "Times Roman");
    EXPECT_EQ(doc["fonts"][1]["family"], 0x1002);
    EXPECT_EQ(doc["margins"]["left"], 1440);
    EXPECT_EQ(doc["margins"]["rightEdge"], 12240 - 1440);
    ASSERT_EQ(doc["paragraphs"].size(), 14u);
    EXPECT_EQ(doc["paragraphs"][0]["align"], "center");
    EXPECT_EQ(doc["paragraphs"][0]["runs"][0]["text"], "Harbour Lane Archives");
    EXPECT_EQ(doc["paragraphs"][0]["runs"][0]["size"], 32);
    EXPECT_EQ(doc["paragraphs"][2]["runs"][0]["text"], "Dear Ms. M\xC3\xBCller,");
    const json &tabs = doc["paragraphs"][4]["tabs"];
    // Guards the indexing below: tabs is const, and reading a const json array past its end is
    // undefined.
    ASSERT_GE(tabs.size(), 4u);
    EXPECT_EQ(tabs[1], json::parse(R"({"position": 5040, "align": "right", "leader": ".", "decimal": "."})"));
    EXPECT_EQ(tabs[2]["leader"], "_");
    EXPECT_EQ(tabs[3]["align"], "decimal");
    EXPECT_EQ(doc["paragraphs"][8]["runs"].size(), 0u);  // the empty paragraph stays
}

TEST_F(Sample, HtmlReadsBackThroughHtmlParser) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    std::string html = convertToFile("html", "sample.html");
    std::string out = capture("python3 '" JW_SOURCE_DIR "/tests/host/formats.py' html '" + html + "'");
    auto got = parsed(out), want = expected(doc, true);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "paragraph " << i;
    if (have("xmllint")) {
        int status = -1;
        std::string errors = capture("xmllint --html --noout '" + html + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << errors;
        // Checked apart from the exit status, so a message printed along with exit code 0 fails
        // too.
        EXPECT_EQ(errors, "");
    }
}

TEST_F(Sample, MarkdownReadsBackThroughPandoc) {
    if (!have("pandoc") || !have("python3")) GTEST_SKIP() << "pandoc or python3 is not installed";
    std::string md = convertToFile("markdown", "sample.md");
    // pandoc's own dialect (without typographic quotes) and GitHub's CommonMark,
    // which has strike-through.
    for (const char *dialect : {"markdown-smart", "gfm"}) {
        std::string out = capture("python3 '" JW_SOURCE_DIR "/tests/host/formats.py' pandoc " + std::string(dialect) +
                                  " '" + md + "'");
        auto got = parsed(out), want = expected(doc, true);
        ASSERT_EQ(got.size(), want.size()) << dialect;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << dialect << " paragraph " << i;
    }
}

TEST_F(Sample, RtfReadsBackThroughPandoc) {
    if (!have("pandoc") || !have("python3")) GTEST_SKIP() << "pandoc or python3 is not installed";
    std::string rtf = convertToFile("rtf", "sample.rtf");
    std::string out = capture("python3 '" JW_SOURCE_DIR "/tests/host/formats.py' pandoc rtf '" + rtf + "'");
    auto got = parsed(out), want = expected(doc, false);  // pandoc drops fields
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "paragraph " << i;
}

TEST_F(Sample, TextAndTraceAgreeWithJson) {
    std::string text = convert("text");
    std::string trace = convert("trace");
    size_t lines = 0, breaks = 0;
    for (char c : text) lines += c == '\n';
    for (size_t at = 0; (at = trace.find("SOBreak 1 0 -> 0\n", at)) != std::string::npos; ++at) ++breaks;
    // Every paragraph is a line, and the two line breaks of the sample are lines too.
    EXPECT_EQ(lines, doc["paragraphs"].size() + 2);
    // A break ends each paragraph; the last one may end at the end of the document.
    size_t end = trace.find("SOBreak 2 0");
    // The byte before end is the newline closing the previous line; searching from end - 2 skips
    // it and finds the one before, so lastLine + 1 is where that line starts.
    size_t lastLine = trace.rfind('\n', end - 2);
    bool lastHasContent = trace.compare(lastLine + 1, 7, "SOChar ") == 0 ||
                          trace.compare(lastLine + 1, 14, "SOSpecialChar ") == 0;
    // If the trace's last line before the final break is a character, the last paragraph had no
    // break of its own and is added here.
    EXPECT_EQ(breaks + (lastHasContent ? 1 : 0), doc["paragraphs"].size());
    EXPECT_EQ(trace.substr(trace.size() - 17), "SOBreak 2 0 -> 1\n");
    EXPECT_NE(text.find("\f"), std::string::npos);
}

TEST_F(Sample, InfoDescribesTheSample) {
    int status = -1;
    std::string out = capture("'" JWCONVERT "' --module '" JW_MODULE_PATH "' --info '" + kSample + "'", &status);
    EXPECT_EQ(status, 0) << out;
    // Where a string ends in a newline, the value must end there as well: a further style after 6
    // would fail.
    for (const char *line : {"Header version:    2\n", "Block area starts: offset 305", "Text blocks:       4\n",
                             "Token blocks:      4\n", "Styles defined:    2, 3, 4, 5, 6\n", "Times Roman",
                             "Readable:          yes\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
