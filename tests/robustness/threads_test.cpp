// Many documents read at once, each on its own state record, give the same
// output as one at a time: the filter keeps no state outside the record. Built
// once more under ThreadSanitizer by scripts/fuzz-smoke.sh.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

using robust::Bytes;

TEST(Threads, ParallelReadingsMatchSerialOnes) {
    std::vector<Bytes> docs;
    for (uint8_t v = 0; v <= 8; ++v) docs.push_back(jwwriter::write(fuzzdocs::sample(v, v % 2 == 1)));
    std::vector<std::string> serial;
    for (const Bytes &d : docs) serial.push_back(robust::readThrough(d).trace);

    constexpr int kThreads = 8, kRounds = 6;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                for (size_t i = 0; i < docs.size(); ++i) {
                    const Bytes &d = docs[(i + static_cast<size_t>(t)) % docs.size()];
                    testhost::Session s(d);
                    if (s.open() == 0 && s.section() == 0) s.readToEnd(robust::kMaxReadCalls);
                    got[t].push_back(s.rec.joined());
                }
            }
        });
    }
    for (std::thread &th : pool) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < got[t].size(); ++k)
            EXPECT_EQ(got[t][k], serial[(k % docs.size() + static_cast<size_t>(t)) % docs.size()]) << "thread " << t;
}

}  // namespace
