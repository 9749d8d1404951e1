// Output sinks: what the filter's output routines feed. Sink receives every
// output call as it comes; ModelSink follows the calls, keeps the character
// and paragraph state, and hands its formats paragraphs and runs.
#ifndef JW_HOST_SINK_H
#define JW_HOST_SINK_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ascii.h"
#include "chartable.h"
#include "encoding.h"
#include "formats.h"
#include "jwfilter.h"
#include "out.h"

namespace jwhost {

// Text that read but holds bytes no character explains, as the filter counted it.
struct SuspectText {
    uint32_t bytes = 0;          // suspect bytes
    uint32_t places = 0;         // stretches of them
    std::vector<int32_t> at;     // file offsets of the first stretches (at most VW_SUSPECT_AT_COUNT)
};

// Every output call of the filter, as a virtual method.
class Sink {
public:
    explicit Sink(Out &out) : out_(out) {}
    virtual ~Sink() = default;
    Out &out() { return out_; }

    virtual void sectionBegin(uint16_t zero) = 0;
    virtual void fontTableBegin() = 0;
    virtual void fontEntry(uint16_t number, uint16_t family, const char *name) = 0;
    virtual void fontTableEnd() = 0;
    virtual void margins(int16_t left, int16_t rightEdge) = 0;
    virtual void charHeight(int16_t halfPoints) = 0;
    virtual void charFont(uint16_t font) = 0;
    virtual void charAttr(uint16_t attr, uint16_t on) = 0;
    virtual void paraIndents(int16_t left, int16_t right, int16_t first) = 0;
    virtual void paraAlign(uint16_t align) = 0;
    virtual void paraSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after) = 0;
    virtual void tabsBegin() = 0;
    virtual void tab(const SoTabStop &stop) = 0;
    virtual void tabsEnd() = 0;
    virtual void character(uint16_t ch) = 0;
    virtual void special(uint16_t code, uint16_t count) = 0;
    // Answers the break: 1 ends the filter's read call.
    virtual int32_t breakCall(uint16_t type, uint16_t zero) = 0;

    // The document could be read: held output may go out from here on.
    virtual void readable() {}
    // Reading is over; writes what is still pending.
    virtual void finish() {}
    // Before finish: the document was read in part, for this reason; a format that can
    // say so in its output does.
    virtual void readInPart(const std::string &reason) { (void)reason; }
    // Before finish: the document was salvaged (what salvage met), or read with suspect
    // text; a format that can say so in its output does.
    virtual void salvaged(const VwSalvage &what) { (void)what; }
    virtual void suspectText(const struct SuspectText &what) { (void)what; }
    // A break of type 2 has been seen.
    bool ended() const { return ended_; }
    // Why finish() could not make the output (a format that builds it from files); empty if it could.
    const std::string &failure() const { return failure_; }

protected:
    Out &out_;            // where the format writes
    bool ended_ = false;  // a break of type 2 has been seen
    std::string failure_; // set by finish() when the output could not be made
};

// Registers every output routine of sink on proc, with the sink's address
// as the two user words (low half in user1, high half in user2).
void registerSink(VwSetSoRtnRtn setSoRtn, VwSetUserRtn setUser, Sink &sink, Proc *proc);

// ------------------------------------------------------------------ model

enum class Script : uint8_t { Normal, Superscript, Subscript };

// The character properties in force.
struct CharState {
    bool bold = false, italic = false, underline = false, strike = false;
    Script script = Script::Normal;
    uint16_t font = 0;        // font number as the filter sends it
    int16_t size = 24;        // half-points
    bool operator==(const CharState &) const = default;
};

struct TabStop {
    int32_t position = 0;     // twips from the left margin
    uint16_t align = SO_ALIGN_LEFT;  // 1 left, 2 right, 3 centre, 4 decimal
    uint16_t leader = 0;      // '.', '_' or 0
    uint16_t decimal = '.';   // the decimal character
    bool operator==(const TabStop &) const = default;
};

