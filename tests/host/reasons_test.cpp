// Why a document is not read, or read only in part, as the programs say it:
// jwconvert's line per document and exit status, --info's reason, the JSON
// output's readInPart field, and the host library's result, over the damage
// the writer makes, through the real filter module.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert.h"
#include "docs.h"
#include "files.h"
#include "formats.h"
#include "jwwriter.h"
#include "loader.h"
#include "sink.h"

namespace fs = std::filesystem;

namespace {

// One run of jwconvert: its exit status and all it wrote to each stream. A status of -1 stands for
// a run that did not end by a normal exit.
struct Ran {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a run that left no capture file shows
// up in the comparisons as missing output.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a folder named after the process and the test, so tests run in parallel do not
// see each other's files. Documents are put there, and run() works from inside it.
class Reasons : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(JW_BINARY_DIR) / "tests" / "host" /
              ("reasons-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
    }
    Ran run(const std::string &args) {
        // The command changes into the test's folder first, so documents can be given by bare name
        // and the messages show them that way. args goes to the shell as it stands, so it must
        // already be quoted where needed. Standard input is empty, so a run cannot wait for a
        // terminal.
        std::string cmd = "cd '" + dir.string() + "' && '" JWCONVERT "' --module '" JW_MODULE_PATH "' " + args +
                          " >.out 2>.err </dev/null";
        int rc = std::system(cmd.c_str());
        Ran r;
        // The value from system() is a wait status, not an exit code, and has to be unpacked. The
        // tests expect 0 or 1, so -1 always fails them.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(dir / ".out");
        r.err = slurp(dir / ".err");
        // The capture files are removed after reading, so the next run in the same folder cannot
        // pick up old output.
        fs::remove(dir / ".out");
        fs::remove(dir / ".err");
        return r;
    }
    fs::path dir;
};

// One document and what is expected of it in every test below. An empty reason means a full
// conversion. With a reason, written tells a document read in part (true) from one that is not
// readable (false).
struct Case {
    const char *name;
    jwwriter::Damage damage;
    const char *reason;   // what jwconvert says after the file's name ("" for nothing)
    bool written;         // the output file is written
};

// fuzzdocs::sample(2): block 0 document information, 2 the format chain's head,
// 3 a style, 5 the content index, 8 a text block after the first, 7 a token block.
const Case kCases[] = {
    {"whole", {jwwriter::DamageKind::Truncate, 0, 0, 0}, "", true},
    {"cut", {jwwriter::DamageKind::Truncate, 0, 0, 500},
     "not readable: a block link points past the end of the file at offset 503", false},
    {"text-loop", {jwwriter::DamageKind::LinkCycle, 11, 11, 0}, "read in part: the text chain loops at offset 864",
     true},
    {"no-docinfo", {jwwriter::DamageKind::MissingBlock, 0, 0, 0},
     "not readable: the document-information block is missing", false},
    {"index-names-nothing", {jwwriter::DamageKind::IndexMissingBlock, 1, 0, 0},
     "read in part: the content index names a text block that is not there", true},
    {"first-text-missing", {jwwriter::DamageKind::MissingBlock, 6, 0, 0},
     "not readable: the content index names a text block that is not there", false},
    {"wrong-magic", {jwwriter::DamageKind::WrongMagic, 0, 0, 0}, "not readable: no block header at offset 305", false},
    {"token-count", {jwwriter::DamageKind::TokenCountTooLarge, 0, 0, 5},
     "read in part: a token block holds fewer tokens than the content index counts at offset 697", true},
};

std::vector<uint8_t> bytesOf(const Case &c) {
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    // Truncate at 0 is the table's mark for an undamaged document, so "whole" is encoded plainly.
    // The "cut" case uses the same kind with 500 and goes through encodeDamaged.
    if (c.damage.kind == jwwriter::DamageKind::Truncate && c.damage.at == 0) return jwwriter::encode(layout);
    return jwwriter::encodeDamaged(layout, c.damage);
}

TEST_F(Reasons, JwconvertSaysWhyForEachDocument) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string in = std::string(c.name) + ".jw";
        put(in, bytesOf(c));
        Ran r = run("-o " + std::string(c.name) + ".txt " + in);
        // Reading in part counts as a failure for the exit status although its output file is
        // kept, so "text-loop" gives status 1 and still leaves text-loop.txt.
        EXPECT_EQ(r.status, *c.reason ? 1 : 0);
        // The whole of standard error is compared, so one line per document is allowed and a clean
        // conversion must print nothing.
        EXPECT_EQ(r.err, *c.reason ? "jwconvert: " + in + ": " + c.reason + "\n" : "");
        EXPECT_EQ(fs::exists(dir / (std::string(c.name) + ".txt")), c.written);
    }
}

