// What the office formats (DOCX, ODT, and PDF through ODT) share: the XML of a
// part streamed through libxml2's writer into a temporary file, the zip package
// built from the parts with libzip, the mapping of characters XML cannot hold,
// and the base sink that collects the document's distinct paragraph formats as
// named styles ("Style 1", "Style 2", ...). docs/office.md describes the output.
#ifndef JW_HOST_SINKS_OFFICE_H
#define JW_HOST_SINKS_OFFICE_H

#include <array>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libxml/xmlwriter.h>

#include "fonts.h"
#include "sinks/sinks.h"

namespace jwhost::office {

// The code point an office document holds for cp: C0 controls become their
// Control Pictures symbol (U+2400 + cp), DEL U+2421, and surrogates, U+FFFE
// and U+FFFF become U+FFFD; every other code point stays.
uint32_t xmlCodePoint(uint32_t cp);
// The UTF-8 form of c after xmlCodePoint.
std::string xmlText(const CodeChar &c);

// Each byte's text after xmlCodePoint, in UTF-8, kept so that a run's bytes become
// its text with one fixed-size copy each.
class ByteTexts {
public:
    explicit ByteTexts(const CodePage &cp);
    // Appends the text of bytes[0..n) to out.
    void append(std::string &out, const uint8_t *bytes, size_t n) const {
        size_t at = out.size();
        out.resize(at + n * sizeof(Entry::s));
        char *p = out.data() + at;
        for (size_t i = 0; i < n; ++i) {
            const Entry &e = entries_[bytes[i]];
            std::memcpy(p, e.s, sizeof e.s);
            p += e.n;
        }
        out.resize(static_cast<size_t>(p - out.data()));
    }
    std::string text(uint8_t byte) const { return {entries_[byte].s, entries_[byte].n}; }
    bool space(uint8_t byte) const { return entries_[byte].n == 1 && entries_[byte].s[0] == ' '; }

private:
    struct Entry {
        char s[8];   // at most two code points of four bytes
        uint8_t n;   // bytes of s in use
    };
    std::array<Entry, 256> entries_{};
};

// A private folder for one document's temporary files, removed with everything in it.
class TempDir {
public:
    TempDir();                 // under $TMPDIR (or /tmp); path() is empty when it could not be made
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// An XML writer over a file, counting the bytes written against a limit.
class XmlFile {
public:
    // Writes to file (not closed here). Past the limit of limitOut (when given) writing
    // stops, over() holds and limitOut is marked too large, which ends the reading.
    explicit XmlFile(std::FILE *file, Out *limitOut = nullptr);
    ~XmlFile();
    XmlFile(const XmlFile &) = delete;
    XmlFile &operator=(const XmlFile &) = delete;

    void declaration();                                  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
    void start(const char *name);                        // an element
    void attr(const char *name, const char *value);      // an attribute of the element begun last
    void attr(const char *name, const std::string &value) { attr(name, value.c_str()); }
    template <std::integral T>
    void attr(const char *name, T value) { attr(name, std::to_string(value)); }
    void text(const std::string &utf8);                  // escaped text
    void raw(const char *bytes, size_t n);               // well-formed XML written as it is
    void end();                                          // ends the innermost element
    void element(const char *name) { start(name); end(); }
    bool finish();                                       // ends every element and flushes; false on failure
    bool over() const { return over_; }
    bool failed() const { return failed_; }

private:
    static int write(void *ctx, const char *buf, int len);
    xmlTextWriterPtr w_ = nullptr;
    std::FILE *file_;
    Out *limitOut_;
    uint64_t max_, written_ = 0;
    bool over_ = false, failed_ = false;
};

// One entry of a zip package: its bytes in memory, or a whole file.
struct ZipEntry {
    std::string name;          // its path in the package
    std::string data;          // the bytes, when path is empty
    std::string path;          // a file to take the bytes from
    bool store = false;        // stored uncompressed (ODF's mimetype)
};

// Writes the entries, in order, as a zip file at zipPath; false with reason on failure.
bool writeZip(const std::string &zipPath, const std::vector<ZipEntry> &entries, std::string &reason);
// Copies the file at path to out; false when it cannot be read.
bool copyToOut(const std::string &path, Out &out);

// Writes a part of a package into a new file of folder dir: the XML declaration, then
// what fill(XmlFile &) writes; adds it to entries as name. False with reason on failure.
template <typename Fill>
bool writePart(const std::string &dir, std::vector<ZipEntry> &entries, const char *name, std::string &reason,
               Fill fill) {
    std::string path = dir + "/part" + std::to_string(entries.size()) + ".xml";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        XmlFile x(f);
        x.declaration();
        fill(x);
        ok = x.finish();
    }
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        reason = "cannot write a temporary file in " + dir;
        return false;
    }
    entries.push_back(ZipEntry{name, {}, path, false});
    return true;
}

