// jwconvert's command line, run as a user runs it: exit codes, output to
// standard output, a file or a folder, no overwriting without --force (and
// never of an input), one line per failed file. The stand-in module reads
// files that begin with "JWFAKE", so these tests need no real documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats.h"
#include "workers.h"

namespace fs = std::filesystem;

namespace {

// What one run of the command left behind. A status of -1 means that the shell did not exit
// normally, so it matches none of the exit codes the tests expect.
struct Result {
    int status = -1;
    std::string out, err;
};

// Gives each test a folder of its own, named after the process and the test, so that tests running
// at the same time do not see each other's files.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(JW_BINARY_DIR) / "tests" / "host" /
              ("cli-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process number would add names to what
        // files() returns, so it is cleared before use.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The name may contain folders, as in "x/doc.jw"; they are made first because opening a stream
    // does not create them. The stream is a temporary, closed at the end of its statement, so the
    // bytes are in the file before the command runs.
    void write(const std::string &name, const std::string &bytes) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened gives an empty string, the same as an empty file. Tests that
    // care whether a file exists look at files() instead.
    std::string read(const std::string &name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs jwconvert in the test's folder; args are passed to the shell as written.
    Result run(const std::string &args, const std::string &module = FAKE_OK, const std::string &prefix = "",
               const std::string &input = "/dev/null") {
        // The redirections come after the cd, so .out, .err and a relative input name all lie in
        // the test's folder. The args stand unquoted, which lets the shell split them and turn ''
        // into an empty argument. The prefix can hold a variable assignment for this one command.
        // An empty module leaves out --module altogether.
        std::string cmd = "cd '" + dir.string() + "' && " + prefix + " '" JWCONVERT "' " +
                          (module.empty() ? "" : "--module '" + module + "' ") + args + " >.out 2>.err <'" + input + "'";
        int rc = std::system(cmd.c_str());
        Result r;
        // system() returns a wait status, not an exit code: on Linux exit code 2 arrives as 512,
        // so it has to be unpacked.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read(".out");
        r.err = read(".err");
        // The captured output is removed once read; otherwise files() would list .out and .err
        // beside what the command wrote.
        fs::remove(dir / ".out");
        fs::remove(dir / ".err");
        return r;
    }
    // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
    // Folders are listed too. A missing folder throws, which fails the test.
    std::vector<std::string> files(const std::string &sub = "") {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir / sub)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

const std::string kDoc = "JWFAKE\nHello\nWorld\n";

TEST_F(Cli, PrintsTextOnStandardOutput) {
    write("letter.jw", kDoc);
    Result r = run("letter.jw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello\nWorld\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, ReadsStandardInput) {
    write("letter.jw", kDoc);
    Result r = run("-", FAKE_OK, "", "letter.jw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello\nWorld\n");
}

TEST_F(Cli, UsageErrorsExitWith2) {
    write("a.jw", kDoc);
    write("b.jw", kDoc);
    for (const char *args : {"", "-t no-such-format a.jw", "-e NO-SUCH-CODE a.jw", "a.jw b.jw", "--no-such-option a.jw",
                             "-j 0 a.jw", "- - ", "-o '' a.jw", "-o - a.jw b.jw"}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("jwconvert: ", 0), 0u) << args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"a.jw", "b.jw"}));
}

TEST_F(Cli, HelpDescribesTheCommand) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    EXPECT_NE(r.out.find("--to"), std::string::npos);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

TEST_F(Cli, ARefusedDocumentIsNamedAndNothingIsWritten) {
    write("bad.jw", "this is no document");
    Result r = run("-o bad.txt bad.jw");
    // Status 1 means that a document failed, as opposed to 2 for a command line that makes no
    // sense.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "jwconvert: bad.jw: not a readable JustWrite or Q&A Write document\n");
    EXPECT_EQ(files(), std::vector<std::string>{"bad.jw"});
    r = run("bad.jw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(Cli, ConvertsManyFilesIntoAFolder) {
    write("A.JW", kDoc);
    write("b.jw", "JWFAKE\nsecond\n");
    write("broken.jw", "nothing");
    // The folder out does not exist yet, so the command has to create it. Two of the four inputs
    // fail, which sets the status to 1 but must not stop the other two from being converted.
    Result r = run("-t rtf -o out/ A.JW b.jw broken.jw missing.jw");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("jwconvert: broken.jw: not a readable JustWrite or Q&A Write document\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("jwconvert: missing.jw: cannot open: No such file or directory\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(files("out"), (std::vector<std::string>{"A.rtf", "b.rtf"}));  // no temporary file is left
    EXPECT_EQ(read("out/A.rtf").substr(0, 6), "{\\rtf1");
    EXPECT_NE(read("out/b.rtf").find("second"), std::string::npos);
}

// A folder given with nothing to convert is named, not passed over in silence;
// on standard output a folder is a usage error that says what to give.
TEST_F(Cli, AFolderWithoutDocumentsSaysSo) {
    write("notes/readme.txt", "not a document\n");
    Result r = run("-o out/ notes", "");  // the real filter tells what begins like a document
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "jwconvert: notes: no documents in this folder\n");
    r = run("notes");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "jwconvert: a folder, archive or disk image stands for the documents in it: give -o FOLDER\n");
    // An output folder that cannot be made says why.
    r = run("-o notes/readme.txt/out/ notes");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("jwconvert: cannot make the folder notes/readme.txt/out/: ", 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), std::string("jwconvert: cannot make the folder notes/readme.txt/out/: \n").size()) << r.err;
}

