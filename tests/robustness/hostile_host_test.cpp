// jwconvert under what scripts, pipes, signals and careless hosts do to it:
// standard descriptors closed, a batch stopped by a signal, a FIFO among the
// inputs, a code page of the wrong kind, a full disk, a pipe closed early and
// file names holding control characters. Every run is under `timeout`, so that
// a regression fails instead of hanging. The stand-in module reads files that
// begin with "JWFAKE"; "!hang" never ends and "!flood" writes until stopped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDoc = "JWFAKE\nHello\nWorld\n";

struct Outcome {
    int status = -1;  // exit status, 128 + the signal for a death by signal (as the shell shows it)
    std::string out, err;
};

struct HostileHost : ::testing::Test {
    fs::path dir;

    void SetUp() override {
        dir = fs::path(JW_BINARY_DIR) / "tests" / "robustness" /
              ("hostile-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string &name, const std::string &bytes) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string &name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> list(const std::string &sub) const {
        std::vector<std::string> names;
        if (!fs::is_directory(dir / sub)) return names;
        for (const auto &e : fs::directory_iterator(dir / sub)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs a shell command in the test's folder where J is jwconvert with the stand-in
    // module (R with the real one, for --info, which the filter answers); the command's status is that of its last jwconvert (written to .rc), so that
    // it may close descriptors or pipe the output on. Killed after 20 s.
    Outcome run(const std::string &command) {
        std::string script = "J() { '" JW_CONVERT "' --module '" FAKE_OK "' \"$@\"; r=$?; echo $r >.rc; return $r; }; "
                             "R() { '" JW_CONVERT "' --module '" JW_MODULE "' \"$@\"; r=$?; echo $r >.rc; return $r; }; " +
                             command;
        std::string quoted;
        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        std::string cmd = "cd '" + dir.string() + "' && timeout -s KILL 20 sh -c '" + quoted + "' >.out 2>.err </dev/null";
        int rc = std::system(cmd.c_str());
        Outcome r;
        r.status = std::atoi(read(".rc").c_str());
        if (!WIFEXITED(rc) || WEXITSTATUS(rc) == 137) r.status = -1;  // killed by timeout: a hang
        r.out = read(".out");
        r.err = read(".err");
        for (const char *f : {".rc", ".out", ".err"}) fs::remove(dir / f);
        return r;
    }
};

// Each row: a command, the status it must end with, what its standard error must
// hold (all of it when exact), and the files out/ must then hold.
struct Case {
    const char *what;
    const char *command;
    int status;
    const char *err;
    bool exact;
    std::vector<std::string> out;
    const char *output = nullptr;  // what out/ holds beside the listed names, when checked
};

void check(HostileHost &t, const Case &c) {
    SCOPED_TRACE(c.what);
    fs::remove_all(t.dir / "out");
    Outcome r = t.run(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
    if (c.exact) EXPECT_EQ(r.err, c.err);
    else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(t.list("out"), c.out);
    if (c.output) {
        for (const std::string &name : c.out) EXPECT_EQ(t.read("out/" + name), c.output) << name;
    }
}

TEST_F(HostileHost, ClosedStandardDescriptorsNeitherHangNorMisdirect) {
    write("a.jw", kDoc);
    write("b.jw", kDoc);
    write("bad.jw", "no document");
    const Case cases[] = {
        {"standard input closed", "J -o out/ a.jw <&-", 0, "", true, {"a.txt"}, "Hello\nWorld\n"},
        {"standard output closed, outputs in a folder", "J -o out/ a.jw b.jw >&-", 0, "", true, {"a.txt", "b.txt"}, "Hello\nWorld\n"},
        {"standard output closed, output to it", "J a.jw >&-", 0, "", true, {}},
        {"standard error closed, one document refused", "J -o out/ a.jw bad.jw 2>&-", 1, "", true, {"a.txt"}, "Hello\nWorld\n"},
        {"all three closed", "J -j 2 -o out/ a.jw b.jw <&- >&- 2>&-", 0, "", true, {"a.txt", "b.txt"}, "Hello\nWorld\n"},
        {"all three closed, no worker", "J --timeout 0 -o out/ a.jw b.jw <&- >&- 2>&-", 0, "", true, {"a.txt", "b.txt"}},
        {"standard input closed and read", "J -o out/ - <&-", 1, "standard input: is empty\n", false, {}},
    };
    for (const Case &c : cases) check(*this, c);
}

TEST_F(HostileHost, InputsThatAreNoFilesAreRefusedAtOnce) {
    write("a.jw", kDoc);
    ASSERT_EQ(mkfifo((dir / "pipe.jw").c_str(), 0600), 0);
    const Case cases[] = {
        {"a FIFO with no writer", "J --timeout 2 -j 2 -o out/ pipe.jw a.jw", 1,
         "jwconvert: pipe.jw: cannot read a FIFO: only regular files and standard input (-) are read\n", true, {"a.txt"}},
        {"a FIFO, without workers", "J --timeout 0 -o out/ a.jw pipe.jw", 1, "pipe.jw: cannot read a FIFO", false, {"a.txt"}},
        {"a FIFO described", "J --info pipe.jw", 1, "pipe.jw: cannot read a FIFO", false, {}},
        {"a character device", "J -o out/ /dev/zero a.jw", 1,
         "jwconvert: /dev/zero: cannot read a character device: only regular files and standard input (-) are read\n", true,
         {"a.txt"}},
        // A folder stands for its documents (the FIFO in it is none); a.jw, given twice, is converted once.
        {"a folder", "J -o out/ . a.jw", 0, "", true, {"a.txt"}},
    };
    for (const Case &c : cases) check(*this, c);
}

TEST_F(HostileHost, OnlySingleByteCodePagesAreTaken) {
    write("a.jw", "JWFAKE\nd\xe9j\xe0\n");
    const Case cases[] = {
        {"UTF-16", "J -e UTF-16 -o out/ a.jw", 2, "jwconvert: \"UTF-16\" is not a single-byte code page\n", true, {}},
        {"UTF-8", "J -e UTF-8 a.jw", 2, "jwconvert: \"UTF-8\" is not a single-byte code page\n", true, {}},
        {"an empty name", "J -e '' a.jw", 2, "jwconvert: \"\" is not the name of a code page\n", true, {}},
        {"a transliterating suffix", "J -e CP437//TRANSLIT a.jw", 2, "\"CP437//TRANSLIT\" is not the name of a code page", false, {}},
        {"an unknown name", "J -e NO-SUCH a.jw", 2, "unknown encoding \"NO-SUCH\" (`iconv -l` lists the names)", false, {}},
        {"a single-byte one", "J -e LATIN1 -o out/ a.jw", 0, "", true, {"a.txt"}, "d\u00e9j\u00e0\n"},
    };
    for (const Case &c : cases) check(*this, c);
}

TEST_F(HostileHost, AFullDiskIsNamed) {
    write("a.jw", kDoc);
    const Case cases[] = {
        {"standard output on a full disk", "J a.jw >/dev/full", 1,
         "jwconvert: a.jw: cannot write the output: No space left on device\n", true, {}},
        {"the same without a worker", "J --timeout 0 a.jw >/dev/full", 1,
         "jwconvert: a.jw: cannot write the output: No space left on device\n", true, {}},
        {"a device as the output file", "J -o /dev/full a.jw", 1,
         "jwconvert: a.jw: cannot write the output: No space left on device\n", true, {}},
        {"a device that takes it", "J -o /dev/null a.jw", 0, "", true, {}},
    };
    for (const Case &c : cases) check(*this, c);
}

TEST_F(HostileHost, AClosedPipeStopsQuietly) {
    write("flood.jw", "JWFAKE\n!flood\n");
    fs::copy_file(fs::path(JW_SOURCE_DIR) / "samples" / "sample.jw", dir / "s.jw");
    const Case cases[] = {
        {"with a worker", "J flood.jw | head -c 100 >/dev/null", 128 + SIGPIPE, "", true, {}},
        {"without one", "J --timeout 0 flood.jw | head -c 100 >/dev/null", 128 + SIGPIPE, "", true, {}},
        // 200 descriptions fill the pipe past what it holds before head is gone.
        {"--info", "R --info $(for i in $(seq 200); do echo s.jw; done) | head -c 1 >/dev/null", 128 + SIGPIPE, "", true, {}},
        {"with SIGPIPE ignored by the caller", "trap '' PIPE; J flood.jw | head -c 100 >/dev/null", 128 + SIGPIPE, "", true, {}},
    };
    for (const Case &c : cases) check(*this, c);
}

TEST_F(HostileHost, ControlCharactersInNamesKeepAFailureOnOneLine) {
    write("bad\nname.jw", "no document");
    write("esc\x1b[31m.jw", "no document");
    const Case cases[] = {
        {"a newline", "J \"$(printf 'bad\\nname.jw')\"", 1,
         "jwconvert: bad\\nname.jw: not a readable JustWrite or Q&A Write document\n", true, {}},
        {"an escape sequence", "J \"$(printf 'esc\\033[31m.jw')\"", 1,
         "jwconvert: esc\\x1B[31m.jw: not a readable JustWrite or Q&A Write document\n", true, {}},
        {"a missing name", "J \"$(printf 'gone\\t.jw')\"", 1, "jwconvert: gone\\t.jw: cannot open: No such file or directory\n",
         true, {}},
    };
    for (const Case &c : cases) check(*this, c);
}

// Starts jwconvert with args in the test's folder; its pid.
pid_t start(const fs::path &dir, const std::string &args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string cmd = "exec '" JW_CONVERT "' --module '" FAKE_OK "' " + args;
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The wait status of pid, which must end within 20 s (else it is killed and the test fails).
int finish(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "jwconvert did not end after its signal";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(HostileHost, ASignalledBatchLeavesOnlyFinishedOutputs) {
    for (int i = 0; i < 3; ++i) write("in/good" + std::to_string(i) + ".jw", kDoc);
    for (int i = 0; i < 6; ++i) write("in/hang" + std::to_string(i) + ".jw", "JWFAKE\n!hang\n");
    const std::vector<std::string> finished = {"good0.txt", "good1.txt", "good2.txt"};
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(dir / "out");
        // The good documents come first; then four workers read on until the signal.
        pid_t pid = start(dir, "-j 4 --max-output 1 -o out/ in/good0.jw in/good1.jw in/good2.jw in/hang*.jw");
        for (int i = 0; i < 1000 && list("out") != finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the hanging documents are being written
        kill(pid, sig);
        int status = finish(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(list("out"), finished);
        // A run after the stop leaves the folder as it was.
        pid = start(dir, "--timeout 1 --max-output 1 -o out/ in/hang0.jw");
        EXPECT_TRUE(WIFEXITED(finish(pid)));
        EXPECT_EQ(list("out"), finished);
    }
}

// What a run killed outright (SIGKILL, a power cut) leaves is removed by the next run
// that writes the same outputs, unless a running jwconvert holds it.
TEST_F(HostileHost, TheNextRunRemovesWhatAKilledRunLeft) {
    write("a.jw", kDoc);
    write("out/a.txt.jwconvert-Dead00", "left by a killed run");
    write("out/a.txt.jwconvert-Live00", "being written");
    write("out/other.txt.jwconvert-Dead01", "not an output of this run");
    write("out/a.txt.jwconvert-toolong0", "not a temporary name");
    int live = open((dir / "out/a.txt.jwconvert-Live00").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    Outcome r = run("J -o out/ a.jw");
    close(live);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list("out"), (std::vector<std::string>{"a.txt", "a.txt.jwconvert-Live00", "a.txt.jwconvert-toolong0",
                                                     "other.txt.jwconvert-Dead01"}));
}

}  // namespace
