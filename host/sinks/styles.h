// Styles of the formats that name paragraph formats (DOCX, ODT, pandoc's custom
// styles): the filter reports a paragraph's properties, not its style's number,
// so each distinct set of properties is a style.
#ifndef JW_HOST_SINKS_STYLES_H
#define JW_HOST_SINKS_STYLES_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sink.h"

namespace jwhost::office {

// The name of style number n: "Style 1", "Style 2", ...
std::string styleName(size_t n);

// The distinct paragraph formats of a document, numbered from 1 in the order of first use:
// the filter reports a paragraph's properties, not the number of the style they came
// from, so each distinct set of properties is a style.
class StyleTable {
public:
    size_t styleOf(const ParaState &p);   // p's number, a new one when p was not seen before
    const std::vector<ParaState> &styles() const { return styles_; }

private:
    std::vector<ParaState> styles_;
    std::unordered_map<std::string, size_t> index_;  // a format's key to its number
    size_t last_ = 0;                                // the number styleOf gave last (0: none)
};

// The key of a character state: equal keys, equal states.
inline uint64_t charKey(const CharState &s) {
    return uint64_t{s.font} | uint64_t{static_cast<uint16_t>(s.size)} << 16 | uint64_t{s.bold} << 32 |
           uint64_t{s.italic} << 33 | uint64_t{s.underline} << 34 | uint64_t{s.strike} << 35 |
           uint64_t{static_cast<uint8_t>(s.script)} << 40;
}

}  // namespace jwhost::office

#endif
