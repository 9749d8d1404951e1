// Whole small documents read from the section start to the end, compared line
// by line with the traces checked in under golden/.
//
// To regenerate the traces after a deliberate change of output, run
//   JW_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden
// and review the difference with git diff before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

struct GoldenCase {
    const char *name;  // golden/<name>.trace
    jwwriter::Document (*doc)();
    bool everyBreak;   // each VwStreamRead call ends at its first break
};

void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

jwwriter::Document plain() {
    jwwriter::Document d;
    d.fonts = {{"Courier", 1}};
    d.paragraphs = {{0, {tt::run("Hello, world.")}}, {0, {tt::run("Second paragraph.")}}};
    return d;
}

jwwriter::Document rich() { return tt::richDoc(); }

// Version 7 (formats with a leading word), content spread over many small blocks.
jwwriter::Document richBlocks() {
    jwwriter::Document d = tt::richDoc();
    d.version = 7;
    d.textBlockSize = 9;
    d.tokensPerBlock = 4;
    return d;
}

const GoldenCase kGolden[] = {
    {"plain", plain, false},
    {"rich", rich, false},
    {"rich_blocks", richBlocks, false},
    {"rich_stops", rich, true},
};

// The whole trace: each entry point's lines under a header line naming it.
std::string trace(const GoldenCase &c) {
    testhost::Session s(jwwriter::write(c.doc()));
    if (c.everyBreak) s.rec.answer = tt::everyBreak();
    std::ostringstream out;
    auto section = [&](const char *title, size_t from) {
        out << "== " << title << "\n";
        for (size_t i = from; i < s.rec.lines.size(); ++i) out << s.rec.lines[i] << "\n";
    };
    out << "== VwStreamOpen " << s.open() << "\n";
    size_t mark = s.rec.lines.size();
    int32_t r = s.section();
    section(r == 0 ? "VwStreamSection 0" : "VwStreamSection -1", mark);
    for (int calls = 0; r == 0 && calls < 1000; ++calls) {
        mark = s.rec.lines.size();
        s.read();
        section("VwStreamRead", mark);
        if (s.rec.lines.back() == "SOBreak 2 0 -> 1") break;
    }
    return out.str();
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, Trace) {
    const GoldenCase &c = GetParam();
    std::string path = std::string(JW_SOURCE_DIR) + "/tests/translate/golden/" + c.name + ".trace";
    std::string got = trace(c);
    if (const char *update = std::getenv("JW_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(path, std::ios::binary) << got;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (JW_UPDATE_GOLDEN=1 writes it)";
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str());
}

INSTANTIATE_TEST_SUITE_P(Docs, Golden, ::testing::ValuesIn(kGolden),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
