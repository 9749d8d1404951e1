// jwconvert's output files, both kinds: a file without a name linked in place
// when done, and a temporary name renamed (what file systems without unnamed
// files get). Either way a destination holds the whole output or what it held
// before, and an output never placed, or one a signal stops, leaves nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputfile.h"
#include "signals.h"

namespace fs = std::filesystem;

namespace {

struct OutputFileTest : ::testing::TestWithParam<bool> {
    fs::path dir;
    void SetUp() override {
        dir = fs::path(JW_BINARY_DIR) / "tests" / "host" /
              ("output-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string dest() const { return (dir / "out.txt").string(); }
    std::vector<std::string> list() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read() const {
        std::ifstream in(dest(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Opens an output on dest() and writes text into it.
    void fill(jwcli::OutputFile &out, const std::string &text) {
        std::string reason;
        ASSERT_TRUE(out.open(reason)) << reason;
        ASSERT_EQ(::write(out.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

TEST_P(OutputFileTest, PlacesTheWholeOutputOrKeepsWhatWasThere) {
    const struct {
        const char *what;
        const char *before;  // the destination's content beforehand; null: none
        bool force;
        bool placed;
        const char *after;   // the destination's content afterwards
    } cases[] = {
        {"a new file", nullptr, false, true, "new"},
        {"an existing file", "old", false, false, "old"},
        {"an existing file, forced", "old", true, true, "new"},
        {"a new file, forced", nullptr, true, true, "new"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dest());
        if (c.before) std::ofstream(dest()) << c.before;
        std::string reason;
        {
            jwcli::OutputFile out(dest(), GetParam());
            fill(out, "new");
            EXPECT_EQ(out.place(c.force, reason), c.placed);
        }
        if (!c.placed) {
            EXPECT_EQ(reason, dest() + " already exists (--force replaces it)");
        }
        EXPECT_EQ(read(), c.after);
        EXPECT_EQ(list(), std::vector<std::string>{"out.txt"});
    }
}

TEST_P(OutputFileTest, AnOutputNeverPlacedLeavesNothing) {
    {
        jwcli::OutputFile out(dest(), GetParam());
        fill(out, "half");
        // A file without a name shows nowhere while it is written.
        if (GetParam()) {
            EXPECT_EQ(list(), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(list(), std::vector<std::string>{});
}

TEST_P(OutputFileTest, AStopWhileWritingLeavesNothing) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            jwcli::handleStopSignals();
            jwcli::OutputFile out(dest(), GetParam());
            std::string reason;
            if (!out.open(reason) || ::write(out.fd(), "half", 4) != 4) _exit(3);
            if (::write(ready[1], "x", 1) != 1) _exit(3);
            for (;;) pause();  // the signal ends this process
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(list(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Unnamed" : "TemporaryName"; });

}  // namespace
