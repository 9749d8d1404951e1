// The office formats (DOCX, ODT, and PDF through ODT): the base sink that collects
// the main part's body, deflates it (sinks/deflate.h) through libxml2's writer
// (sinks/xmlwriter.h), names the document's distinct paragraph formats as styles
// (sinks/styles.h) and ends in a zip package (sinks/zippackage.h); and the ODT sink.
// They live in the office plugin (sinks/officeplugin.cpp), which alone links libzip
// and libxml2. docs/office.md describes the output.
#ifndef JW_HOST_SINKS_OFFICE_H
#define JW_HOST_SINKS_OFFICE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chartable.h"
#include "fonts.h"
#include "sinks/deflate.h"
#include "sinks/sinks.h"
#include "sinks/styles.h"
#include "sinks/xmlwriter.h"
#include "sinks/zippackage.h"

namespace jwhost::office {

// The page of a document, in twips, as jwhost::pageLayout (sinks/sinks.h) infers it.
struct PageLayout {
    int32_t width = 12240, height = 15840;
    int32_t left = 1440, right = 1440, top = 1440, bottom = 1440;  // margins
};

// The face of text whose font names no entry of the font table (serif).
const FontFace &defaultFace();
// seconds since 1970 as an ISO 8601 time in UTC ("1993-04-02T10:15:00Z").
std::string isoTime(int64_t seconds);
// "Converted by jwfilter 0.1.0 from LETTER.JW, last changed 1993-04-02T10:15:00Z": the
// description of a converted copy in its metadata.
std::string provenanceText(const Provenance &p);
// "12pt", "10.5pt": twips as points for ODF; half-points via halfPointsText.
std::string pointsText(int64_t twips);
std::string halfPointsText(int64_t halfPoints);

// The base of the office sinks: the body of the main part is deflated into a temporary
// file as it comes, its markup collected in pieces of XML that each format works out
// once (through libxml2's writer) and its text in the escaped copies of each byte; each
// distinct paragraph format becomes a style, numbered in the order of first use; at the
// end the format writes its package.
class OfficeSink : public ModelSink {
public:
    OfficeSink(Out &out, const SinkOptions &o);
    ~OfficeSink() override;

protected:
    void finish() override;
    // The style number (from 1) of p, a new one when p was not seen before.
    size_t styleOf(const ParaState &p) { return styleTable_.styleOf(p); }
    const std::vector<ParaState> &styles() const { return styleTable_.styles(); }
    // Each document font's face (in the order of fonts_), and the one of a font number.
    const FontFace &faceOf(uint16_t number) const;
    // A font's name in UTF-8 (after xmlCodePoint).
    std::string fontName(const FontInfo &f) const;
    // The page, from the margins the filter sent.
    PageLayout pageLayout() const;

    // The text a date or time field shows when the field policy fixes it; none when it stays
    // a live field.
    std::optional<std::string> fixedField(uint16_t code) const;
    // Whether the format prints the document as it is converted (PDF), so that a live field
    // would print the day of the conversion.
    virtual bool printed() const { return false; }
    // The document's first line of text, for the title of its metadata: texts() passes the
    // bytes of text, and endParagraph() its end, until a paragraph with text has ended.
    void noteTitle(const uint8_t *bytes, size_t n) {
        if (!titleDone_) collectTitle(bytes, n);
    }
    void noteParagraphEnd();
    std::string documentTitle() const;

    // Well-formed XML for the body, as it is.
    void put(std::string_view xml) {
        if (xml.size() > kBodyRoom - bodyUsed_) return putLong(xml);
        std::memcpy(body_.get() + bodyUsed_, xml.data(), xml.size());
        bodyUsed_ += xml.size();
    }
    // The text of bytes, escaped, for the body.
    void putText(const uint8_t *bytes, size_t n) {
        while (n) {
            size_t take = std::min(n, kTextPiece);
            if (take * CharTable::kMax > kBodyRoom - bodyUsed_) flushBody();
            char *at = body_.get() + bodyUsed_;
            bodyUsed_ += static_cast<size_t>(escaped_.put(at, bytes, take) - at);
            bytes += take;
            n -= take;
        }
    }
    // The same up to the first space that follows a space (see CharTable); returns the
    // bytes taken.
    size_t putTextToDoubleSpace(const uint8_t *bytes, size_t n, bool *prevSpace) {
        size_t take = std::min(n, kTextPiece), taken;
        if (take * CharTable::kMax > kBodyRoom - bodyUsed_) flushBody();
        char *at = body_.get() + bodyUsed_;
        bodyUsed_ += static_cast<size_t>(escaped_.putToDoubleSpace(at, bytes, take, prevSpace, &taken) - at);
        return taken;
    }
    // One character as given (the symbol font's), escaped, for the body.
    void putChar(const CodeChar &c) {
        std::string t;
        for (char ch : xmlText(c)) {
            switch (ch) {
            case '&': t += "&amp;"; break;
            case '<': t += "&lt;"; break;
            case '>': t += "&gt;"; break;
            default: t += ch; break;
            }
        }
        put(t);
    }
    // Hands the collected body to its writer: before anything else writes through xml_.
    void flushBody() {
        xml_->rawDirect(body_.get(), bodyUsed_);
        bodyUsed_ = 0;
    }

