// The output routines that feed a Sink, and the paragraph model of ModelSink.
#include "sink.h"

#include <cstring>

#include "symbolfont.h"

namespace jwhost {

// ------------------------------------------------------------ output routines

namespace {

// Rebuilds the address that registerSink split into two words. Shifting by 16 twice gives 0 for
// the high half where uintptr_t has 32 bits; one shift by 32 would be undefined there.
Sink &sinkOf(uint32_t u1, uint32_t u2) {
    uintptr_t p = static_cast<uintptr_t>(u1) | (static_cast<uintptr_t>(u2) << 16 << 16);
    return *reinterpret_cast<Sink *>(p);
}

void soChar(uint16_t ch, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).character(ch); }
// The same for a ModelSink, whose character() is final: the call is direct, and a
// character of the open run costs a comparison and two stores.
void soModelChar(uint16_t ch, uint32_t u1, uint32_t u2) {
    ModelSink *sink = &static_cast<ModelSink &>(sinkOf(u1, u2));
    // characterFast refuses when the run is not ready or pending_ is full; characterOf then opens
    // or flushes what is needed and takes the same character.
    if (!sink->characterFast(ch)) ModelSink::characterOf(ch, sink);
}
// And for one that keeps its characters' forms: a copy from the table.
void soFormChar(uint16_t ch, uint32_t u1, uint32_t u2) {
    ModelSink *sink = &static_cast<ModelSink &>(sinkOf(u1, u2));
    if (!sink->formFast(ch)) ModelSink::characterOf(ch, sink);
}
void soSpecialChar(uint16_t code, uint16_t count, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).special(code, count); }
void soCharAttr(uint16_t attr, uint16_t on, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).charAttr(attr, on); }
void soCharHeight(int16_t h, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).charHeight(h); }
void soParaAlign(uint16_t a, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).paraAlign(a); }
void soParaIndents(int16_t l, int16_t r, int16_t f, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).paraIndents(l, r, f); }
void soTabsBegin(uint32_t u1, uint32_t u2) { sinkOf(u1, u2).tabsBegin(); }
void soTabsEnd(uint32_t u1, uint32_t u2) { sinkOf(u1, u2).tabsEnd(); }
void soTab(const SoTabStop *t, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).tab(*t); }
void soMargins(int16_t l, int16_t r, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).margins(l, r); }
int32_t soBreak(uint16_t type, uint16_t zero, uint32_t u1, uint32_t u2) {
    Sink &s = sinkOf(u1, u2);
    int32_t answer = s.breakCall(type, zero);
    return s.out().failed() ? SO_STOP : answer;  // output that cannot be written ends the reading
}
void soSectionBegin(uint16_t zero, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).sectionBegin(zero); }
void soFontTableBegin(uint32_t u1, uint32_t u2) { sinkOf(u1, u2).fontTableBegin(); }
void soFontEntry(uint16_t n, uint16_t fam, const char *name, uint32_t u1, uint32_t u2) {
    sinkOf(u1, u2).fontEntry(n, fam, name ? name : "");
}
void soFontTableEnd(uint32_t u1, uint32_t u2) { sinkOf(u1, u2).fontTableEnd(); }
void soCharFont(uint16_t f, uint32_t u1, uint32_t u2) { sinkOf(u1, u2).charFont(f); }
void soParaSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after, uint32_t u1, uint32_t u2) {
    sinkOf(u1, u2).paraSpacing(kind, line, before, after);
}

// Every routine is stored under one pointer type, so its real signature is lost here: it must be
// called back with exactly the parameters its SO_ code stands for.
template <typename F>
SoRtn so(F f) {
    return reinterpret_cast<SoRtn>(f);
}

}  // namespace

