// Random document descriptions of every kind the writer makes: fonts, styles with
// tab stops, paragraphs of runs with every attribute and special character, in
// block sizes from one character up. The round-trip tests and jwrandom (which
// writes them for the client tests) share them.
#ifndef JW_TESTS_HOST_RANDOM_DOCUMENT_H
#define JW_TESTS_HOST_RANDOM_DOCUMENT_H

#include <random>
#include <string>
#include <vector>

#include "jwwriter.h"

namespace jwtest {

namespace w = jwwriter;

class RandomDocuments {
public:
    explicit RandomDocuments(uint32_t seed) : rng_(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return range(1, 100) <= percent; }
    template <typename T>
    const T &pick(const std::vector<T> &v) { return v[static_cast<size_t>(range(0, static_cast<int>(v.size()) - 1))]; }
    std::string bytes(int n, int lo = 32) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(range(lo, 255));
        return s;
    }

    w::Document document(uint8_t version) {
        w::Document d;
        d.version = version;
        d.textBlockSize = static_cast<uint32_t>(pick(std::vector<int>{1, 2, 7, 64, 511, 4096, 1 << 20}));
        d.tokensPerBlock = static_cast<uint32_t>(pick(std::vector<int>{3, 4, 5, 16, 1024, 1 << 20}));
        // Each block change searches the chain from its start: long texts only in larger blocks.
        const bool longTexts = d.textBlockSize >= 64;
        d.extension = version > 0 && chance(40);
        if (d.extension && version >= 2) {
            d.extLength = static_cast<int16_t>(range(-24, 60));
            d.preMagic = static_cast<uint16_t>(range(0, 30));
        }
        d.pageWidth = static_cast<int16_t>(range(6000, 16000));
        d.leftMargin = static_cast<int16_t>(range(0, 2000));
        d.rightMargin = static_cast<int16_t>(range(0, 2000));
        d.defaultTab = static_cast<uint16_t>(pick(std::vector<int>{0, 360, 720, 1000, 1441}));
        if (version > 0) {
            for (int i = range(0, 5); i > 0; --i) d.fonts.push_back({bytes(range(0, 31)), static_cast<uint8_t>(range(0, 255))});
            if (!d.fonts.empty()) d.defaultFont = static_cast<uint8_t>(range(0, static_cast<int>(d.fonts.size()) - 1));
        }
        std::vector<uint16_t> numbers{0};
        for (int i = range(0, 6); i > 0; --i) {
            w::Style s;
            s.number = static_cast<uint16_t>(range(2, 140));  // some beyond the open's table of 128
            bool dup = false;
            for (uint16_t n : numbers) dup |= n == s.number;
            if (dup) continue;
            s.align = static_cast<uint16_t>(range(1, 4));
            s.leftIndent = static_cast<int16_t>(range(-720, 2880));
            s.firstIndent = static_cast<int16_t>(range(-720, 2880));
            s.rightIndent = static_cast<int16_t>(range(-360, 2880));
            s.lineSpacing = 120 * range(0, 12);
            s.spaceBefore = 60 * range(0, 10);
            s.spaceAfter = 60 * range(0, 10);
            int pos = 0;
            for (int t = range(0, chance(10) ? 32 : 6); t > 0 && pos < 32760; --t) {
                pos += 8 * range(pos == 0 ? 0 : 1, 400);
                if (pos > 32760) break;
                s.tabs.push_back({pos, static_cast<uint16_t>(range(1, 4)), "\0._"[range(0, 2)]});
            }
            d.styles.push_back(s);
            numbers.push_back(s.number);
        }
        for (int k = range(1, 25); k > 0; --k) {
            w::Paragraph p;
            p.style = pick(numbers);
            for (int r = range(0, 8); r > 0; --r) {
                w::Run run;
                if (chance(25)) run.special = static_cast<w::Special>(range(1, 8));
                else run.text = bytes(longTexts && chance(5) ? range(200, 1500) : range(0, 30));
                run.bold = chance(30);
                run.italic = chance(30);
                run.underline = chance(20);
                run.strike = chance(15);
                run.script = static_cast<w::Script>(chance(80) ? 0 : range(1, 2));
                if (!d.fonts.empty() && chance(40))
                    run.font = static_cast<uint16_t>(range(0, static_cast<int>(d.fonts.size()) - 1));
                if (chance(30)) run.size = static_cast<int16_t>(chance(90) ? range(12, 72) : range(1, 13107));
                p.content.push_back(run);
            }
            d.paragraphs.push_back(p);
        }
        return d;
    }

private:
    std::mt19937 rng_;
};

// The bytes of d; laid out in larger text blocks (and d changed so) when it has more than the content index holds.
inline std::vector<uint8_t> writeRandom(w::Document &d) {
    try {
        return w::write(d);
    } catch (const w::Error &) {
        d.textBlockSize = 4096;
        return w::write(d);
    }
}

}  // namespace jwtest

#endif
