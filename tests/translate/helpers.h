// Shared fixtures for the content translation tests: documents with hand-made
// token and text streams, and views of the recorded output.
#ifndef JW_TESTS_TRANSLATE_HELPERS_H
#define JW_TESTS_TRANSLATE_HELPERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jwwriter.h"
#include "testhost.h"

namespace tt {

// One stored token.
struct Tok {
    uint8_t code;
    uint8_t count;   // characters that follow it (0xAA in a code-0 token: the count is in value)
    uint16_t value;
};

constexpr uint8_t STYLE_CODE = 0x40;  // the paragraph-style token code used below
inline Tok S(uint16_t style, uint8_t count) { return {STYLE_CODE, count, style}; }
inline Tok T(uint8_t code, uint8_t count, uint16_t value = 0) { return {code, count, value}; }

// The base of every hand-made document: page 12240 with margins 1440 (so the right edge
// is 10800), no default tab stops, two fonts, style 2 with the default format and
// style 3 centred with indents 720 / 360, spacing 360 / 120 / 60 and one stop at 800.
jwwriter::Document baseDoc();

// A run of plain text.
inline jwwriter::Run run(std::string text) {
    jwwriter::Run r;
    r.text = std::move(text);
    return r;
}

// A document with a little of everything: styles 2 and 3 and the default format, bold,
// italic, underline, strike, scripts, fonts, sizes, special characters, fields, default
// tab stops, and a 700-character paragraph of varied letters that crosses buffers.
jwwriter::Document richDoc();

// Letters that do not compress into runs.
std::string varied(size_t n, uint32_t seed = 1);

// The content index of a laid-out document.
struct ContentIndex {
    size_t indexBlock;              // the content index block, in layout order
    int16_t textIndexPos, textBlockCount, tokenIndexPos, tokenBlockCount;
    std::vector<size_t> textBlocks;   // layout block of each text index entry (SIZE_MAX: none)
    std::vector<size_t> tokenBlocks;  // layout block of each token index entry
};
ContentIndex contentIndex(const jwwriter::Layout &layout, uint32_t contentType = 0x104);

// The stored bytes of a token list.
std::vector<uint8_t> tokenBytes(const std::vector<Tok> &toks);

// doc laid out with its single text block holding text and its single token block holding
// the three opening tokens (code 0 with 0xAA and 0; code 21) followed by toks.
jwwriter::Layout handMadeLayout(const std::vector<Tok> &toks, const std::string &text,
                                const jwwriter::Document &doc = baseDoc());
std::vector<uint8_t> handMade(const std::vector<Tok> &toks, const std::string &text,
                              const jwwriter::Document &doc = baseDoc());

// The recorded lines after the first SOTabsEnd: what a read produced after the state and
// paragraph properties its first call sends.
std::vector<std::string> body(const testhost::Recorder &rec);

// An answer script: 0 to the first n breaks, 1 from then on.
std::function<int32_t(uint16_t, size_t)> stopAt(size_t n);
// Always 0 to type-1 breaks and 1 to type-2 breaks; the Recorder's default, spelled out.
std::function<int32_t(uint16_t, size_t)> toTheEnd();
// Always 1: every call ends at its first break.
std::function<int32_t(uint16_t, size_t)> everyBreak();

// The lines that style 2 and style 3 of baseDoc send as paragraph properties.
std::vector<std::string> style2Props();
std::vector<std::string> style3Props();

inline std::string ch(unsigned c) { return "SOChar " + std::to_string(c); }

}  // namespace tt

#endif
