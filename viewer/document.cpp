// Reading the document a paragraph at a time: the output routines gather one
// paragraph's format and content, the break ends the read call, and the
// snapshot taken there is the next paragraph's start.
#include "document.h"

#include <algorithm>
#include <cstring>

#include "convert.h"
#include "symbolfont.h"

namespace jwview {

// Follows the output calls of one read call. The filter sends the state in force
// (margins, size, font, the attributes that are on) and the paragraph's format at
// the start of every read call, so a paragraph read after a restore comes with
// everything it needs.
struct Document::Collector {
    // Not owned: the Document constructor points it at its own cp_, and it must be set before the
    // first character arrives.
    const jwhost::CodePage *cp = nullptr;
    Paragraph para;
    // The bits now in force; each item takes a copy, so later changes leave earlier items alone.
    uint8_t attrs = 0;
    bool inTabs = false;
    bool broke = false;        // the read call ended with a break
    bool ended = false;        // the break was the end of the document
    int32_t leftMargin = 0, rightEdge = 0;

    void begin(uint32_t page) {
        para = Paragraph{};
        para.page = page;
        attrs = 0;
        broke = false;
        ended = false;
    }
    std::vector<uint16_t> symbolFonts;  // the font table's symbol fonts, whose bytes show their own characters
    bool inSymbol = false;              // the font in force is one of them

