// Helpers the formats share.
#include "sinks/sinks.h"

namespace jwhost {

void putPoints(Out &out, int64_t twips) {
    if (twips < 0) {
        out.put('-');
        twips = -twips;
    }
    out.putInt(twips / 20);
    int64_t frac = (twips % 20) * 5;  // hundredths of a point
    if (frac) {
        out.put('.');
        out.put(static_cast<char>('0' + frac / 10));
        if (frac % 10) out.put(static_cast<char>('0' + frac % 10));
    }
    out.put("pt");
}

}  // namespace jwhost