TEST_F(Reasons, InfoShowsTheReason) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string in = std::string(c.name) + ".jw";
        put(in, bytesOf(c));
        Ran r = run("--info " + in);
        EXPECT_EQ(r.status, *c.reason ? 1 : 0) << r.err;
        if (!*c.reason) {
            EXPECT_NE(r.out.find("Readable:          yes\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Reason:"), std::string::npos) << r.out;
        } else {
            // The reason keeps its opening words here, so "text-loop" shows "read in part: the
            // text chain loops at offset 864" beside a Readable line of "in part".
            EXPECT_NE(r.out.find(std::string("Reason:            ") + c.reason + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(c.written ? "Readable:          in part\n" : "Readable:          no\n"),
                      std::string::npos)
                << r.out;
        }
    }
}

TEST_F(Reasons, JsonOutputCarriesAReadInPart) {
    for (const Case &c : kCases) {
        // An unreadable document gives no JSON to parse.
        if (!c.written) continue;
        SCOPED_TRACE(c.name);
        const std::string in = std::string(c.name) + ".jw";
        put(in, bytesOf(c));
        Ran r = run("-t json " + in);
        nlohmann::json j = nlohmann::json::parse(r.out);
        if (*c.reason) {
            const std::string reason = c.reason;
            ASSERT_TRUE(j.contains("readInPart")) << r.out;
            // The field holds the reason without its opening words, as its name already says them.
            // They are put back here to compare with the table.
            EXPECT_EQ("read in part: " + j["readInPart"].get<std::string>(), reason);
        } else {
            EXPECT_FALSE(j.contains("readInPart"));
        }
    }
}

// The host library: the status, the message and the filter's own reason.
TEST_F(Reasons, ConvertResultCarriesTheFiltersReason) {
    jwhost::Module module(JW_MODULE_PATH);
    const jwhost::CodePage cp("CP437");
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The library reads the same bytes from memory, with no file or child process, so this
        // test checks the result's fields directly.
        std::unique_ptr<jwhost::HostFile> file = jwhost::memoryHostFile(bytesOf(c), c.name);
        std::string text;
        jwhost::Out out(&text);
        std::unique_ptr<jwhost::Sink> sink = jwhost::makeSink(jwhost::formatNamed("text"), out, cp, c.name);
        jwhost::ConvertResult r = jwhost::convertDocument(module, *file, *sink);
        // The library's message is the text jwconvert prints after the file's name, including "not
        // readable: " or "read in part: ".
        EXPECT_EQ(r.reason, c.reason);
        if (!*c.reason) {
            EXPECT_EQ(r.status, jwhost::Status::Converted);
            EXPECT_EQ(r.filter.code, VW_REASON_NONE);
        } else {
            EXPECT_EQ(r.status, c.written ? jwhost::Status::ReadInPart : jwhost::Status::NotReadable);
            EXPECT_NE(r.filter.code, VW_REASON_NONE);
            std::string words = jwhost::reasonText(r.filter);
            // reasonText gives the filter's words alone, so they are looked for inside the full
            // message. An empty text would be found in any message, which is why the code is
            // checked against VW_REASON_NONE first.
            EXPECT_NE(std::string(c.reason).find(words), std::string::npos) << words;
        }
        // A document refused outright must not put even a heading into the output, while one read
        // in part must leave something.
        EXPECT_EQ(text.empty(), !c.written);
    }
}

TEST(ReasonText, NamesTheOffsetInDecimalWhenThereIsOne) {
    // 0x1a40 is 6720 in decimal. An offset of -1, as in the next check, means there is no place to
    // name, and the text ends without one.
    EXPECT_EQ(jwhost::reasonText({VW_REASON_TEXT_CHAIN_LOOPS, VW_STAGE_READ, 0x1a40}), "the text chain loops at offset 6720");
    EXPECT_EQ(jwhost::reasonText({VW_REASON_NO_DOCINFO, VW_STAGE_OPEN, -1}), "the document-information block is missing");
    EXPECT_EQ(jwhost::reasonText({VW_REASON_NONE, VW_STAGE_NONE, -1}), "");
    // Every code has a text of its own.
    for (uint16_t a = 0; a < VW_REASON_COUNT; ++a)
        for (uint16_t b = 0; b < a; ++b) EXPECT_STRNE(VwReasonText(a), VwReasonText(b)) << a << " " << b;
    // The count is the first number past the known codes, so it must get the fallback text instead
    // of reading beyond them.
    EXPECT_STREQ(VwReasonText(VW_REASON_COUNT), "an unknown failure");
}

}  // namespace