    void chr(uint16_t ch) {
        uint8_t b = static_cast<uint8_t>(ch & 0xFF);
        if (uint32_t sym = inSymbol ? jwhost::symbolCodePoint(b) : 0) {
            para.items.push_back({Item::Char, attrs, static_cast<char32_t>(sym)});
            return;
        }
        const jwhost::CodeChar &c = (*cp)[b];
        for (uint8_t i = 0; i < c.cpCount; ++i) para.items.push_back({Item::Char, attrs, static_cast<char32_t>(c.cp[i])});
    }
    void font(uint16_t number) {
        inSymbol = std::find(symbolFonts.begin(), symbolFonts.end(), number) != symbolFonts.end();
    }
    void special(uint16_t code) {
        switch (code) {
        case SO_SPECIAL_TAB: para.items.push_back({Item::Tab, attrs, 0}); break;
        case SO_SPECIAL_LINEBREAK: para.items.push_back({Item::LineBreak, attrs, 0}); break;
        case SO_SPECIAL_PAGEBREAK: para.items.push_back({Item::PageBreak, attrs, 0}); break;
        case SO_SPECIAL_NBSPACE: para.items.push_back({Item::NbSpace, attrs, U' '}); break;
        case SO_SPECIAL_NBHYPHEN: para.items.push_back({Item::NbHyphen, attrs, U'-'}); break;
        case SO_SPECIAL_DATE:
        case SO_SPECIAL_TIME:
        case SO_SPECIAL_PAGENUMBER: para.items.push_back({Item::Field, attrs, code}); break;
        case SO_SPECIAL_MISSING:
            // Salvage found text lost here: the mark every format shows.
            for (char32_t c : U"[\u2026 missing \u2026]") if (c) para.items.push_back({Item::Char, attrs, c});
            break;
        default: break;
        }
    }
    void attr(uint16_t a, uint16_t on) {
        uint8_t bit = 0;
        switch (a) {
        case SO_ATTR_BOLD: bit = kBold; break;
        case SO_ATTR_ITALIC: bit = kItalic; break;
        case SO_ATTR_UNDERLINE: bit = kUnderline; break;
        case SO_ATTR_STRIKEOUT: bit = kStrike; break;
        case SO_ATTR_SUPERSCRIPT: bit = kSuper; break;
        case SO_ATTR_SUBSCRIPT: bit = kSub; break;
        default: return;
        }
        attrs = on ? static_cast<uint8_t>(attrs | bit) : static_cast<uint8_t>(attrs & ~bit);
    }
};

namespace {

using C = Document::Collector;
C &self(uint32_t u1, uint32_t u2) {
    return *reinterpret_cast<C *>(static_cast<uintptr_t>(u1) | (static_cast<uintptr_t>(u2) << 16 << 16));
}
void soChar(uint16_t ch, uint32_t u1, uint32_t u2) { self(u1, u2).chr(ch); }
void soFontEntry(uint16_t n, uint16_t family, const char *name, uint32_t u1, uint32_t u2) {
    if (jwhost::isSymbolFont(family, name ? name : "")) self(u1, u2).symbolFonts.push_back(n);
}
void soCharFont(uint16_t f, uint32_t u1, uint32_t u2) { self(u1, u2).font(f); }
void soSpecial(uint16_t code, uint16_t count, uint32_t u1, uint32_t u2) {
    for (uint16_t i = 0; i < std::max<uint16_t>(count, 1) && i < 256; ++i) self(u1, u2).special(code);
}
void soAttr(uint16_t a, uint16_t on, uint32_t u1, uint32_t u2) { self(u1, u2).attr(a, on); }
void soAlign(uint16_t align, uint32_t u1, uint32_t u2) { self(u1, u2).para.align = align; }
void soIndents(int16_t left, int16_t right, int16_t first, uint32_t u1, uint32_t u2) {
    Paragraph &p = self(u1, u2).para;
    p.left = left;
    p.right = right;
    p.first = first;
}
void soTabsBegin(uint32_t u1, uint32_t u2) { self(u1, u2).para.tabs.clear(); }
void soTab(const SoTabStop *t, uint32_t u1, uint32_t u2) {
    self(u1, u2).para.tabs.push_back({t->position, t->alignment, static_cast<char32_t>(t->leaderChar)});
}
void soMargins(int16_t left, int16_t right, uint32_t u1, uint32_t u2) {
    self(u1, u2).leftMargin = left;
    self(u1, u2).rightEdge = right;
}
void soSpacing(uint16_t, int32_t, int32_t before, int32_t after, uint32_t u1, uint32_t u2) {
    self(u1, u2).para.before = before;
    self(u1, u2).para.after = after;
}
int32_t soBreak(uint16_t type, uint16_t, uint32_t u1, uint32_t u2) {
    C &c = self(u1, u2);
    c.broke = true;
    if (type == SO_BREAK_END) c.ended = true;
    return SO_STOP;
}

// Casts a callback to the common routine type. The compiler can no longer check its parameters, so
// each one must match exactly what the filter passes for that routine.
template <typename F>
SoRtn so(F f) {
    return reinterpret_cast<SoRtn>(f);
}

}  // namespace

Document::Document(const jwhost::Module &module, std::unique_ptr<jwhost::HostFile> file, const jwhost::CodePage &cp)
    : module_(module), r_(module.rtns()), file_(std::move(file)), cp_(cp), sink_(std::make_unique<Collector>()) {
    sink_->cp = &cp_;
    fileSize_ = file_->size;
}

// Undoes open() in reverse, however far it got: the stream is closed only if it was opened, and
// proc_ is freed last because the calls before it still use it.
Document::~Document() {
    if (proc_) {
        if (cf_) {
            if (opened_) r_.streamClose(cf_, proc_);
            BlockFile back = nullptr;
            r_.localDown(cf_, &back, proc_);
        }
        r_.freeProc(proc_);
    }
}

bool Document::open() {
    proc_ = r_.allocProc();
    if (!proc_) {
        failure_ = "out of memory";
        return false;
    }
    r_.localUp(file_->handle(), &cf_, proc_);
    if (!cf_) {
        failure_ = "out of memory";
        return false;
    }
    if (salvage_ && module_.setSalvage()) module_.setSalvage()(VW_SALVAGE_ON, proc_);
    uintptr_t p = reinterpret_cast<uintptr_t>(sink_.get());
    r_.setUser(static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 16 >> 16), proc_);
    r_.setSoRtn(SO_CHAR, so(soChar), proc_);
    r_.setSoRtn(SO_SPECIALCHAR, so(soSpecial), proc_);
    r_.setSoRtn(SO_FONTENTRY, so(soFontEntry), proc_);
    r_.setSoRtn(SO_CHARFONT, so(soCharFont), proc_);
    r_.setSoRtn(SO_CHARATTR, so(soAttr), proc_);
    r_.setSoRtn(SO_PARAALIGN, so(soAlign), proc_);
    r_.setSoRtn(SO_PARAINDENTS, so(soIndents), proc_);
    r_.setSoRtn(SO_TABSBEGIN, so(soTabsBegin), proc_);
    r_.setSoRtn(SO_TAB, so(soTab), proc_);
    r_.setSoRtn(SO_MARGINS, so(soMargins), proc_);
    r_.setSoRtn(SO_PARASPACING, so(soSpacing), proc_);
    r_.setSoRtn(SO_BREAK, so(soBreak), proc_);
    if (r_.streamOpen(cf_, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc_) != 0) {
        noteFailure();
        return false;
    }
    opened_ = true;
    if (r_.streamSection(cf_, proc_) != 0) {
        noteFailure();
        return false;
    }
    // What the opening read (the document's information, fonts, formats and index) lies
    // mostly before the text: the share of the file read is counted from here.
    startPos_ = std::min(file_->pos, fileSize_);
    furthestPos_ = startPos_;
    ParagraphMark m{};
    r_.streamTell(cf_, proc_);
    r_.getData(m.snapshot.data(), proc_);
    m.chars = 0;
    m.page = 1;
    marks_.push_back(m);
    at_ = 0;
    readNext();
    // A small document is read to its end at once, in less time than a screen takes to
    // draw, so that the share shown on the status line is the share of its text; a
    // large one's is estimated from the share of the file read.
    if (fileSize_ <= kReadWhole) reachParagraph(marks_.size() + fileSize_);
    return true;
}

