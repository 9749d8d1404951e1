// The host library's loader, file routines, code page tables and the
// conversion of one document through a module.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "convert.h"
#include "encoding.h"
#include "files.h"
#include "loader.h"
#include "sink.h"

namespace fs = std::filesystem;
using namespace jwhost;

namespace {

// A fresh folder under the build tree, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id and the test's name keep tests that run at the same time apart. The name
        // comes from the running test, so a TempDir can be made only inside a test: elsewhere
        // current_test_info() is null.
        path = fs::path(JW_BINARY_DIR) / "tests" / "host" /
               ("tmp-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before its destructor may have left a folder of the same name behind,
        // and its files would upset the lookups by name.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string write(const std::string &name, const std::string &bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the caller gets the path and opens it.
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
};

TEST(Loader, LoadsTheRealModule) {
    Module m(JW_MODULE_PATH);
    EXPECT_NE(m.rtns().streamRead, nullptr);
    EXPECT_EQ(m.buildDate().size(), 11u);
}

TEST(Loader, RefusesModulesThatAreNotFilters) {
    const struct { const char *path; const char *message; } cases[] = {
        {FAKE_WRONG_SAVE, "save area of 64 bytes, expected 80"},
        {FAKE_WRONG_IDS, "file ids 0x042A 0x0500 0x0437 (3), expected 0x042A 0x042D 0x0437"},
        {FAKE_NO_GETRTNS, "no VwGetRtns"},
        {"/nonexistent/libjwfilter.so.0", "cannot load filter module /nonexistent/libjwfilter.so.0"},
    };
    // Each message must name both what is wrong and the module's file. The fake modules differ
    // from a good one in one thing each: a save size of 64, a second file id of 0x0500, or the
    // routine table exported under another name. An exception other than LoadError is not caught
    // here and fails the test.
    for (const auto &c : cases) {
        try {
            Module m(c.path);
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const LoadError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(fs::path(c.path).filename().string()), std::string::npos) << e.what();
        }
    }
    // The fake without any of those changes must load, which shows that the refusals come from the
    // changes and not from the fake itself.
    EXPECT_NO_THROW(Module m(FAKE_OK));
}

// The order is the given path, then JWFILTER_MODULE, then the built-in default. The variable
// belongs to the whole process, so it must be unset again before the default can be seen, and so
// that later tests don't inherit it.
TEST(Loader, DefaultPathFollowsTheOptionThenTheEnvironment) {
    EXPECT_EQ(defaultModulePath("/x/given.so"), "/x/given.so");
    setenv("JWFILTER_MODULE", "/x/env.so", 1);
    EXPECT_EQ(defaultModulePath(), "/x/env.so");
    EXPECT_EQ(defaultModulePath("/x/given.so"), "/x/given.so");
    unsetenv("JWFILTER_MODULE");
    EXPECT_TRUE(fs::exists(defaultModulePath())) << defaultModulePath();
}

// Kind 9 through the document's own open routine, as the filter calls it.
int32_t openRelative(HostFile &doc, const std::string &name, BlockFile &out) {
    BlockFileOpenRequest req{};
    req.relativeTo = doc.handle();
    // snprintf cuts a name that is too long for the field and still ends it with a null.
    std::snprintf(req.fileName, sizeof req.fileName, "%s", name.c_str());
    // On success the opened file belongs to the caller, who must call its close.
    return doc.rtns.open(&out, JW_OPEN_RELATIVE, &req, 1);
}

// Makes a single read of at most 256 bytes, which is enough for the short contents here. A failed
// read is recorded as a test failure but doesn't end the test; the result is then whatever got
// says.
std::string readAll(BlockFile f) {
    char buf[256];
    uint32_t got = 0;
    EXPECT_EQ(f->read(f, buf, sizeof buf, &got), 0);
    return std::string(buf, got);
}

