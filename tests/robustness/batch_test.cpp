// jwconvert on a hostile folder: every kind of damage the writer makes, a
// run-length bomb that would read for minutes, and a filter that crashes.
// Documents are converted in worker processes with a time limit; the ones that fail are
// named with their reason and the batch converts the rest.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

using robust::Bytes;

struct Batch : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::path(JW_BINARY_DIR) / "tests" / "robustness" /
              ("batch-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "in");
        // Under AddressSanitizer a worker that faults must still die by its signal,
        // as it does in a normal build, rather than exit with ASan's status 1.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "abort_on_error=1").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string &name, const Bytes &b) {
        std::ofstream(dir / "in" / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Runs jwconvert on every file of in/ into out/; the exit status, standard error in err.
    // prefix: a command jwconvert runs under (setpriv, say).
    int convert(const std::string &options, const std::string &module, std::string &err, const std::string &prefix = "") {
        std::string cmd = "cd '" + dir.string() + "' && " + prefix + " '" JW_CONVERT "' --module '" + module + "' " + options +
                          " -o out/ in/* >/dev/null 2>err.txt";
        int rc = std::system(cmd.c_str());
        std::ifstream in(dir / "err.txt");
        std::stringstream s;
        s << in.rdbuf();
        err = s.str();
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
};

TEST_F(Batch, AHostileFolderConvertsToTheEnd) {
    using jwwriter::DamageKind;
    const jwwriter::Layout layout = jwwriter::build(fuzzdocs::sample(2));
    const uint32_t last = static_cast<uint32_t>(layout.blocks.size() - 1);
    // Each with the line jwconvert reports it with ("" for none); a document read in
    // part is written all the same.
    const struct {
        const char *name;
        jwwriter::Damage damage;
        const char *message;
        bool written;
    } damaged[] = {
        {"truncated", {DamageKind::Truncate, 0, 0, 500},
         "not readable: a block link points past the end of the file at offset 503", false},
        {"link-elsewhere", {DamageKind::LinkElsewhere, 2, 0, 100}, "not readable: no block header at offset 100", false},
        {"link-cycle", {DamageKind::LinkCycle, last, 1, 0}, "", true},  // the last block's link is never followed
        {"missing-block", {DamageKind::MissingBlock, last - 1, 0, 0},
         "read in part: the content index names a text block that is not there", true},
        {"index-missing-block", {DamageKind::IndexMissingBlock, 1, 0, 0},
         "read in part: the content index names a text block that is not there", true},
        {"wrong-magic", {DamageKind::WrongMagic, 0, 0, 0}, "not readable: no block header at offset 305", false},
        {"token-count", {DamageKind::TokenCountTooLarge, 0, 0, 5},
         "read in part: a token block holds fewer tokens than the content index counts at offset 697", true},
    };
    for (const auto &d : damaged) put(std::string(d.name) + ".jw", jwwriter::encodeDamaged(layout, d.damage));
    put("bomb.jw", fuzzdocs::runLengthBomb());
    for (int v : {0, 3, 8}) put("good-v" + std::to_string(v) + ".jw", jwwriter::write(fuzzdocs::sample(static_cast<uint8_t>(v))));

    std::string err;
    EXPECT_EQ(convert("-j 4 --timeout 3", JW_MODULE_PATH, err), 1);
    EXPECT_NE(err.find("in/bomb.jw: stopped after 3 s (--timeout)"), std::string::npos) << err;
    for (const auto &d : damaged) {
        const std::string name = std::string(d.name) + ".jw";
        SCOPED_TRACE(name);
        if (*d.message) {
            EXPECT_NE(err.find("jwconvert: in/" + name + ": " + d.message + "\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("in/" + name + ":"), std::string::npos) << err;
        }
        EXPECT_EQ(fs::exists(dir / "out" / (std::string(d.name) + ".txt")), d.written);
    }
    for (int v : {0, 3, 8}) EXPECT_TRUE(fs::exists(dir / "out" / ("good-v" + std::to_string(v) + ".txt")));
    EXPECT_FALSE(fs::exists(dir / "out" / "bomb.txt"));
    // No temporary file is left behind by the stopped worker.
    for (const auto &e : fs::directory_iterator(dir / "out")) EXPECT_EQ(e.path().extension(), ".txt") << e.path();
}

// Workers started side by side: one that reads on until it is stopped must not
// make any other wait for its end (a worker holding another's pipe open would).
TEST_F(Batch, DocumentsThatTimeOutDelayNoOther) {
    for (int i = 0; i < 3; ++i) put("bomb" + std::to_string(i) + ".jw", fuzzdocs::runLengthBomb());
    for (int i = 0; i < 45; ++i)
        put("good" + std::to_string(i) + ".jw", jwwriter::write(fuzzdocs::sample(static_cast<uint8_t>(i % 9))));
    std::string err;
    EXPECT_EQ(convert("-j 8 --timeout 2", JW_MODULE_PATH, err), 1);
    EXPECT_EQ(err.find("good"), std::string::npos) << err;
    for (int i = 0; i < 3; ++i) EXPECT_NE(err.find("in/bomb" + std::to_string(i) + ".jw: stopped"), std::string::npos) << err;
    for (int i = 0; i < 45; ++i) EXPECT_TRUE(fs::exists(dir / "out" / ("good" + std::to_string(i) + ".txt"))) << i;
}

TEST_F(Batch, ACrashingFilterCostsOnlyItsDocument) {
    put("a.jw", {'C', 'R', 'A', 'S', 'H', '!'});
    put("b.jw", {'C', 'R', 'A', 'S', 'H', '?'});
    put("c.jw", {'p', 'l', 'a', 'i', 'n'});
    std::string err;
    EXPECT_EQ(convert("-j 2", JW_CRASH_MODULE, err), 1);
    EXPECT_NE(err.find("in/a.jw: the conversion crashed"), std::string::npos) << err;
    EXPECT_NE(err.find("in/b.jw: the conversion crashed"), std::string::npos) << err;
    EXPECT_NE(err.find("in/c.jw: not a readable"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A folder that cannot be read is named with the reason and fails the run; the
// documents beside it convert. Root reads every folder, so as root jwconvert runs
// without the capabilities that let it.
TEST_F(Batch, AFolderThatCannotBeReadIsNamed) {
    put("a.jw", jwwriter::write(fuzzdocs::sample(2)));
    fs::create_directories(dir / "in" / "locked");
    put("locked/b.jw", jwwriter::write(fuzzdocs::sample(2)));
    fs::permissions(dir / "in" / "locked", fs::perms::none);
    const std::string prefix = geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search" : "";
    std::string err;
    int rc = convert("", JW_MODULE_PATH, err, prefix);
    EXPECT_EQ(rc, 1) << err;
    EXPECT_EQ(err, "jwconvert: in/locked: cannot read the folder: Permission denied\n");
    EXPECT_TRUE(fs::exists(dir / "out" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "locked.txt"));
    // --info on the folder names it too, and so does -t json.
    for (const char *to : {"text", "json"}) {
        std::string cmd = "cd '" + dir.string() + "' && " + prefix + " '" JW_CONVERT "' --info -t " + to +
                          " in >out.txt 2>err.txt";
        int info = std::system(cmd.c_str());
        std::ifstream in(dir / (std::string(to) == "json" ? "out.txt" : "err.txt"));
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_EQ(WIFEXITED(info) ? WEXITSTATUS(info) : -1, 1) << to;
        EXPECT_NE(said.str().find("Permission denied"), std::string::npos) << to << ": " << said.str();
    }
    fs::permissions(dir / "in" / "locked", fs::perms::owner_all);
}

}  // namespace
