// Tab stop output: the loaded format's stored stops, then the document's
// evenly spaced default stops up to the right end of the text area.
#include "output.h"
#include "translate/translate.h"

namespace {

constexpr uint16_t DECIMAL_CHAR = '.';

// The stored alignment codes mean the host's alignments.
static_assert(FORMAT_ALIGN_OF_CODE[0] == SO_ALIGN_LEFT && FORMAT_ALIGN_OF_CODE[1] == SO_ALIGN_CENTER &&
              FORMAT_ALIGN_OF_CODE[2] == SO_ALIGN_RIGHT && FORMAT_ALIGN_OF_CODE[3] == SO_ALIGN_DECIMAL);

}  // namespace

int32_t put_tabstops(Proc *proc) {
    int32_t lastSent = -1;  // position of the last stop sent; the first stop may lie at 0
    SoTabStop stop;
    so_tabs_begin(proc);
    stop.decimalChar = DECIMAL_CHAR;

    // Stored stops, kept strictly increasing: a word not above the last one sent is dropped.
    int16_t count = proc->tabCount <= FORMAT_MAX_TABS ? proc->tabCount : FORMAT_MAX_TABS;
    for (int16_t i = 0; i < count; ++i) {
        uint16_t word = proc->tabs[i];
        int32_t position = static_cast<int32_t>((word & TAB_POS_MASK) >> TAB_POS_SHIFT);  // 0 to 32760
        if (position <= lastSent) continue;
        stop.alignment = FORMAT_ALIGN_OF_CODE[word & FORMAT_ALIGN_MASK];
        stop.leaderChar = TAB_LEADER_OF_CODE[(word >> TAB_LEADER_SHIFT) & TAB_LEADER_MASK];
        stop.position = position;
        lastSent = position;
        so_tab(&stop, proc);
    }

    if (proc->defaultTab != 0) {
        stop.alignment = SO_ALIGN_LEFT;
        stop.leaderChar = 0;
        int32_t limit = int32_t{proc->rightEdge} - int32_t{proc->leftMargin} - int32_t{proc->rightIndent};
        // Default stops start above the last stop sent, even when the last stored word was
        // dropped, so that they never fall below an explicit stop the host already has.
        uint32_t from = lastSent < 0 ? 0u : static_cast<uint32_t>(lastSent);
        uint32_t interval = proc->defaultTab;
        // At most 32760 + 65535: the arithmetic stays far inside 32 bits.
        int32_t position = static_cast<int32_t>(interval * (from / interval + 1));
        while (position < limit) {
            stop.position = position;
            so_tab(&stop, proc);
            position += static_cast<int32_t>(interval);
        }
    }

    so_tabs_end(proc);
    return 0;
}
