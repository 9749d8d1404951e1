// Replays every input that once made a fuzz target fail (regressions/<target>/)
// and the seed corpus (fuzz/corpus/<target>/) through the fuzz targets' own
// checks, built here without libFuzzer, so the ordinary suite keeps them fixed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int FuzzDocumentOne(const uint8_t *data, size_t size);
extern "C" int FuzzStreamOne(const uint8_t *data, size_t size);
extern "C" int FuzzSeekOne(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

struct Target {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};
constexpr Target kTargets[] = {
    {"fuzz_document", FuzzDocumentOne},
    {"fuzz_stream", FuzzStreamOne},
    {"fuzz_seek", FuzzSeekOne},
};

// Runs every file in dir through the target; the number of files run.
int replay(const Target &t, const fs::path &dir) {
    if (!fs::is_directory(dir)) return 0;
    int n = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        SCOPED_TRACE(e.path().string());
        t.run(bytes.data(), bytes.size());  // a failed check aborts with its message
        ++n;
    }
    return n;
}

TEST(Replay, RegressionInputs) {
    int n = 0;
    for (const Target &t : kTargets) n += replay(t, fs::path(JW_SOURCE_DIR) / "tests/robustness/regressions" / t.name);
    EXPECT_GT(n, 0);
}

TEST(Replay, SeedCorpus) {
    for (const Target &t : kTargets) EXPECT_GT(replay(t, fs::path(JW_SOURCE_DIR) / "fuzz/corpus" / t.name), 0) << t.name;
}

}  // namespace