void registerSink(VwSetSoRtnRtn setSoRtn, VwSetUserRtn setUser, Sink &sink, Proc *proc) {
    uintptr_t p = reinterpret_cast<uintptr_t>(&sink);
    setUser(static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 16 >> 16), proc);
    auto *model = dynamic_cast<ModelSink *>(&sink);
    // The choice is made once, so a format must have called keepForms before this. Registered too
    // early, soModelChar would store plain bytes that flushText later writes out as if they were
    // forms.
    setSoRtn(SO_CHAR, !model ? so(soChar) : model->formsKept() ? so(soFormChar) : so(soModelChar), proc);
    setSoRtn(SO_SPECIALCHAR, so(soSpecialChar), proc);
    setSoRtn(SO_CHARATTR, so(soCharAttr), proc);
    setSoRtn(SO_CHARHEIGHT, so(soCharHeight), proc);
    setSoRtn(SO_PARAALIGN, so(soParaAlign), proc);
    setSoRtn(SO_PARAINDENTS, so(soParaIndents), proc);
    setSoRtn(SO_TABSBEGIN, so(soTabsBegin), proc);
    setSoRtn(SO_TABSEND, so(soTabsEnd), proc);
    setSoRtn(SO_TAB, so(soTab), proc);
    setSoRtn(SO_MARGINS, so(soMargins), proc);
    setSoRtn(SO_BREAK, so(soBreak), proc);
    setSoRtn(SO_SECTIONBEGIN, so(soSectionBegin), proc);
    setSoRtn(SO_FONTTABLEBEGIN, so(soFontTableBegin), proc);
    setSoRtn(SO_FONTENTRY, so(soFontEntry), proc);
    setSoRtn(SO_FONTTABLEEND, so(soFontTableEnd), proc);
    setSoRtn(SO_CHARFONT, so(soCharFont), proc);
    setSoRtn(SO_PARASPACING, so(soParaSpacing), proc);
}

// ------------------------------------------------------------------ the model

void ModelSink::fontEntry(uint16_t number, uint16_t family, const char *name) {
    fonts_.push_back(FontInfo{number, family, name});
    if (!isSymbolFont(family, name)) return;
    symbolFonts_.push_back(number);
    // The table does not depend on the font, so the first symbol font builds it and later ones
    // share it.
    if (!symbolChars_.empty()) return;
    // The symbol font's characters, its empty bytes the code page's.
    symbolChars_.resize(256);
    for (int b = 0; b < 256; ++b) {
        CodeChar &c = symbolChars_[static_cast<size_t>(b)];
        uint32_t cp = symbolCodePoint(static_cast<uint8_t>(b));
        if (!cp) {
            c = cp_[static_cast<uint8_t>(b)];
            continue;
        }
        c.cpCount = 1;
        c.cp[0] = cp;
        c.cp[1] = 0;
        c.utf8Len = static_cast<uint8_t>(CodePage::utf8(cp, c.utf8));
    }
}

bool ModelSink::symbolFont(uint16_t number) const {
    for (uint16_t n : symbolFonts_)
        if (n == number) return true;
    return false;
}

void ModelSink::margins(int16_t left, int16_t rightEdge) {
    // Every read call sends them again; the document's first values stand.
    if (haveMargins_) return;
    haveMargins_ = true;
    leftMargin_ = left;
    rightEdge_ = rightEdge;
}

void ModelSink::charAttr(uint16_t attr, uint16_t on) {
    bool v = on != SO_OFF;
    // This only marks the state as touched. characterSlow compares it with the open run's, so bold
    // switched on and off again between two characters starts no new run.
    charsChanged();
    switch (attr) {
    case SO_ATTR_BOLD: chars_.bold = v; break;
    case SO_ATTR_ITALIC: chars_.italic = v; break;
    case SO_ATTR_UNDERLINE: chars_.underline = v; break;
    case SO_ATTR_STRIKEOUT: chars_.strike = v; break;
    // Switching superscript off clears only superscript: after subscript on, superscript off, the
    // script is still Subscript. The subscript case mirrors this.
    case SO_ATTR_SUPERSCRIPT:
        if (v) chars_.script = Script::Superscript;
        else if (chars_.script == Script::Superscript) chars_.script = Script::Normal;
        break;
    case SO_ATTR_SUBSCRIPT:
        if (v) chars_.script = Script::Subscript;
        else if (chars_.script == Script::Subscript) chars_.script = Script::Normal;
        break;
    default: break;
    }
}

// Paragraph properties collect in para_ and reach the format through beginParagraph, so values
// sent while a paragraph is open are passed on with the next one.
void ModelSink::paraIndents(int16_t left, int16_t right, int16_t first) {
    para_.left = left;
    para_.right = right;
    para_.first = first;
}

void ModelSink::paraSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after) {
    para_.spacingKind = kind;
    para_.line = line;
    para_.before = before;
    para_.after = after;
}

void ModelSink::tab(const SoTabStop &stop) {
    para_.tabs.push_back(TabStop{stop.position, stop.alignment, stop.leaderChar, stop.decimalChar});
}

void ModelSink::openParagraph() {
    if (inPara_) return;
    // beginDocument waits for the first paragraph, so that fonts and margins sent before it are
    // already known to the format.
    if (!docBegun_) {
        docBegun_ = true;
        beginDocument();
    }
    inPara_ = true;
    ++paragraphs_;
    beginParagraph(para_);
}

