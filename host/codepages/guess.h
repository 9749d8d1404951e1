// Which DOS code page a document's text is in, inferred from its bytes: -e auto.
// Plain C++ over the table in model.inc (no iconv, no other library), so that every
// host shares it: jwconvert, the Python package, jwview and the WebAssembly build.
#ifndef JW_HOST_CODEPAGES_GUESS_H
#define JW_HOST_CODEPAGES_GUESS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace jwhost {

// How a document's code page was chosen.
enum class CodePageBasis : uint8_t {
    Given,     // named by the user (-e CP850)
    Ascii,     // the text has no byte past 0x7F: every code page reads it alike, CP437 kept
    Inferred,  // chosen from the text's bytes
};

struct CodePageGuess {
    std::string name = "CP437";   // the code page, as -e names it
    double confidence = 1.0;      // 0 to 1: how sure the choice is that the text reads right in it
    CodePageBasis basis = CodePageBasis::Ascii;
    std::string language;         // Inferred: the language whose letters fit best ("da"); else empty
    size_t sampled = 0;           // characters looked at
    size_t beyond = 0;            // of them, bytes 0x80 to 0xFF
};

// The code pages -e auto chooses among, in the order of preference when several read a
// text alike (CP437 first).
std::span<const char *const> autoCodePages();

// The code page of text (a document's character bytes, with a space for each break,
// tab or special character). A text that gives too little evidence keeps CP437.
CodePageGuess guessCodePage(const uint8_t *text, size_t n);

// The choice as given by the user.
CodePageGuess givenCodePage(const std::string &name);

// "given", "ascii" or "inferred", as the JSON output and the Python objects say it.
const char *basisName(CodePageBasis basis);

// "CP865 (inferred, confidence 0.98, Danish letters)", for --info and status lines.
std::string describeGuess(const CodePageGuess &guess);

// The Unicode code point byte b (0x80 to 0xFF) has in the model's code page cp (a name
// from autoCodePages()); 0 for a name the model does not know. The tests compare it with iconv.
uint32_t modelCodePoint(const std::string &cp, uint8_t b);

}  // namespace jwhost

#endif