TEST_F(Cli, ExistingFilesStayUnlessForced) {
    write("a.jw", kDoc);
    write("a.txt", "keep me");
    Result r = run("-o a.txt a.jw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "jwconvert: a.jw: a.txt already exists (--force replaces it)\n");
    EXPECT_EQ(read("a.txt"), "keep me");
    // With a folder as output the name is derived from the input, so a.jw leads to the same a.txt
    // as before and must be refused in the same way.
    r = run("-o . a.jw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("a.txt"), "keep me");
    r = run("--force -o a.txt a.jw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("a.txt"), "Hello\nWorld\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.jw", "a.txt"}));
}

TEST_F(Cli, NeverReplacesAnInput) {
    write("notes.txt", kDoc);
    // The text output of notes.txt has the same name as the input, so each of these spellings
    // leads back to the source file. Even --force must not permit that, since the document would
    // be lost.
    for (const char *args : {"--force -o notes.txt notes.txt", "--force -o . notes.txt", "--force -o ./ notes.txt"}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("is an input; it is not replaced"), std::string::npos) << r.err;
        EXPECT_EQ(read("notes.txt"), kDoc);
    }
}

TEST_F(Cli, InputsThatWouldShareAnOutputNameGetOneEach) {
    write("x/doc.jw", kDoc);
    write("y/DOC.JW", kDoc);
    write("y/doc.jw", kDoc);
    write("y/doc.bak", kDoc);
    // Each keeps its place under the folder the inputs share; in y/ the three outputs would be one
    // name on Windows and macOS: they keep their extensions, and the one still taken a number.
    Result r = run("-o out x/doc.jw y/DOC.JW y/doc.jw y/doc.bak");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("out"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(files("out/x"), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(files("out/y"), (std::vector<std::string>{"DOC.JW.txt", "doc.bak.txt", "doc.jw~2.txt"}));
}

TEST_F(Cli, ConvertsOnSeveralThreads) {
    std::string names;
    for (int i = 0; i < 40; ++i) {
        write("d" + std::to_string(i) + ".jw", "JWFAKE\ndocument " + std::to_string(i) + "\n");
        // Each name brings its own leading space, which is why the list can be appended directly
        // to "-o out" below.
        names += " d" + std::to_string(i) + ".jw";
    }
    Result r = run("-j 8 -t html -o out" + names);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar when standard error is no terminal
    EXPECT_EQ(files("out").size(), 40u);
    // Looks at documents 0, 13, 26 and 39. The "<" after the number marks where it ends, so a
    // longer number with the same first digits would not match.
    for (int i = 0; i < 40; i += 13)
        EXPECT_NE(read("out/d" + std::to_string(i) + ".html").find("document " + std::to_string(i) + "<"),
                  std::string::npos);
}

TEST_F(Cli, ChoosesTheModuleByOptionOrEnvironment) {
    write("a.jw", kDoc);
    Result r = run("a.jw", FAKE_WRONG_SAVE);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("save area of 64 bytes, expected 80"), std::string::npos) << r.err;
    // The empty module argument drops --module, so only the environment variable can supply the
    // module here.
    r = run("a.jw", "", std::string("JWFILTER_MODULE='") + FAKE_OK + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello\nWorld\n");
    r = run("a.jw", "", std::string("JWFILTER_MODULE='") + FAKE_WRONG_IDS + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("file ids"), std::string::npos) << r.err;
}

TEST_F(Cli, ADocumentThatHangsCrashesOrFloodsFailsAlone) {
    write("good.jw", kDoc);
    write("hang.jw", "JWFAKE\n!hang\n");
    write("crash.jw", "JWFAKE\n!crash\n");
    write("flood.jw", "JWFAKE\n!flood\n");
    // One good document beside three that fail in different ways. The limits are 1 second and 1
    // MiB, which keeps the test short while the hanging document is waited for.
    Result r = run("--timeout 1 --max-output 1 -o out good.jw hang.jw crash.jw flood.jw");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("jwconvert: hang.jw: stopped after 1 s (--timeout)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("jwconvert: crash.jw: the conversion crashed (Aborted)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("jwconvert: flood.jw: the output grows past 1 MiB (--max-output)\n"), std::string::npos)
        << r.err;
    // The stopped documents leave neither a partial result nor a temporary file in the folder.
    EXPECT_EQ(files("out"), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(read("out/good.txt"), "Hello\nWorld\n");
    // Without a worker the output limit still holds; standard output gets no more than it.
    r = run("--timeout 0 --max-output 1 flood.jw");
    EXPECT_EQ(r.status, 1);
    // An upper bound and not an exact size, because part of the text may have been printed before
    // the limit was met. 1 << 20 is 1048576 bytes, the 1 MiB given.
    EXPECT_LE(r.out.size(), size_t{1} << 20);
    EXPECT_NE(r.err.find("the output grows past 1 MiB"), std::string::npos) << r.err;
}

TEST_F(Cli, InfoRefusesWhatIsNoDocument) {
    write("bad.jw", std::string(40, '\x01'));
    Result r = run("--info bad.jw", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "jwconvert: bad.jw: not a JustWrite or Q&A Write document: a header byte that is 0 in every "
                     "document is not 0 at offset 9\n");
}

}  // namespace

// A format that runs LibreOffice gets a time limit that grows with the document,
// unless --timeout was given; the others, and no limit at all, stay as they are.
TEST(TimeLimit, GrowsWithTheDocumentForFormatsThatRunAProgram) {
    const struct { const char *format; unsigned timeout; bool given; uint64_t bytes; unsigned want; } cases[] = {
        {"pdf", 60, false, 20u << 20, 60 + 20 * jwcli::kSlowSecondsPerMiB},  // a report of 20 MiB
        {"pdf", 60, false, 1, 60 + jwcli::kSlowSecondsPerMiB},              // a letter: the next whole MiB
        {"pdf", 60, true, 20u << 20, 60},                                    // as given
        {"pdf", 0, false, 20u << 20, 0},                                     // no limit stays none
        {"text", 60, false, 20u << 20, 60}, {"docx", 60, false, 20u << 20, 60},
    };
    for (const auto &c : cases) {
        jwcli::Conversion conv;
        conv.format = jwhost::formatNamed(c.format);
        conv.timeout = c.timeout;
        conv.timeoutGiven = c.given;
        EXPECT_EQ(jwcli::timeLimitFor(conv, c.bytes), c.want) << c.format << " " << c.bytes;
    }
}
