// The distinct paragraph formats of a document as numbered styles.
#include "sinks/styles.h"

namespace jwhost::office {

namespace {

// The bytes that tell one paragraph format from another.
std::string styleKey(const ParaState &p) {
    std::string k;
    auto add = [&k](int64_t v) {
        k.append(reinterpret_cast<const char *>(&v), sizeof v);
    };
    add(p.left), add(p.right), add(p.first), add(p.align), add(p.spacingKind), add(p.line), add(p.before), add(p.after);
    for (const TabStop &t : p.tabs) add(t.position), add(t.align), add(t.leader), add(t.decimal);
    return k;
}

}  // namespace

size_t StyleTable::styleOf(const ParaState &p) {
    // Paragraphs in a row mostly share their format: that one is compared first.
    if (last_) {
        const ParaState &q = styles_[last_ - 1];
        if (p.left == q.left && p.right == q.right && p.first == q.first && p.align == q.align &&
            p.spacingKind == q.spacingKind && p.line == q.line && p.before == q.before && p.after == q.after &&
            p.tabs == q.tabs)
            return last_;
    }
    auto [it, added] = index_.try_emplace(styleKey(p), styles_.size() + 1);
    if (added) styles_.push_back(p);
    last_ = it->second;
    return last_;
}

std::string styleName(size_t n) { return "Style " + std::to_string(n); }

}  // namespace jwhost::office