// The paragraph properties in force.
struct ParaState {
    int16_t left = 0, right = 0, first = 0;  // indents in twips; first is absolute
    uint16_t align = SO_ALIGN_LEFT;          // 1 left, 2 right, 3 centre, 4 justified
    uint16_t spacingKind = SO_SPACING_EXACT; // kind of SOParaSpacing
    int32_t line = 240, before = 0, after = 0;  // twips
    std::vector<TabStop> tabs;               // in the order sent
};

struct FontInfo {
    uint16_t number = 0;      // entry number
    uint16_t family = 0;      // as sent: 0x1000 | the family code
    std::string name;         // the name as sent, in the code page
};


// Follows the output calls and calls the format's hooks: document begin (fonts
// and margins known), paragraph begin/end, runs of characters with one state,
// special characters, document end. A paragraph ends at each break; the final
// type-2 break ends the document without an empty trailing paragraph.
class ModelSink : public Sink {
public:
    ModelSink(Out &out, const CodePage &cp) : Sink(out), cp_(cp) {}

    void sectionBegin(uint16_t) override {}
    void fontTableBegin() override { fonts_.clear(); }
    void fontEntry(uint16_t number, uint16_t family, const char *name) override;
    void fontTableEnd() override {}
    void margins(int16_t left, int16_t rightEdge) override;
    void charHeight(int16_t halfPoints) override {
        chars_.size = sizeCap_ && halfPoints > sizeCap_ ? sizeCap_ : halfPoints;
        charsChanged();
    }
    void charFont(uint16_t font) override {
        chars_.font = font;
        charsChanged();
        // Into or out of the symbol font, whose bytes map to characters of their own:
        // a new run even where runs are plain.
        if (!symbolFonts_.empty() && symbolFont(font) != symbolRun_) {
            charsSet_ = true;
            fastLimit_ = 0;
        }
    }
    void charAttr(uint16_t attr, uint16_t on) override;
    void paraIndents(int16_t left, int16_t right, int16_t first) override;
    void paraAlign(uint16_t align) override { para_.align = align; }
    void paraSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after) override;
    void tabsBegin() override { para_.tabs.clear(); }
    void tab(const SoTabStop &stop) override;
    void tabsEnd() override {}
    // Final and inline, so that the output routine takes a character of the open run
    // with one comparison; anything else goes the long way.
    void character(uint16_t ch) final {
        if (!(forms_ ? formFast(ch) : characterFast(ch))) characterSlow(ch);
    }
    // The two halves of character() for the output routine (sink.cpp), which calls the
    // second one only when the first cannot take ch. Its arguments are in the order the
    // routine can pass them on unmoved: the character stays where the filter put it.
    bool characterFast(uint16_t ch) {
        if (pendingLen_ >= fastLimit_) return false;
        pending_[pendingLen_++] = static_cast<uint8_t>(ch & 0xFF);
        return true;
    }
    // The first half for a format that keeps the forms of its characters: ch's form goes
    // into pending_ in one copy, with no branch on what it is.
    bool formFast(uint16_t ch) {
        if (pendingLen_ >= fastLimit_) return false;
        putForm(ch);
        return true;
    }
    bool formsKept() const { return forms_ != nullptr; }
    static void characterOf(uint16_t ch, ModelSink *sink);
    void special(uint16_t code, uint16_t count) override;
    int32_t breakCall(uint16_t type, uint16_t zero) override;
    void finish() override;