    // The package's entries; body is the deflated main part's entry less its name, head
    // and tail (bodyEntry). False with reason on failure.
    virtual bool package(const ZipEntry &body, std::vector<ZipEntry> &entries, std::string &reason) = 0;
    // The entry name for the main part: the XML head, then the body, then the XML tail.
    static ZipEntry bodyEntry(const ZipEntry &body, const char *name, std::string_view head, std::string_view tail);
    // Writes the finished package at zipPath to out (PDF converts it first); false with reason.
    virtual bool deliver(const std::string &zipPath, std::string &reason);

    SinkOptions options_;
    TempDir tmp_;                    // this document's temporary files
    std::string bodyPath_;           // the file the deflated body goes to
    std::FILE *bodyFile_ = nullptr;  // open on bodyPath_
    std::unique_ptr<DeflatedStream> deflated_;  // the body, deflated into bodyFile_
    std::unique_ptr<XmlFile> xml_;   // the body's writer, into deflated_
    CharTable byteText_;             // each byte's text (xmlTexts)
    CharTable escaped_;              // each byte's text, escaped

private:
    void putLong(std::string_view xml);
    void collectTitle(const uint8_t *bytes, size_t n);
    std::string title_;          // the first line's text so far (UTF-8)
    bool titleDone_ = false;     // title_ is whole
    static constexpr size_t kBodyRoom = 64 * 1024;   // body bytes collected for one write
    static constexpr size_t kTextPiece = 1024;       // bytes of text escaped at a time
    std::unique_ptr<char[]> body_{new char[kBodyRoom]};  // body bytes not yet written
    size_t bodyUsed_ = 0;                            // bytes of body_ in use
    StyleTable styleTable_;
};

// The ODT sink (OpenDocument text); the PDF format derives from it.
class OdtSink : public OfficeSink {
public:
    using OfficeSink::OfficeSink;

protected:
    void beginDocument() override {}
    void beginParagraph(const ParaState &p) override;
    void beginRun(const CharState &s) override;
    void endDocument() override;
    void text(const CodeChar &c, uint8_t byte) override {
        if (c.cpCount == 1 && c.cp[0] == ' ') return texts(&byte, 1);
        noteTitle(&byte, 1);
        putChar(c);
        atSpace_ = false;
    }
    void texts(const uint8_t *bytes, size_t n) override;
    void endRun() override { put("</text:span>"); }
    void specialChar(uint16_t code, const CharState &s) override;
    void endParagraph() override;
    bool package(const ZipEntry &body, std::vector<ZipEntry> &entries, std::string &reason) override;

private:
    // A paragraph whole, the part of one after a page break in it, or a paragraph after
    // one that a page break ended: the last two start a new page.
    enum Part { kWhole, kAfterBreak, kNewPage };
    void openParagraph(Part part);
    void putPendingBreaks(unsigned keep = 0);
    size_t textStyleOf(const CharState &s);
    void fontFaces(XmlFile &x);
    std::string faceName(uint16_t number) const;   // the font-face a font number uses
    size_t style_ = 0;                  // the open paragraph's style number
    bool atSpace_ = true;               // a space here would be collapsed: it goes as <text:s/>
    std::vector<CharState> textStyles_; // automatic text styles T1, T2, ... in order of use
    std::unordered_map<uint64_t, size_t> textIndex_;  // charKey to the number of its text style
    uint64_t lastTextKey_ = 0;          // the key textStyleOf took last
    size_t lastText_ = 0;               // and the number it gave (0: none yet)
    std::vector<std::string> spans_;    // by text style number less one: the span's start tag
    std::vector<std::string> partTags_[3];  // by Part, then style number: the paragraph's start tag
    // A special character's XML by code and text style; a run of spaces' by count.
    std::unordered_map<uint64_t, std::string> specials_;
    std::vector<uint8_t> breakStyles_;  // by style number: bit p, its page-break variant for Part p is used
    // Page breaks wait for what follows them in the paragraph: one that ends it makes the
    // next paragraph start a page, where a paragraph part of its own would be an empty line.
    unsigned breaksPending_ = 0;
    bool breakBefore_ = false;          // the next paragraph starts a new page
};

}  // namespace jwhost::office

#endif
