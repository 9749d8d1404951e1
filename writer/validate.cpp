// Checks a description before it is laid out: every value must be one the
// format can store and the reader can use. The first bad field is reported by
// its path, e.g. "styles[1].tabs[0].position: 100 is not a multiple of 8".
#include <set>
#include <string>

#include "format.h"
#include "jwfilter.h"
#include "jwwriter.h"

namespace jwwriter {
namespace {

// Every check ends here when it fails: the throw leaves validate() at once, so later checks may
// rely on what earlier ones established. validate() goes through header fields, page and fonts,
// then styles, then paragraphs, then block layout options. The order matters in two places: runs
// are tested against the font list, and paragraphs against the set of style numbers gathered just
// before them. The helpers receive the path built so far and add their own field name to it.
// Nothing is corrected or changed on the way; a description either passes as it is or is refused.
[[noreturn]] void fail(const std::string &field, const std::string &why) { throw Error(field + ": " + why); }

std::string at(const std::string &base, size_t i) { return base + "[" + std::to_string(i) + "]"; }

// A measure stored in units: a multiple of the unit, 0 to 255 units.
void checkUnits(const std::string &field, int32_t v, int32_t unit) {
    // The range is tested first, so a negative value is reported as out of range, not as a bad
    // multiple. With unit 120, 30600 passes as 255 units, 30720 fails here, and 250 fails the next
    // test with remainder 10.
    if (v < 0 || v > 255 * unit)
        fail(field, std::to_string(v) + " is outside 0 to " + std::to_string(255 * unit));
    if (v % unit != 0) fail(field, std::to_string(v) + " is not a multiple of " + std::to_string(unit));
}

// Serves paragraphs and tab stops alike; 4 is accepted for both and means justified for the one,
// decimal for the other.
void checkAlign(const std::string &field, uint16_t a) {
    if (a < SO_ALIGN_LEFT || a > SO_ALIGN_JUSTIFY)
        fail(field, std::to_string(a) + " is not an alignment (1 left, 2 right, 3 centre, 4 justified/decimal)");
}

void checkStyle(const Style &s, const std::string &p) {
    if (s.number < fmt::kFirstStyle)
        fail(p + ".number", std::to_string(s.number) + " is below 2 (block 1 is the format chain's head)");
    checkAlign(p + ".align", s.align);
    // Two values that each fit 16 bits can lie too far apart: leftIndent 20000 with firstIndent
    // -20000 gives -40000. The subtraction is done in 32 bits so the range test sees the true
    // distance.
    const int32_t firstOffset = int32_t{s.firstIndent} - int32_t{s.leftIndent};
    if (firstOffset < INT16_MIN || firstOffset > INT16_MAX)
        fail(p + ".firstIndent", "its distance from leftIndent (" + std::to_string(firstOffset) +
                                     ") does not fit 16 bits");
    checkUnits(p + ".lineSpacing", s.lineSpacing, fmt::kLineSpacingUnit);
    checkUnits(p + ".spaceBefore", s.spaceBefore, fmt::kSpacingUnit);
    checkUnits(p + ".spaceAfter", s.spaceAfter, fmt::kSpacingUnit);
    if (s.tabs.size() > fmt::kMaxTabs)
        fail(p + ".tabs", std::to_string(s.tabs.size()) + " tab stops; at most 32 are stored");
    // Positions must rise strictly, so equal stops are refused too; the first stop has no
    // predecessor and may stand at 0.
    for (size_t i = 0; i < s.tabs.size(); ++i) {
        const Tab &t = s.tabs[i];
        const std::string tp = at(p + ".tabs", i);
        if (t.position < 0 || t.position > fmt::kMaxTabPosition)
            fail(tp + ".position", std::to_string(t.position) + " is outside 0 to " +
                                       std::to_string(fmt::kMaxTabPosition));
        if (t.position % fmt::kTabUnit != 0)
            fail(tp + ".position", std::to_string(t.position) + " is not a multiple of 8");
        // The reader drops a stop that is not right of the one before: refuse it here.
        if (i > 0 && t.position <= s.tabs[i - 1].position)
            fail(tp + ".position", std::to_string(t.position) + " is not right of the stop before (" +
                                       std::to_string(s.tabs[i - 1].position) + ")");
        checkAlign(tp + ".align", t.align);
        if (t.leader != 0 && t.leader != '.' && t.leader != '_')
            fail(tp + ".leader", "'" + std::string(1, t.leader) + "' is not a leader (none, '.' or '_')");
    }
}

void checkRun(const Document &d, const Run &r, const std::string &p) {
    if (r.special != Special::None && !r.text.empty()) fail(p + ".text", "a special character carries no text");
    for (size_t i = 0; i < r.text.size(); ++i) {
        // Plain char may be signed; without the cast, bytes 128 to 255 could turn negative and be
        // refused as control characters.
        const uint8_t c = static_cast<uint8_t>(r.text[i]);
        if (c < 32)
            fail(p + ".text", "character " + std::to_string(c) + " at " + std::to_string(i) +
                                  " is a control character (tabs and breaks are special items)");
    }
    // Font numbers are indexes into the font list, so with an empty list even an explicit 0 is
    // refused; a run without a font passes.
    if (r.font && *r.font >= d.fonts.size())
        fail(p + ".font", "unknown font " + std::to_string(*r.font) + " (the document has " +
                              std::to_string(d.fonts.size()) + ")");
    if (r.size && (*r.size < 1 || *r.size > fmt::kMaxSize))
        fail(p + ".size", std::to_string(*r.size) + " half-points is outside 1 to " + std::to_string(fmt::kMaxSize));
    // An enum variable can hold a number with no enumerator, for example after a cast. Both tests
    // compare with the last enumerator, so one added after it must be named here instead.
    if (static_cast<uint8_t>(r.script) > static_cast<uint8_t>(Script::Subscript)) fail(p + ".script", "unknown script");
    if (static_cast<uint8_t>(r.special) > static_cast<uint8_t>(Special::PageNumber))
        fail(p + ".special", "unknown special character");
}

}  // namespace

void validate(const Document &d) {
    if (d.version > fmt::kMaxVersion) fail("version", std::to_string(d.version) + " is above 8");
    if (d.version == 0 && d.extension) fail("extension", "version 0 has no extension area");
    // Version 1 can have an extension but stores neither extLength nor preMagic; a nonzero value
    // in either would be lost, so it is refused.
    const bool hasExtLength = d.extension && d.version >= 2;
    if (d.extLength != 0 && !hasExtLength) fail("extLength", "only versions 2 to 8 with extension store it");
    if (d.preMagic != 0 && !hasExtLength) fail("preMagic", "only versions 2 to 8 with extension have filler");
    if (d.extLength < fmt::kExtLengthMin)
        fail("extLength", std::to_string(d.extLength) + " is below " + std::to_string(fmt::kExtLengthMin));
    // Widened to 32 bits like the indent distance: pageWidth 32767 with rightMargin -1 gives
    // 32768, one too many for a signed 16-bit value.
    const int32_t rightEdge = int32_t{d.pageWidth} - int32_t{d.rightMargin};
    if (rightEdge < INT16_MIN || rightEdge > INT16_MAX)
        fail("rightMargin", "pageWidth - rightMargin (" + std::to_string(rightEdge) + ") does not fit 16 bits");

    if (d.version == 0 && !d.fonts.empty()) fail("fonts", "version 0 documents have no font table");
    // Layout::fontCount is 16 bits wide, so 65536 fonts would be counted as 0.
    if (d.fonts.size() > 65535) fail("fonts", std::to_string(d.fonts.size()) + " fonts; at most 65535 are counted");
    for (size_t i = 0; i < d.fonts.size(); ++i) {
        const std::string &n = d.fonts[i].name;
        if (n.size() > fmt::kFontNameSize)
            fail(at("fonts", i) + ".name", std::to_string(n.size()) + " bytes; at most 31 are stored");
        // A std::string can hold zero bytes inside its length, so the size test alone does not
        // catch them.
        if (n.find('\0') != std::string::npos) fail(at("fonts", i) + ".name", "contains a zero byte");
    }
    if (d.version == 0 && d.defaultFont != 0) fail("defaultFont", "version 0 stores no default font");
    // 0 is accepted even when the font list is empty, since it is the field's initial value; any
    // other number must index an existing font.
    if (d.defaultFont != 0 && d.defaultFont >= d.fonts.size())
        fail("defaultFont", "unknown font " + std::to_string(d.defaultFont) + " (the document has " +
                                std::to_string(d.fonts.size()) + ")");

    // Style numbers may come in any order and with gaps, so paragraphs are matched by number, not
    // by position in the list.
    std::set<uint16_t> numbers;
    for (size_t i = 0; i < d.styles.size(); ++i) {
        checkStyle(d.styles[i], at("styles", i));
        if (!numbers.insert(d.styles[i].number).second)
            fail(at("styles", i) + ".number", "style " + std::to_string(d.styles[i].number) + " is defined twice");
    }
    for (size_t k = 0; k < d.paragraphs.size(); ++k) {
        const Paragraph &p = d.paragraphs[k];
        const std::string pp = at("paragraphs", k);
        if (p.style != 0 && !numbers.count(p.style)) fail(pp + ".style", "unknown style " + std::to_string(p.style));
        for (size_t j = 0; j < p.content.size(); ++j) checkRun(d, p.content[j], at(pp + ".content", j));
    }

    if (d.textBlockSize < 1) fail("textBlockSize", "must be at least 1");
    if (d.tokensPerBlock < 3) fail("tokensPerBlock", "must be at least 3 (the stream's opening tokens share a block)");
    const uint32_t types[] = {d.docInfoType, d.fontType, d.formatType, d.contentType};
    const char *names[] = {"docInfoType", "fontType", "formatType", "contentType"};
    // Compares each of the six pairs once and blames the later field: equal docInfoType and
    // fontType are reported under fontType. Blocks are looked up by type and sequence number, so a
    // shared type would make them ambiguous. Both arrays must keep the same order.
    for (int i = 1; i < 4; ++i)
        for (int j = 0; j < i; ++j)
            if (types[i] == types[j]) fail(names[i], "same block type as " + std::string(names[j]));
}

}  // namespace jwwriter
