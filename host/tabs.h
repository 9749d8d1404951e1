// The tab rule every format shares: a tab goes to the first of the paragraph's
// stops past the end of the text before it, and in a hanging first line (one that
// starts left of the left indent) the left indent is a left stop as well, unless a
// stop of the paragraph stands there already. docs/formats.md states the rule.
#ifndef JW_HOST_TABS_H
#define JW_HOST_TABS_H

#include <cstdint>

namespace jwhost {

// Whether the left indent is a stop of its own: the first line hangs and no stop is
// at the indent. Stops is any range of records with a position in twips.
template <typename Stops>
bool indentIsStop(int32_t first, int32_t left, const Stops &stops) {
    if (first >= left) return false;
    for (const auto &t : stops)
        if (t.position == left) return false;
    return true;
}

}  // namespace jwhost

#endif