void Document::noteFailure() {
    std::string why = reason();
    if (!opened_ || marks_.empty()) {
        // Refused: in the words jwconvert uses.
        VwReason r{};
        if (!proc_ || r_.getInfo(&r, VW_INFO_REASON, proc_) != 1) r = VwReason{};
        failure_ = jwhost::refusalText(r, fileSize_);
        return;
    }
    VwSalvage s{};
    if (salvage_ && r_.getInfo(&s, VW_INFO_SALVAGE, proc_) == 1 && s.salvaged) {
        failure_ = jwhost::salvageText(s) + (why.empty() ? "" : " (" + why + ")");
        return;
    }
    if (!why.empty()) failure_ = "read in part: " + why;
    else if (failure_.empty()) failure_ = "read in part";
}

std::string Document::reason() const {
    VwReason r{};
    if (!proc_ || r_.getInfo(&r, VW_INFO_REASON, proc_) != 1) return {};
    return jwhost::reasonText(r);
}

bool Document::readNext() {
    if (at_ >= marks_.size()) return false;
    size_t i = at_;
    if (i + 1 == marks_.size() && ended_) return false;
    sink_->begin(marks_[i].page);
    r_.streamRead(cf_, proc_);
    ++readCalls_;
    if ((failure_.empty() || salvage_) && !reason().empty()) noteFailure();
    uint64_t pos = std::max(furthestPos_, std::min(file_->pos, fileSize_));
    if (sink_->rightEdge > sink_->leftMargin) textWidth_ = sink_->rightEdge - sink_->leftMargin;
    Paragraph para = std::move(sink_->para);
    bool empty = para.items.empty();

    uint32_t pages = 0;
    for (const Item &it : para.items)
        if (it.kind == Item::PageBreak) ++pages;
    if (i + 1 == marks_.size()) {
        // A new paragraph start: the furthest point moves on.
        furthestPos_ = pos;
        if (!sink_->broke || sink_->ended) {
            ended_ = true;
            if (!sink_->broke) noteFailure();
            // The end comes after the last paragraph's break: nothing more to show.
            if (empty && i > 0) {
                marks_.pop_back();
                at_ = marks_.size();
                return false;
            }
        } else {
            ParagraphMark m{};
            r_.streamTell(cf_, proc_);
            r_.getData(m.snapshot.data(), proc_);
            m.chars = marks_[i].chars + para.items.size();
            m.page = marks_[i].page + pages;
            marks_.push_back(m);
        }
    }
    at_ = i + 1;
    keep(i, std::move(para));
    return true;
}