// An exact match comes first: "Exact.dat" opens its own file although "EXACT.DAT" sorts before it.
// Only without one does case stop mattering, and then the sorted order decides, so "exact.dat"
// gets "EXACT.DAT" because 'X' (0x58) is below 'x' (0x78). Names with a folder, a drive or "..",
// and the empty name, must fail even where STYLES.DAT is there to be found. The test needs a file
// system that tells case apart.
TEST(Files, OpensBesideTheDocumentWithoutRegardToCase) {
    TempDir dir;
    auto doc = openHostFile(dir.write("LETTER.JW", "doc"));
    ASSERT_TRUE(doc);
    dir.write("STYLES.DAT", "styles");
    dir.write("Exact.dat", "exact");
    dir.write("EXACT.DAT", "upper");
    const struct { const char *name; int32_t result; const char *content; } cases[] = {
        {"styles.dat", 0, "styles"}, {"Styles.Dat", 0, "styles"}, {"STYLES.DAT", 0, "styles"},
        {"Exact.dat", 0, "exact"},   {"EXACT.DAT", 0, "upper"},   {"exact.dat", 0, "upper"},  // first in sorted order
        {"missing.dat", -1, ""},     {"sub/STYLES.DAT", -1, ""},   {"..\\STYLES.DAT", -1, ""},
        {"C:STYLES.DAT", -1, ""},    {"..", -1, ""},              {"", -1, ""},
    };
    for (const auto &c : cases) {
        BlockFile f = nullptr;
        EXPECT_EQ(openRelative(*doc, c.name, f), c.result) << c.name;
        // The check of f keeps an open that wrongly reports success from crashing the remaining
        // cases.
        if (c.result == 0 && f) {
            EXPECT_EQ(readAll(f), c.content) << c.name;
            f->close(f);  // frees the file opened for the filter
        }
    }
}

TEST(Files, OpenByNameUsesTheNameAsGiven) {
    TempDir dir;
    auto doc = openHostFile(dir.write("a.jw", "doc"));
    std::string other = dir.write("Other.txt", "other");
    BlockFile f = nullptr;
    ASSERT_EQ(doc->rtns.open(&f, JW_OPEN_BY_NAME, other.c_str(), 1), 0);
    EXPECT_EQ(readAll(f), "other");
    f->close(f);
    std::string lower = (dir.path / "other.txt").string();
    // Unlike the relative kind, this one makes no search that ignores case: "other.txt" must not
    // find "Other.txt".
    EXPECT_EQ(doc->rtns.open(&f, JW_OPEN_BY_NAME, lower.c_str(), 1), -1);
    EXPECT_EQ(doc->rtns.open(&f, 5, other.c_str(), 1), -1);  // an unknown kind
}

