// Tab stop output: the loaded format's stored stops, then the document's
// evenly spaced default stops up to the right end of the text area.
#include "interface/interface.h"
#include "translate/translate.h"

namespace {

constexpr uint16_t TAB_POS_MASK = 0xFFF0u;  // bits 4-15 of a stored word: position / 8
constexpr uint16_t TAB_ALIGN_MASK = 0x0003u;
constexpr int TAB_LEADER_SHIFT = 2;
constexpr uint16_t TAB_LEADER_MASK = 0x0003u;
constexpr uint16_t DECIMAL_CHAR = '.';

// Stored alignment code 0-3 to the host's alignment.
constexpr uint16_t kTabAlign[4] = {SO_ALIGN_LEFT, SO_ALIGN_CENTER, SO_ALIGN_RIGHT, SO_ALIGN_DECIMAL};
// Stored leader code 0-3 to the leader character; 0 = none.
constexpr uint16_t kTabLeader[4] = {0, '.', '_', 0};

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
        int32_t position = static_cast<int32_t>((word & TAB_POS_MASK) >> 1);  // 0 to 32760
        if (position <= lastSent) continue;
        stop.alignment = kTabAlign[word & TAB_ALIGN_MASK];
        stop.leaderChar = kTabLeader[(word >> TAB_LEADER_SHIFT) & TAB_LEADER_MASK];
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