// Needs i below marks_.size(). Reading straight on costs no restore, because readNext() leaves at_
// at the following paragraph.
bool Document::seekTo(size_t i) {
    if (i == at_) return true;
    r_.setData(marks_[i].snapshot.data(), proc_);
    ++restores_;
    if (r_.streamSeek(cf_, proc_) != 0) {
        // After a failed restore the filter's position is unknown. An index past the marks makes
        // readNext() refuse until another seek succeeds.
        at_ = marks_.size();
        std::string why = reason();
        failure_ = "a position could not be restored" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    at_ = i;
    return true;
}

// lru_ runs from the most to the least recently used, and held_ maps a paragraph index to its list
// node. Both must change together, or held_ would keep an iterator to an erased node.
void Document::keep(size_t i, Paragraph p) {
    auto it = held_.find(i);
    if (it != held_.end()) {
        lru_.erase(it->second);
        held_.erase(it);
    }
    lru_.emplace_front(i, std::move(p));
    held_[i] = lru_.begin();
    while (lru_.size() > cacheSize_) {
        held_.erase(lru_.back().first);
        lru_.pop_back();
    }
}

// The pointer refers into the cache and holds only until a later read evicts or replaces that
// paragraph, so callers should not keep it across calls.
const Paragraph *Document::paragraph(size_t i) {
    auto it = held_.find(i);
    if (it != held_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second);
        return &it->second->second;
    }
    if (!reachParagraph(i)) return nullptr;
    // Looks again, since reaching the paragraph may just have read it; only otherwise is a restore
    // needed.
    it = held_.find(i);
    if (it != held_.end()) return &it->second->second;
    if (!seekTo(i) || !readNext()) return nullptr;
    it = held_.find(i);
    return it == held_.end() ? nullptr : &it->second->second;
}

// Reads on until a mark beyond i exists, which proves that i is a real paragraph. With 5 marks, i
// = 3 needs no reading but i = 4 does. If keepGoing stops it early, true can still be returned for
// the unread last mark.
bool Document::reachParagraph(size_t i, const std::function<bool()> &keepGoing) {
    // While !ended_, the last mark is the start of a paragraph not read yet, which may
    // turn out to be nothing but the end.
    while (!ended_ && !marks_.empty() && i + 1 >= marks_.size()) {
        if (keepGoing && !keepGoing()) break;
        // The filter may stand at an earlier paragraph after a look back, so it is first moved to
        // the last mark.
        if (!seekTo(marks_.size() - 1) || !readNext()) break;
    }
    return i < marks_.size();
}

void Document::reachFraction(double f, const std::function<bool()> &keepGoing) {
    while (!ended_ && !marks_.empty() && readFraction() < f) {
        if (keepGoing && !keepGoing()) break;
        if (!seekTo(marks_.size() - 1) || !readNext()) break;
    }
}

// Share of the file after startPos_: with a start of 2000, a furthest point of 5000 and a size of
// 10000 this is 3000 / 8000 = 0.375.
double Document::readFraction() const {
    if (ended_ || fileSize_ <= startPos_) return 1;
    return std::min(1.0, static_cast<double>(furthestPos_ - startPos_) / static_cast<double>(fileSize_ - startPos_));
}

uint64_t Document::totalChars() const {
    uint64_t known = marks_.empty() ? 0 : marks_.back().chars;
    if (ended_) return known;
    double read = readFraction();
    // Scales the count so far by the share read: 3000 characters at 0.375 give an estimate of
    // 8000. Before any progress the file size stands in.
    uint64_t est = read > 0 ? static_cast<uint64_t>(static_cast<double>(known) / read) : fileSize_;
    return std::max<uint64_t>({est, known, 1});
}

// The result for a given paragraph can shift while reading goes on, because the total is an
// estimate until the end is found.
double Document::fraction(size_t i) const {
    if (marks_.empty()) return 0;
    if (i >= marks_.size()) return ended_ ? 1 : std::min(1.0, readFraction());
    return std::min(1.0, static_cast<double>(marks_[i].chars) / static_cast<double>(totalChars()));
}

size_t Document::paragraphAtFraction(double f) const {
    uint64_t target = static_cast<uint64_t>(f * static_cast<double>(totalChars()));
    // Finds the first paragraph starting at or after the target; the search relies on chars never
    // decreasing from mark to mark. With starts 0, 100 and 250, a target of 120 gives index 2, and
    // one of 300 falls back to the last mark.
    auto it = std::lower_bound(marks_.begin(), marks_.end(), target,
                               [](const ParagraphMark &m, uint64_t c) { return m.chars < c; });
    if (it == marks_.end()) return marks_.empty() ? 0 : marks_.size() - 1;
    return static_cast<size_t>(it - marks_.begin());
}

}  // namespace jwview