TEST(Files, ReadSeekAndTellOverARealFile) {
    TempDir dir;
    auto doc = openHostFile(dir.write("a.jw", "0123456789"));
    BlockFile f = doc->handle();
    // The odd start value shows whether tell really writes its result.
    uint32_t pos = 99, got = 0;
    char buf[16];
    // Origin 2 counts from the end: 10 bytes less 3 gives position 7, so the next read of 16
    // delivers only the last three.
    EXPECT_EQ(f->seek(f, 2, -3), 0);
    EXPECT_EQ(f->tell(f, &pos), 0);
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(f->read(f, buf, 16, &got), 0);
    EXPECT_EQ(std::string(buf, got), "789");
    // Reading at the end is a success with a count of 0, not an error; a caller tells the two
    // apart by the return value.
    EXPECT_EQ(f->read(f, buf, 16, &got), 0);
    EXPECT_EQ(got, 0u);  // end of file
    // A position before the start is refused, while one past the end is accepted.
    EXPECT_EQ(f->seek(f, 0, -1), -1);
    EXPECT_EQ(f->seek(f, 0, 100), 0);  // past the end: reads deliver nothing
    EXPECT_EQ(f->read(f, buf, 16, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f->seek(f, 7, 0), -1);  // no such origin
    EXPECT_FALSE(openHostFile((dir.path / "missing").string()));
    EXPECT_FALSE(openHostFile(dir.path.string()));  // a folder
}

// Reads served from the read-ahead windows must give the file's bytes wherever they
// fall: inside one, across its end, behind its start, larger than one, after more
// regions than there are windows, at the file's end.
TEST(Files, ReadsThroughTheWindowGiveTheFileBytes) {
    TempDir dir;
    const uint64_t W = HostFile::kWindowSize;
    std::string bytes(3 * W + 1234, '\0');
    // The i / 7 term breaks the 256-byte period that i * 131 alone would have, so bytes taken from
    // a wrong offset show up: position 0 holds 0, but position 256 holds 36.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    auto doc = openHostFile(dir.write("big.jw", bytes));
    ASSERT_TRUE(doc);
    BlockFile f = doc->handle();
    const struct { uint64_t pos; uint32_t len; } reads[] = {
        {0, 512},           {512, 512},          {W - 100, 512},   // across the window's end
        {W - 200, 64},      {100, 7},            {W + 4095, 2},    // back before it, a page edge
        {W + 5000, 512},    {W + 4096 - 1, 512}, {1, static_cast<uint32_t>(W + 10)},  // larger than the window
        {2 * W + 300, 512}, {3 * W - 9, 512},    {W / 2, 512},     // every window replaced
        {3 * W, 2000},      {bytes.size() - 3, 512}, {bytes.size(), 16},  // the file's end
    };
    // Room for the longest read in the table, W + 10 bytes.
    std::vector<char> buf(W + 16);
    for (const auto &r : reads) {
        ASSERT_EQ(f->seek(f, 0, static_cast<int32_t>(r.pos)), 0);
        uint32_t got = 99;
        ASSERT_EQ(f->read(f, buf.data(), r.len, &got), 0) << r.pos;
        // A read is cut at the file's end: 2000 bytes asked at 3 * W give 1234, 512 asked three
        // bytes before the end give 3, and a read at the end gives 0.
        uint64_t expect = std::min<uint64_t>(r.len, bytes.size() - r.pos);
        ASSERT_EQ(got, expect) << r.pos;
        EXPECT_EQ(std::string(buf.data(), got), bytes.substr(r.pos, got)) << r.pos << "+" << r.len;
        uint32_t pos = 0;
        EXPECT_EQ(f->tell(f, &pos), 0);
        // The position moves by the bytes delivered, not by those asked for.
        EXPECT_EQ(pos, r.pos + got);
    }
    // The whole file in 7-byte reads, so that every window edge falls inside one.
    ASSERT_EQ(f->seek(f, 0, 0), 0);
    std::string all;
    uint32_t got = 0;
    // No seek between the reads: each must go on where the last one ended, and a count of 0 ends
    // the loop.
    do {
        ASSERT_EQ(f->read(f, buf.data(), 7, &got), 0);
        all.append(buf.data(), got);
    } while (got);
    EXPECT_EQ(all, bytes);
}

TEST(Files, AFailedReadIsReportedAndNotKept) {
    TempDir dir;
    std::string path = dir.write("a.jw", std::string(5000, 'a'));
    // The fields are set by hand because openHostFile would open the file for reading, and the
    // read could not be made to fail.
    HostFile h;
    h.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);  // pread fails on it
    ASSERT_GE(h.fd, 0);
    h.size = 5000;
    char buf[512];
    uint32_t got = 99;
    BlockFile f = h.handle();
    EXPECT_EQ(f->read(f, buf, sizeof buf, &got), -1);
    // The count must be cleared on failure, or a caller that looks only at got would take 99 stale
    // bytes as data.
    EXPECT_EQ(got, 0u);
    ::close(h.fd);
    h.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // the next read reads again
    // The same HostFile, now with a readable descriptor, must deliver the first 512 bytes. Had the
    // failed read marked its window as filled or moved the position, other bytes would come back.
    EXPECT_EQ(f->read(f, buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), std::string(512, 'a'));
}

// With no folder to search, even a plain name must be refused.
TEST(Files, MemoryFilesHaveNoFolder) {
    auto doc = memoryHostFile({'a', 'b'});
    BlockFile f = nullptr;
    EXPECT_EQ(openRelative(*doc, "x", f), -1);
}

TEST(Encoding, BuildsTablesThroughIconv) {
    const struct { const char *name; uint8_t byte; uint32_t cp; } cases[] = {
        {"CP437", 'A', 'A'},     {"CP437", 0x81, 0xFC},   {"CP437", 0xDB, 0x2588}, {"CP437", 0xE1, 0xDF},
        {"CP850", 0x9B, 0xF8},   {"CP850", 0xD5, 0x131},  {"LATIN1", 0xE9, 0xE9},  {"LATIN1", 0x80, 0x80},
        {"CP1252", 0x80, 0x20AC}, {"CP1252", 0x81, 0xFFFD},  // undefined in the code page
    };
    for (const auto &c : cases) {
        CodePage cp(c.name);
        // Both forms of an entry are checked: the code point, and the ready UTF-8 text, which must
        // be the encoding of that same code point. Byte 0xDB of CP437 gives U+2588 and the three
        // bytes E2 96 88.
        EXPECT_EQ(cp[c.byte].cp[0], c.cp) << c.name << " " << int(c.byte);
        std::string utf8;
        CodePage::appendUtf8(c.cp, utf8);
        EXPECT_EQ(cp[c.byte].text(), utf8) << c.name << " " << int(c.byte);
    }
    EXPECT_THROW(CodePage("NO-SUCH-CODEPAGE"), EncodingError);
    // A document byte is one character: encodings with longer sequences or shifts are refused,
    // as are the locale's (the empty name) and iconv's suffixes.
    for (const char *name : {"UTF-8", "UTF-16", "UTF-7", "SHIFT_JIS", "", "CP437//TRANSLIT"})
        EXPECT_THROW(CodePage{name}, EncodingError) << name;
}

