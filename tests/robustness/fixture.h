// Shared by the robustness tests: the documents they read, a reading that
// stops on its own, and checks that what reached the host is well formed.
#ifndef JW_TESTS_ROBUSTNESS_FIXTURE_H
#define JW_TESTS_ROBUSTNESS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "docs.h"
#include "jwwriter.h"
#include "testhost.h"

namespace robust {

using Bytes = std::vector<uint8_t>;

// A small multi-block document: several text and token blocks, two styles,
// fonts, attributes and fields.
inline const Bytes &smallDoc() {
    static const Bytes doc = jwwriter::write(fuzzdocs::sample(2));
    return doc;
}

// At most this many VwStreamRead calls per reading: the host answers 0 to every
// break of type 1 and 1 to the first of type 2, so a sound reading needs one call.
constexpr int kMaxReadCalls = 50;

// What one reading gave.
struct Outcome {
    int32_t open = -2;
    int32_t section = -2;
    bool ended = false;  // a type-2 break was answered 1: the reading came to its end
    std::string trace;
    VwReason reason{};   // why the latest failure happened, as VwGetInfo reports it
};

// The record's failure reason.
inline VwReason reasonOf(testhost::Session &s) {
    VwReason r{0xFFFF, 0xFFFF, 0};
    EXPECT_EQ(s.filter.getInfo(&r, VW_INFO_REASON, s.proc), 1);
    return r;
}

// Checks one recorded line against the vocabulary of the output calls; empty when sound.
inline std::string badLine(const std::string &l) {
    unsigned a = 0, b = 0, c = 0;
    int n = 0;
    if (std::sscanf(l.c_str(), "SOChar %u%n", &a, &n) == 1 && n == static_cast<int>(l.size()))
        return a >= 32 && a <= 255 ? "" : l;
    if (std::sscanf(l.c_str(), "SOBreak %u %u", &a, &b) == 2) return (a == 1 || a == 2) && b == 0 ? "" : l;
    if (std::sscanf(l.c_str(), "SOSpecialChar %u %u", &a, &b) == 2)
        return (a == 1 || a == 3 || a == 4 || (a >= 6 && a <= 10)) && b == 1 ? "" : l;
    if (std::sscanf(l.c_str(), "SOCharAttr %u %u", &a, &b) == 2)
        return ((a >= 2 && a <= 4) || (a >= 10 && a <= 12)) && b <= 1 ? "" : l;
    if (std::sscanf(l.c_str(), "SOParaAlign %u", &a) == 1) return a >= 1 && a <= 4 ? "" : l;
    if (std::sscanf(l.c_str(), "SOTab %u %u %u", &a, &b, &c) == 3)
        return a >= 1 && a <= 4 && b == '.' && (c == 0 || c == '.' || c == '_') ? "" : l;
    return "";
}

// Open, section and read on until the end or kMaxReadCalls, checking every
// result and every output call; maxRead > 0 gives the host short reads.
inline Outcome readThrough(testhost::Session &s) {
    Outcome o;
    o.open = s.open();
    EXPECT_TRUE(o.open == 0 || o.open == -1) << o.open;
    if (o.open == 0) {
        o.section = s.section();
        EXPECT_TRUE(o.section == 0 || o.section == -1) << o.section;
    }
    if (o.section == 0) {
        for (int i = 0; i < kMaxReadCalls && !o.ended; ++i) {
            size_t before = s.rec.lines.size();
            EXPECT_EQ(s.read(), 0);
            for (size_t j = before; j < s.rec.lines.size(); ++j)
                if (s.rec.lines[j] == "SOBreak 2 0 -> 1") o.ended = true;
        }
    }
    for (const std::string &l : s.rec.lines) EXPECT_EQ(badLine(l), "");
    EXPECT_FALSE(s.rec.badUser);
    o.trace = s.rec.joined();
    o.reason = reasonOf(s);
    // A refused document says why, at the entry that refused it; one read through
    // says why only when it was read in part.
    if (o.open == -1) {
        EXPECT_NE(o.reason.code, VW_REASON_NONE);
        EXPECT_EQ(o.reason.stage, VW_STAGE_OPEN);
    } else if (o.section == -1) {
        EXPECT_NE(o.reason.code, VW_REASON_NONE);
        EXPECT_EQ(o.reason.stage, VW_STAGE_SECTION);
    }
    EXPECT_LT(o.reason.code, VW_REASON_COUNT);
    return o;
}

inline Outcome readThrough(const Bytes &doc) {
    testhost::Session s(doc);
    return readThrough(s);
}

}  // namespace robust

#endif