protected:
    // Hooks of the format.
    virtual void beginDocument() {}
    virtual void beginParagraph(const ParaState &) {}
    virtual void beginRun(const CharState &) {}
    virtual void text(const CodeChar &c, uint8_t byte) = 0;  // one character of the open run
    // Characters of the open run, in order; text() for each unless a format does better.
    virtual void texts(const uint8_t *bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) text(cp_[bytes[i]], bytes[i]);
    }
    virtual void endRun() {}
    virtual void specialChar(uint16_t code, const CharState &) = 0;  // outside any run
    virtual void endParagraph() {}
    virtual void endDocument() {}
    // A format whose characters are fixed strings gives their forms (which must outlive it)
    // before the reading: its characters then collect as those bytes and go to the output
    // as they are, never through text() or texts().
    void keepForms(const CharForms *forms) { forms_ = forms; }

    const FontInfo *font(uint16_t number) const;  // the font table entry, or null

    const CodePage &cp_;            // the document's code page
    std::vector<FontInfo> fonts_;   // the font table, in the order sent
    bool haveMargins_ = false;      // margins were sent
    int16_t leftMargin_ = 0, rightEdge_ = 0;  // twips from the page's left edge
    CharState chars_;               // character state in force; call charsChanged() after setting it
    // The format shows no character formatting: a change of it leaves the run open, so
    // that the run's characters reach the output in long stretches.
    bool plainRuns_ = false;
    void charsChanged() {
        if (plainRuns_) return;
        charsSet_ = true;
        fastLimit_ = 0;
    }
    // The largest size (half-points) a format that lays out pages shows, 0 for none: a
    // letter larger than the page's text would be cut off in every client. 200 pt lets a
    // short word stand on one line of a page on its side.
    static constexpr int16_t kPageSizeCap = 400;
    int16_t sizeCap_ = 0;
    ParaState para_;                // paragraph state in force
    size_t paragraphs_ = 0;         // paragraphs begun so far

private:
    void openParagraph();
    void closeRun();
    void characterSlow(uint16_t ch);
    bool symbolFont(uint16_t number) const;

    std::vector<uint16_t> symbolFonts_;  // the numbers of the font table's symbol fonts
    std::vector<CodeChar> symbolChars_;  // by byte: what the symbol font shows (when it has fonts)
    bool symbolRun_ = false;             // the open run is in a symbol font

    bool docBegun_ = false;         // beginDocument was called
    bool inPara_ = false;           // a paragraph has begun and not ended
    bool runOpen_ = false;          // a run has begun and not ended
    CharState run_;                 // the state of the open run
    // Characters of the open run not yet handed to texts(): collected here so that a
    // character costs one call, handed over before anything else reaches the format.
    // With forms kept they are the forms' bytes, and a form begins only below kPending:
    // its copy of eight bytes stays inside.
    static constexpr size_t kPending = 512;
    uint8_t pending_[kPending + sizeof(CharForm)];  // their bytes
    size_t pendingLen_ = 0;         // bytes of pending_ in use
    const CharForms *forms_ = nullptr;  // the format's forms, when it keeps them
    // The form's eight bytes go as one 64-bit word, its length the last of them (copied
    // as the record, its length apart, WebAssembly moved the bytes in four pieces).
    void putForm(uint16_t ch) {
        uint64_t f;
        std::memcpy(&f, &(*forms_)[ch & 0xFF], sizeof f);
        size_t at = pendingLen_;  // held, as the copy may alias it for all the compiler knows
        std::memcpy(pending_ + at, &f, sizeof f);
        static_assert(offsetof(CharForm, n) == 7);
        pendingLen_ = at + static_cast<size_t>(std::endian::native == std::endian::little ? f >> 56 : f & 0xFF);
    }
    bool charsSet_ = true;          // chars_ was set since the last character: compare it with the run's
    // kPending while a character may go straight into pending_ (a paragraph and a run are
    // open and chars_ was not set since the last character), else 0.
    size_t fastLimit_ = 0;
    void flushText();
};

// Counts what the filter sends: paragraphs, characters and runs, as --info, the
// Python package and the npm package report them.
class CountingSink : public ModelSink {
public:
    using ModelSink::ModelSink;
    size_t paragraphs() const { return paragraphs_; }
    size_t characters = 0;  // characters and special characters
    size_t runs = 0;        // runs of characters with one set of properties

protected:
    void beginRun(const CharState &) override { ++runs; }
    void text(const CodeChar &, uint8_t) override { ++characters; }
    void specialChar(uint16_t, const CharState &) override { ++characters; }
};

// The text a field shows where the format has no field of its own; for
// SO_SPECIAL_MISSING (salvage: text is lost here), kMissingMark.
const char *fieldText(uint16_t code);
// What every format shows where salvage found text missing.
inline constexpr const char *kMissingMark = "[\u2026 missing \u2026]";

// The name of a paragraph's alignment, or of a tab stop's (tab), as the JSON output
// and the Python objects give it; null for a value the filter does not define.
const char *alignName(uint16_t align, bool tab);

}  // namespace jwhost

#endif