// The page of a document: the filter reports the left margin and the right edge
// only, so the page is US Letter (12240 by 15840 twips, one inch above and below)
// unless the right edge lies beyond its width, which then ends an inch short of
// the page's right edge.
struct PageLayout {
    int32_t width = 12240, height = 15840;
    int32_t left = 1440, right = 1440, top = 1440, bottom = 1440;  // margins
};

// The face of text whose font names no entry of the font table (serif).
const FontFace &defaultFace();
// The name of style number n: "Style 1", "Style 2", ...
std::string styleName(size_t n);

// "12pt", "10.5pt": twips as points for ODF; half-points via halfPointsText.
std::string pointsText(int64_t twips);
std::string halfPointsText(int64_t halfPoints);

// The distinct paragraph formats of a document, numbered from 1 in the order of first use:
// the filter reports a paragraph's properties, not the number of the style they came
// from, so each distinct set of properties is a style.
class StyleTable {
public:
    size_t styleOf(const ParaState &p);   // p's number, a new one when p was not seen before
    const std::vector<ParaState> &styles() const { return styles_; }

private:
    std::vector<ParaState> styles_;
    std::unordered_map<std::string, size_t> index_;  // a format's key to its number
};

// The base of the office sinks: the body of the main part goes into a temporary
// file as it comes; each distinct paragraph format becomes a style, numbered in
// the order of first use; at the end the format writes its package.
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

    // The package's entries, the body file being at bodyPath; false with reason on failure.
    virtual bool package(const std::string &bodyPath, std::vector<ZipEntry> &entries, std::string &reason) = 0;
    // Writes the finished package at zipPath to out (PDF converts it first); false with reason.
    virtual bool deliver(const std::string &zipPath, std::string &reason);

    SinkOptions options_;
    TempDir tmp_;                    // this document's temporary files
    std::string bodyPath_;           // the file the body goes to
    std::FILE *bodyFile_ = nullptr;  // open on bodyPath_
    std::unique_ptr<XmlFile> xml_;   // the body's writer
    ByteTexts byteText_;             // each byte's text
    std::string chunk_;              // text collected for one write

private:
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
    void text(const CodeChar &, uint8_t byte) override { texts(&byte, 1); }
    void texts(const uint8_t *bytes, size_t n) override;
    void endRun() override { xml_->end(); }
    void specialChar(uint16_t code, const CharState &s) override;
    void endParagraph() override { xml_->end(); }
    bool package(const std::string &bodyPath, std::vector<ZipEntry> &entries, std::string &reason) override;

private:
    void openParagraph(bool pageBreak);
    size_t textStyleOf(const CharState &s);
    void fontFaces(XmlFile &x);
    std::string faceName(uint16_t number) const;   // the font-face a font number uses
    size_t style_ = 0;                  // the open paragraph's style number
    bool atSpace_ = true;               // a space here would be collapsed: it goes as <text:s/>
    std::vector<CharState> textStyles_; // automatic text styles T1, T2, ... in order of use
    std::unordered_map<std::string, size_t> textIndex_;
    std::vector<bool> breakStyles_;     // by style number: its page-break variant is used
};

}  // namespace jwhost::office

#endif
