// jwmake as a user runs it: it writes the document a description describes,
// names the bad field and leaves no file on an error, and keeps an existing
// file unless told to overwrite it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jwwriter.h"

namespace fs = std::filesystem;

namespace {

// Checks a command line program from outside, through the shell: its exit status, its standard
// error and the files it leaves. Each test works in a folder of its own, which SetUp makes and
// TearDown removes, puts descriptions there and starts the program with run, or with its own
// command where standard output matters. The expected bytes come from calling jwwriter in this
// process on the same JSON, so program and library are compared with each other, not with stored
// files. Counting the folder's entries catches stray output.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

struct Jwmake : ::testing::Test {
    fs::path dir;
    std::string err;  // the last run's standard error

    void SetUp() override {
        // mkdtemp replaces the six X in place, so the name has to be a writable string and not a
        // literal.
        std::string t = (fs::temp_directory_path() / "jwmake-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir = t;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs jwmake with the arguments; its exit status.
    int run(const std::string &args) {
        // The error file lies beside the folder, not in it, so files() never counts it.
        const fs::path errFile = dir.parent_path() / (dir.filename().string() + ".err");
        // The arguments go to the shell as they are; callers quote paths with q, which needs paths
        // without a single quote.
        const std::string cmd = std::string("'") + JWMAKE_PATH + "' " + args + " 2>'" + errFile.string() + "' >/dev/null";
        const int st = std::system(cmd.c_str());
        err = slurp(errFile);
        fs::remove(errFile);
        // -1 means the shell did not exit normally; it cannot be mistaken for an exit status,
        // which is 0 to 255.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string q(const fs::path &p) const { return "'" + p.string() + "'"; }
    // Counts the direct entries only: a link or a subfolder is one entry.
    size_t files() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
};

const char *kGood = R"({"version": 3, "fonts": [{"name": "Courier"}], "paragraphs": ["One", "Two"]})";

TEST_F(Jwmake, WritesTheDescribedDocument) {
    put(dir / "d.json", kGood);
    ASSERT_EQ(run(q(dir / "d.json") + " -o " + q(dir / "out.jw")), 0) << err;
    const std::vector<uint8_t> want = jwwriter::write(jwwriter::fromJson(kGood));
    EXPECT_EQ(slurp(dir / "out.jw"), std::string(want.begin(), want.end()));
    EXPECT_EQ(files(), 2u);  // no temporary file left
}

TEST_F(Jwmake, BadDescriptionNamesTheFieldAndWritesNothing) {
    // The error is searched for within standard error, so text around it is allowed. Indexes in
    // field paths start at 0.
    struct Case {
        const char *json;
        const char *error;
    } cases[] = {
        {R"({"styles": [{"number": 2, "tabs": [{"position": 100}]}]})", "styles[0].tabs[0].position: 100 is not a multiple of 8"},
        {R"({"paragraphs": [{"style": 9}]})", "paragraphs[0].style: unknown style 9"},
        {R"({"version": 9})", "version: 9 is above 8"},
        {R"({"paragraphs": ["x \u20ac"]})", "paragraphs[0].content[0].text: \"\u20ac\" (U+20AC) cannot be written in CP437"},
        {R"({"version": )", "description: not valid JSON"},
    };
    for (const Case &c : cases) {
        put(dir / "bad.json", c.json);
        EXPECT_EQ(run(q(dir / "bad.json") + " -o " + q(dir / "out.jw")), 1);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir / "out.jw"));
        // Just bad.json, which put overwrites for each case.
        EXPECT_EQ(files(), 1u);
    }
    // An unreadable description and an unwritable folder fail the same way.
    EXPECT_EQ(run(q(dir / "missing.json") + " -o " + q(dir / "out.jw")), 1);
    EXPECT_NE(err.find("missing.json"), std::string::npos) << err;
    put(dir / "d.json", kGood);
    EXPECT_EQ(run(q(dir / "d.json") + " -o " + q(dir / "no" / "such" / "out.jw")), 1);
    // bad.json and d.json: the missing folder "no" was not created either, as it would be a third
    // entry.
    EXPECT_EQ(files(), 2u);
}

TEST_F(Jwmake, KeepsAnExistingFileUnlessForced) {
    put(dir / "d.json", kGood);
    put(dir / "out.jw", "precious");
    EXPECT_EQ(run(q(dir / "d.json") + " -o " + q(dir / "out.jw")), 1);
    EXPECT_NE(err.find("exists"), std::string::npos) << err;
    EXPECT_EQ(slurp(dir / "out.jw"), "precious");
    // A bad description with --force keeps the old file too.
    put(dir / "bad.json", R"({"version": 9})");
    // The description has to be refused before the old file is touched, even though replacing it
    // is allowed.
    EXPECT_EQ(run(q(dir / "bad.json") + " --force -o " + q(dir / "out.jw")), 1);
    EXPECT_EQ(slurp(dir / "out.jw"), "precious");
    ASSERT_EQ(run(q(dir / "d.json") + " --force -o " + q(dir / "out.jw")), 0) << err;
    const std::vector<uint8_t> want = jwwriter::write(jwwriter::fromJson(kGood));
    EXPECT_EQ(slurp(dir / "out.jw"), std::string(want.begin(), want.end()));
    EXPECT_EQ(files(), 3u);
}

TEST_F(Jwmake, WritesStandardOutputOnDash) {
    put(dir / "d.json", kGood);
    // Running inside the folder makes a file wrongly named "-" land where the check below looks
    // for it.
    const std::string cmd = "cd " + q(dir) + " && '" + JWMAKE_PATH + "' d.json -o - >doc.out 2>err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "err.txt");
    const std::vector<uint8_t> want = jwwriter::write(jwwriter::fromJson(kGood));
    EXPECT_EQ(slurp(dir / "doc.out"), std::string(want.begin(), want.end()));
    EXPECT_FALSE(fs::exists(dir / "-"));
    // A full disk is named.
    const std::string full = "cd " + q(dir) + " && '" + JWMAKE_PATH + "' d.json -o - >/dev/full 2>err.txt";
    // Writes to /dev/full fail with "no space left", so success must not be reported before the
    // output has really gone out.
    EXPECT_EQ(WEXITSTATUS(std::system(full.c_str())), 1);
    EXPECT_EQ(slurp(dir / "err.txt"), "jwmake: cannot write standard output: No space left on device\n");
}

TEST_F(Jwmake, NeverWritesOverItsDescription) {
    put(dir / "d.json", kGood);
    fs::create_symlink("d.json", dir / "link.json");
    fs::create_hard_link(dir / "d.json", dir / "hard.json");
    // Four spellings of one file: its name, a symbolic link, a hard link and a dotted path.
    // Comparing path strings would miss some of them, and forcing must not help.
    for (const char *target : {"d.json", "link.json", "hard.json", "./d.json"}) {
        for (const char *force : {"", "-f "}) {
            EXPECT_EQ(run(std::string(force) + "-o " + q(dir / target) + " " + q(dir / "d.json")), 1) << target << force;
            EXPECT_NE(err.find("is the description; it is not replaced"), std::string::npos) << err;
            EXPECT_EQ(slurp(dir / "d.json"), kGood) << target << force;
        }
    }
    EXPECT_EQ(files(), 3u);
}

TEST_F(Jwmake, HelpCheckAndUsageErrors) {
    EXPECT_EQ(run("--help"), 0);
    put(dir / "d.json", kGood);
    EXPECT_EQ(run(q(dir / "d.json") + " --check"), 0) << err;
    EXPECT_EQ(files(), 1u);
    // Status 2 marks a wrong command line, while a bad description or a failed write gives 1.
    EXPECT_EQ(run(q(dir / "d.json")), 2);  // no output named
    EXPECT_NE(run("--no-such-option"), 0);
}

}  // namespace
