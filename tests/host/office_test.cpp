// The office formats' library side: convertToOdt (the call an import filter
// makes) writes a whole package or nothing, the main part counts against the
// output limit like any output, and the main part's deflate stream, made in
// blocks on worker threads, inflates to what went in.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "convert.h"
#include "files.h"
#include "formats.h"
#include "loader.h"
#include "office.h"
#include "sink.h"
#include "sinks/office.h"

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

// The raw deflate stream s inflated; empty with ok false when it is not one whole stream.
std::string inflated(const std::string &s, bool &ok) {
    z_stream z{};
    ok = inflateInit2(&z, -MAX_WBITS) == Z_OK;
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    int r = Z_OK;
    char buf[64 * 1024];
    while (ok && r != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) ok = false;
        out.append(buf, sizeof buf - z.avail_out);
    }
    ok = ok && z.avail_in == 0;  // nothing after the end
    inflateEnd(&z);
    return out;
}

TEST(OfficeFormats, TheDeflatedMainPartInflatesToItsBytesWhateverPiecesTheyCameIn) {
    using office::DeflatedStream;
    constexpr size_t kBlock = DeflatedStream::kBlock;
    // XML-like bytes that repeat within and across blocks (back-references over block
    // boundaries use the dictionary), with every byte value somewhere.
    std::string bytes;
    uint32_t seed = 7;
    while (bytes.size() < 5 * kBlock) {
        seed = seed * 1103515245u + 12345u;
        bytes += "<w:r><w:t>word " + std::to_string(seed >> 20) + "</w:t></w:r>";
        bytes += static_cast<char>(seed >> 24);
    }
    Folder d;
    // Sizes around the block's: none, less than one, exactly one, several and a piece.
    for (size_t size : {size_t{0}, size_t{1000}, kBlock, 4 * kBlock + 12345}) {
        std::string data = bytes.substr(0, size);
        std::string files[2];
        for (int k = 0; k < 2; ++k) {
            fs::path path = d.path / ("body" + std::to_string(k));
            std::FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            {
                DeflatedStream s(f);
                // Pieces of 1 byte to 96 KiB the first time, the whole at once the second.
                for (size_t at = 0, piece = 1; at < size; at += piece, piece = piece * 7 % 98304 + 1) {
                    if (k == 1) piece = size;
                    piece = std::min(piece, size - at);
                    ASSERT_TRUE(s.put(data.data() + at, piece));
                }
                ASSERT_TRUE(s.finish());
                EXPECT_EQ(s.size(), size);
                EXPECT_EQ(s.crc(), crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(size)))
                    << size;
            }
            std::fclose(f);
            files[k] = bytesOf(path);
        }
        EXPECT_EQ(files[0], files[1]) << size << ": the blocks depend on the bytes only";
        // As a part's entry joins them: a head before, a tail that ends the stream.
        std::string head = "<?xml version=\"1.0\"?><w:body>", tail = "</w:body>\n";
        std::string stream = office::deflateBytes(head, false) + files[0] + office::deflateBytes(tail, true);
        bool ok;
        std::string got = inflated(stream, ok);
        EXPECT_TRUE(ok) << size;
        EXPECT_TRUE(got == head + data + tail) << size << ": " << got.size() << " bytes inflated";
    }
}

}  // namespace