// Every byte that isn't part of a valid sequence becomes its own U+FFFD (EF BF BD): two for the
// overlong slash and for the cut-off F0 9F, three for the surrogate. Valid bytes around them stay,
// such as the ".jw" after the lone E9.
TEST(Encoding, FileNamesAreMadeValidUtf8) {
    const struct { const char *in, *out; } cases[] = {
        {"plain.jw", "plain.jw"}, {"caf\xC3\xA9.jw", "caf\xC3\xA9.jw"},
        {"caf\xE9.jw", "caf\xEF\xBF\xBD.jw"},              // a Latin-1 byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // an overlong slash
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"\xF0\x9F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) EXPECT_EQ(CodePage::validUtf8(c.in), c.out) << c.in;
}

TEST(Out, HeldOutputIsReleasedOrDiscarded) {
    std::string text;
    {
        Out out(&text);
        out.hold();
        // More than two full buffers, so an Out that wrote on a full buffer despite the hold would
        // show in text at once.
        out.put(std::string(Out::kBufferSize * 2 + 5, 'x'));
        EXPECT_EQ(text, "");
        out.discard();
        out.put("after");
    }
    // Checked only after the block, since nothing flushes "after" before the Out is destroyed.
    EXPECT_EQ(text, "after");
    text.clear();
    {
        Out out(&text);
        out.hold();
        out.put(std::string(Out::kBufferSize + 1, 'y'));
        out.put('z');
        out.release();
        out.flush();
        // Here the Out still exists, so release and flush alone must have delivered everything:
        // kBufferSize + 1 bytes and the 'z'.
        EXPECT_EQ(text.size(), Out::kBufferSize + 2);
    }
}

// Runs bytes through a module into the trace format and returns the trace; the status comes back
// through the reference. The inner block destroys the sink and then the Out, so that buffered
// output is in text before it is returned.
std::string convertWith(const char *module, const std::string &bytes, Status &status) {
    Module m(module);
    CodePage cp("CP437");
    auto file = memoryHostFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::string text;
    {
        Out out(&text);
        auto sink = makeSink(formatNamed("trace"), out, cp);
        status = convertDocument(m, *file, *sink).status;
    }
    return text;
}

TEST(Convert, ARefusedDocumentLeavesNothingWritten) {
    Status status;
    // The fake module skips its first line and sends 'a' (97) and 'b' (98), then a type-1 break
    // for the newline, which the host answers with 0 to go on. It repeats the type-2 break until
    // told to stop, so the single "-> 1" line shows that the host stopped it at the first.
    EXPECT_EQ(convertWith(FAKE_OK, "JWFAKE\nab\n", status),
              "SOSectionBegin 0\nSOFontTableBegin\nSOFontEntry 0 0x1000 \"Courier\"\nSOFontTableEnd\n"
              "SOMargins 1440 10800\nSOCharHeight 24\nSOCharFont 0\nSOChar 97\nSOChar 98\nSOBreak 1 0 -> 0\n"
              "SOBreak 2 0 -> 1\n");
    EXPECT_EQ(status, Status::Converted);
    // "other" has 5 bytes, fewer than the 7 of the fake's first line, so streamOpen returns -1 and
    // no output routine is called.
    EXPECT_EQ(convertWith(FAKE_OK, "other", status), "");
    EXPECT_EQ(status, Status::NotReadable);
    // The real module must refuse in the same way, with an empty trace.
    EXPECT_EQ(convertWith(JW_MODULE_PATH, "not a document at all", status), "");
    EXPECT_EQ(status, Status::NotReadable);
}

}  // namespace
