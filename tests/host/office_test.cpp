// The office formats' library side: convertToOdt (the call an import filter
// makes) writes a whole package or nothing, and the parts streamed to
// temporary files count against the output limit like any output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "convert.h"
#include "files.h"
#include "formats.h"
#include "loader.h"
#include "office.h"
#include "sink.h"

namespace fs = std::filesystem;
using namespace jwhost;

namespace {

struct Folder {
    fs::path path = fs::path(JW_BINARY_DIR) / "tests" / "host" /
                    ("office-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Folder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
};

std::string bytesOf(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

const std::string kSample = std::string(JW_SOURCE_DIR) + "/samples/sample.jw";

TEST(ConvertToOdt, WritesAPackageWithItsMimetypeFirst) {
    Module m(JW_MODULE_PATH);
    CodePage cp("CP437");
    Folder d;
    fs::path out = d.path / "sample.odt";
    ConvertResult r = convertToOdt(m, kSample, out.string(), cp);
    ASSERT_EQ(r.status, Status::Converted) << r.reason;
    std::string zip = bytesOf(out);
    ASSERT_GT(zip.size(), 100u);
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\3\4"));
    EXPECT_EQ(zip.substr(30, 8), "mimetype");
    EXPECT_EQ(zip.substr(38, 39), "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(d.entries(), 1u);  // no temporary file left beside it
}

TEST(ConvertToOdt, LeavesNothingForADocumentItCannotConvert) {
    Module m(JW_MODULE_PATH);
    CodePage cp("CP437");
    Folder d;
    std::ofstream(d.path / "junk.jw", std::ios::binary) << std::string(600, 'x');
    struct Case {
        std::string in;
        Status status;
    } cases[] = {{(d.path / "junk.jw").string(), Status::NotReadable}, {(d.path / "missing.jw").string(), Status::Failed}};
    for (const Case &c : cases) {
        ConvertResult r = convertToOdt(m, c.in, (d.path / "out.odt").string(), cp);
        EXPECT_EQ(r.status, c.status) << c.in;
        EXPECT_FALSE(r.reason.empty());
        EXPECT_FALSE(fs::exists(d.path / "out.odt")) << c.in;
    }
    EXPECT_EQ(d.entries(), 1u);  // only the junk document
}

TEST(OfficeFormats, TheBodyCountsAgainstTheOutputLimit) {
    Module m(JW_MODULE_PATH);
    CodePage cp("CP437");
    for (const char *name : {"docx", "odt", "pandoc"}) {
        auto file = openHostFile(kSample);
        ASSERT_TRUE(file);
        std::string text;
        Out out(&text);
        out.limit(512);  // far less than the document's XML
        auto sink = makeSink(formatNamed(name), out, cp, "sample.jw");
        EXPECT_EQ(convertDocument(m, *file, *sink).status, Status::TooLarge) << name;
    }
}

}  // namespace
