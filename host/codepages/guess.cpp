// -e auto: every language a code page can write scores the text by its letter pairs;
// the code page of the best score wins, against a head start for CP437, so that a text
// with little evidence keeps it.
#include "guess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "model.h"

namespace jwhost {

namespace {

using namespace model;

constexpr size_t kCodePageCount = std::size(kCodePages);
constexpr size_t kLanguageCount = std::size(kLanguages);
static_assert(kCodePageCount <= 32, "a mask of code pages is 32 bits");

// What CP437 is given before any evidence, in nats: another code page must read the text
// that much more likely to replace it. Below the 6 to 7 nats that one line-graphics
// character standing alone between spaces costs, so that one clear letter decides; above
// the 1 to 3 nats of a likely pair, so that a stray symbol does not.
constexpr double kHeadStart = 4.0;
// Letter pairs are not independent: their evidence is divided by this for the confidence.
constexpr double kTemperature = 3.0;
// What a word of ASCII alone costs, beside its letters, in a language that reads it worse
// than another does, in the model's units (1 nat): it may be a name, a command or a word
// borrowed from that other language.
constexpr uint64_t kSwitch = 1 * kCostScale;

constexpr std::array<const char *, kCodePageCount> codePageNames() {
    std::array<const char *, kCodePageCount> names{};
    for (size_t i = 0; i < kCodePageCount; ++i) names[i] = kCodePages[i].name;
    return names;
}
constexpr std::array<const char *, kCodePageCount> kNames = codePageNames();

}  // namespace

std::span<const char *const> autoCodePages() { return kNames; }

const char *basisName(CodePageBasis basis) {
    switch (basis) {
    case CodePageBasis::Given: return "given";
    case CodePageBasis::Ascii: return "ascii";
    case CodePageBasis::Inferred: return "inferred";
    }
    return "inferred";
}

CodePageGuess givenCodePage(const std::string &name) {
    CodePageGuess g;
    g.name = name;
    g.basis = CodePageBasis::Given;
    return g;
}

std::string describeGuess(const CodePageGuess &g) {
    char conf[32];
    std::snprintf(conf, sizeof conf, "%.2f", g.confidence);
    switch (g.basis) {
    case CodePageBasis::Given: return g.name + " (given)";
    case CodePageBasis::Ascii: return g.name + " (inferred: ASCII text only, any code page reads it alike)";
    case CodePageBasis::Inferred: break;
    }
    std::string s = g.name + " (inferred, confidence " + conf;
    for (const ModelLanguage &l : kLanguages)
        if (g.language == l.code) s += std::string(", ") + l.name + " letters";
    return s + ")";
}

uint32_t modelCodePoint(const std::string &cp, uint8_t b) {
    if (b < 0x80) return b;
    for (const ModelCodePage &c : kCodePages)
        if (cp == c.name) return c.points[b - 0x80];
    return 0;
}

CodePageGuess guessCodePage(const uint8_t *text, size_t n) {
    CodePageGuess g;
    g.sampled = n;
    // The pairs of bytes of which one is past ASCII, listed; the ASCII pairs cost the same
    // in every code page of a language, so they are scored once per language, word by word.
    std::vector<uint32_t> high;   // previous << 8 | next
    std::array<bool, 128> present{};
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 0x80) {
            ++g.beyond;
            present[text[i] - 0x80] = true;
        }
    if (g.beyond == 0) return g;  // basis Ascii: CP437, and every code page reads it alike

    std::array<const uint8_t *, kLanguageCount> asciiClasses{};
    for (const ModelPair &p : kPairs)
        if (!asciiClasses[p.language]) asciiClasses[p.language] = reinterpret_cast<const uint8_t *>(p.classes);
    // A word of ASCII alone may come from another language in any text (a name, a command, a
    // borrowed word): it costs the least of its cost in the language and its cost in the
    // language that reads it best, with a switch. So a Russian letter quoting English options
    // is not read as Dutch, while a text of many Italian words still reads as Italian.
    std::array<uint64_t, kLanguageCount> asciiCost{}, wordCost{};
    bool wordAscii = true;
    auto endWord = [&] {
        uint64_t best = UINT64_MAX;
        for (size_t l = 0; l < kLanguageCount; ++l)
            if (asciiClasses[l]) best = std::min(best, wordCost[l]);
        uint64_t borrowed = best + kSwitch;
        for (size_t l = 0; l < kLanguageCount; ++l) {
            asciiCost[l] += wordAscii ? std::min(wordCost[l], borrowed) : wordCost[l];
            wordCost[l] = 0;
        }
        wordAscii = true;
    };
    uint8_t prev = ' ';
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = text[i];
        if ((prev | b) & 0x80) {
            high.push_back(uint32_t{prev} << 8 | b);
            wordAscii = false;
        } else {
            for (size_t l = 0; l < kLanguageCount; ++l) {
                if (!asciiClasses[l]) continue;  // a language no code page writes
                const ModelLanguage &lang = kLanguages[l];
                const auto *costs = reinterpret_cast<const uint8_t *>(lang.costs);
                wordCost[l] += costs[asciiClasses[l][prev] * lang.classes + asciiClasses[l][b]];
            }
        }
        if (b == ' ' && prev != ' ') endWord();  // the pair into the space ends the word
        prev = b;
    }
    endWord();
    std::sort(high.begin(), high.end());

    // Each code page's cost: that of its best language.
    std::array<uint64_t, kCodePageCount> best;
    std::array<int, kCodePageCount> bestLanguage;
    best.fill(UINT64_MAX);
    bestLanguage.fill(-1);
    for (const ModelPair &p : kPairs) {
        const ModelLanguage &lang = kLanguages[p.language];
        const auto *cls = reinterpret_cast<const uint8_t *>(p.classes);
        const auto *costs = reinterpret_cast<const uint8_t *>(lang.costs);
        uint64_t sum = asciiCost[p.language];
        for (uint32_t pair : high) sum += costs[cls[pair >> 8] * lang.classes + cls[pair & 0xFF]];
        if (sum < best[p.codePage]) {
            best[p.codePage] = sum;
            bestLanguage[p.codePage] = p.language;
        }
    }

    // Code pages that read the text alike are one choice.
    auto alike = [&](size_t a, size_t b) {
        for (size_t k = 0; k < 128; ++k)
            if (present[k] && kCodePages[a].points[k] != kCodePages[b].points[k]) return false;
        return true;
    };
    std::array<double, kCodePageCount> score{};
    double top = -1e300;
    size_t winner = 0;
    for (size_t c = 0; c < kCodePageCount; ++c) {
        score[c] = best[c] == UINT64_MAX ? -1e300
                                         : -static_cast<double>(best[c]) / kCostScale + (c == 0 ? kHeadStart : 0.0);
        if (score[c] > top) {
            top = score[c];
            winner = c;
        }
    }
    // Among those that read it like the winner, the first in the order of preference.
    for (size_t c = 0; c < winner; ++c)
        if (best[c] != UINT64_MAX && alike(c, winner)) {
            winner = c;
            break;
        }
    double mine = 0, all = 0;
    for (size_t c = 0; c < kCodePageCount; ++c) {
        if (best[c] == UINT64_MAX) continue;
        double w = std::exp((score[c] - top) / kTemperature);
        all += w;
        if (alike(c, winner)) mine += w;
    }
    g.name = kCodePages[winner].name;
    g.basis = CodePageBasis::Inferred;
    g.confidence = all > 0 ? mine / all : 0;
    if (bestLanguage[winner] >= 0) g.language = kLanguages[static_cast<size_t>(bestLanguage[winner])].code;
    return g;
}

}  // namespace jwhost