void ModelSink::flushText() {
    if (pendingLen_ == 0) return;
    // Kept forms are finished output bytes and go straight to out_; otherwise pending_ holds code
    // page bytes that texts() still has to convert.
    if (forms_) out_.put(std::string_view(reinterpret_cast<const char *>(pending_), pendingLen_));
    else texts(pending_, pendingLen_);
    pendingLen_ = 0;
}

void ModelSink::closeRun() {
    if (!runOpen_) return;
    // The collected text must go out before endRun, or it would land outside its run.
    flushText();
    runOpen_ = false;
    // Shuts the fast path, so the next character goes through characterSlow, which opens a new
    // run.
    fastLimit_ = 0;
    endRun();
}

void ModelSink::characterOf(uint16_t ch, ModelSink *sink) { sink->characterSlow(ch); }

void ModelSink::characterSlow(uint16_t ch) {
    if (!inPara_) openParagraph();
    // The state is compared only when something set it since the last character.
    if (!runOpen_ || (charsSet_ && !(run_ == chars_))) {
        closeRun();
        run_ = chars_;
        runOpen_ = true;
        // Settled once per run. charFont forces a new run when the font moves into or out of the
        // symbol fonts, even with plainRuns_, so the answer holds for the whole run.
        symbolRun_ = !symbolFonts_.empty() && symbolFont(run_.font);
        beginRun(run_);
    }
    charsSet_ = false;
    if (symbolRun_) {
        // Each character of the symbol font goes to the format as the one it shows.
        text(symbolChars_[ch & 0xFF], static_cast<uint8_t>(ch & 0xFF));
        // Keeps the fast path shut during a symbol run: its bytes must not enter pending_, where
        // they would be read through the code page.
        fastLimit_ = 0;
        return;
    }
    // A form may begin at 511, the last place below kPending; its eight bytes then end at 518,
    // still inside the buffer.
    if (pendingLen_ >= kPending) flushText();
    if (forms_) putForm(ch);
    else pending_[pendingLen_++] = static_cast<uint8_t>(ch & 0xFF);
    // Reopens the fast path: following characters skip this method until pending_ reaches kPending
    // or the character state is set again.
    fastLimit_ = kPending;
}

// A special character may be the first thing in a paragraph, so one is opened if needed. The run
// is closed first, and the next character starts a new one even if its properties are the same.
void ModelSink::special(uint16_t code, uint16_t) {
    openParagraph();
    closeRun();
    // Passes chars_, not run_: the state may have been set since the last character, and there may
    // have been no run at all.
    specialChar(code, chars_);
}

int32_t ModelSink::breakCall(uint16_t type, uint16_t) {
    if (ended_) return SO_STOP;
    if (type == SO_BREAK_END) {
        // The last paragraph ends here only when it has content.
        if (inPara_) {
            closeRun();
            endParagraph();
            inPara_ = false;
        }
        ended_ = true;
        return SO_STOP;
    }
    // A break with nothing before it still makes a paragraph: the character a, two breaks and the
    // end break give two paragraphs, the second empty.
    openParagraph();
    closeRun();
    endParagraph();
    inPara_ = false;
    return SO_CONTINUE;
}

void ModelSink::finish() {
    // When reading stopped without an end break, the open paragraph is closed here; after an end
    // break inPara_ is already false.
    if (inPara_) {
        closeRun();
        endParagraph();
        inPara_ = false;
    }
    // A document without paragraphs still gets its beginDocument, so endDocument is never called
    // alone.
    if (!docBegun_) {
        docBegun_ = true;
        beginDocument();
    }
    endDocument();
}

// The first entry with the number wins. The pointer goes into fonts_, so a later fontEntry or
// fontTableBegin may invalidate it.
const FontInfo *ModelSink::font(uint16_t number) const {
    for (const FontInfo &f : fonts_)
        if (f.number == number) return &f;
    return nullptr;
}

// Fields show a bracketed name where the format cannot hold a live field.
const char *fieldText(uint16_t code) {
    switch (code) {
    case SO_SPECIAL_DATE: return "[Date]";
    case SO_SPECIAL_TIME: return "[Time]";
    case SO_SPECIAL_PAGENUMBER: return "[Page]";
    case SO_SPECIAL_MISSING: return kMissingMark;
    default: return "";
    }
}

const char *alignName(uint16_t a, bool tab) {
    switch (a) {
    case SO_ALIGN_LEFT: return "left";
    case SO_ALIGN_RIGHT: return "right";
    case SO_ALIGN_CENTER: return "center";
    // One value has two meanings: justified for a paragraph, decimal for a tab stop.
    case SO_ALIGN_JUSTIFY: return tab ? "decimal" : "justify";
    default: return nullptr;
    }
}

}  // namespace jwhost
