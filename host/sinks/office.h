// What the office formats (DOCX, ODT, and PDF through ODT) share: the main part
// deflated (zlib) on worker threads as it is written and kept in a temporary
// file, the other parts written by libxml2's writer into memory, the zip package
// built from the parts with libzip, the mapping of characters XML cannot hold,
// and the base sink that collects the document's distinct paragraph formats as
// named styles ("Style 1", "Style 2", ...). docs/office.md describes the output.
#ifndef JW_HOST_SINKS_OFFICE_H
#define JW_HOST_SINKS_OFFICE_H

#include <array>
#include <condition_variable>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <libxml/xmlwriter.h>

#include "fonts.h"
#include "sinks/sinks.h"

namespace jwhost::office {

// Why libzip and libxml2, which the office formats write with, cannot be loaded;
// empty when they can. They are loaded on the first call.
const std::string &librariesMissing();

// The code point an office document holds for cp: C0 controls become their
// Control Pictures symbol (U+2400 + cp), DEL U+2421, and surrogates, U+FFFE
// and U+FFFF become U+FFFD; every other code point stays.
uint32_t xmlCodePoint(uint32_t cp);
// The UTF-8 form of c after xmlCodePoint.
std::string xmlText(const CodeChar &c);

// Each byte's text after xmlCodePoint, in UTF-8, kept so that a run's bytes become
// its text with one fixed-size copy each; with escaped, the text as libxml2 escapes
// it for element content (xmlEncodeSpecialChars, as its writer's WriteString does):
// escaping goes character by character, so a run's escaped text is the copies.
class ByteTexts {
public:
    explicit ByteTexts(const CodePage &cp, bool escaped = false);
    // Appends the text of bytes[0..n) to out.
    void append(std::string &out, const uint8_t *bytes, size_t n) const {
        size_t at = out.size();
        out.resize(at + n * kMax);
        char *p = put(out.data() + at, bytes, n);
        out.resize(static_cast<size_t>(p - out.data()));
    }
    // Writes the text of bytes[0..n) at p, which has room for n * kMax bytes; returns its end.
    char *put(char *p, const uint8_t *bytes, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            const Entry &e = entries_[bytes[i]];
            std::memcpy(p, e.s, sizeof e.s);
            p += e.n;
        }
        return p;
    }
    // The same up to the first space that follows a space (*prevSpace: the byte before
    // bytes[0] was one, updated), at most n bytes; sets *taken to the bytes written.
    char *putToDoubleSpace(char *p, const uint8_t *bytes, size_t n, bool *prevSpace, size_t *taken) const {
        unsigned prev = *prevSpace;
        size_t i = 0;
        for (; i < n; ++i) {
            const Entry &e = entries_[bytes[i]];
            // One test of both (no branch on prev alone, which words make unpredictable).
            if (prev & e.space) break;
            std::memcpy(p, e.s, sizeof e.s);
            p += e.n;
            prev = e.space;
        }
        *prevSpace = prev != 0;
        *taken = i;
        return p;
    }
    static constexpr size_t kMax = 8;  // bytes of one byte's text at most
    std::string text(uint8_t byte) const { return {entries_[byte].s, entries_[byte].n}; }
    bool space(uint8_t byte) const { return entries_[byte].space != 0; }

private:
    struct Entry {
        char s[kMax];  // at most two code points of four bytes, or an entity ("&quot;")
        uint8_t n;     // bytes of s in use
        uint8_t space; // 1: the text is a space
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

// Where an XML writer's bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool put(const char *bytes, size_t n) = 0;  // false on failure
};

// Bytes collected in memory.
class StringSink : public ByteSink {
public:
    bool put(const char *bytes, size_t n) override {
        s.append(bytes, n);
        return true;
    }
    std::string s;
};

// zlib's raw deflate (level 1) of bytes: ended by a sync flush, so that more deflated
// bytes may follow, or with last, the end of the stream.
std::string deflateBytes(std::string_view bytes, bool last);

// A part's bytes deflated as they come, into a file: the bytes go in fixed blocks of
// kBlock, each deflated by zlib (raw deflate, level 1) on a worker thread with the 32 KiB
// before it as its dictionary and ended by a sync flush, so that the blocks in order are
// one deflate stream (not yet ended) whatever thread deflated which. The blocks and their
// sizes depend on the bytes only, so the same bytes give the same file. At most
// kInFlight blocks wait at a time: memory does not grow with the part.
class DeflatedStream : public ByteSink {
public:
    static constexpr size_t kBlock = 256 * 1024, kWindow = 32 * 1024, kInFlight = 4;
    explicit DeflatedStream(std::FILE *file);  // deflated bytes go to file (not closed here)
    ~DeflatedStream() override;
    DeflatedStream(const DeflatedStream &) = delete;
    DeflatedStream &operator=(const DeflatedStream &) = delete;

    bool put(const char *bytes, size_t n) override;
    // Deflates what is left and writes every block; false when a write or zlib failed.
    bool finish();
    uint64_t size() const { return size_; }      // bytes put
    uint32_t crc() const { return crc_; }        // their CRC-32

private:
    struct Block;
    void submit();                 // hands cur_ over as the next block
    void drain(size_t keep);       // writes finished blocks in order until at most keep wait
    void work();                   // a worker: deflates blocks until stopped
    static bool deflateBlock(void *stream, Block &b);
    void stop();

    std::FILE *file_;
    std::string cur_;              // the block being filled
    std::string window_;           // the last kWindow bytes before cur_
    std::deque<std::unique_ptr<Block>> order_;  // blocks handed over and not yet written, in order
    std::deque<Block *> todo_;     // of those, the ones no worker has taken
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable work_, done_;
    bool stopping_ = false;
    void *inline_ = nullptr;       // a z_stream of this thread, when no worker could start
    uint64_t size_ = 0;
    uint32_t crc_ = 0;
    bool failed_ = false;
};

// An XML writer over a byte sink, counting the bytes written against a limit.
class XmlFile {
public:
    // Writes to sink. Past the limit of limitOut (when given) writing stops, over()
    // holds and limitOut is marked too large, which ends the reading.
    explicit XmlFile(ByteSink &sink, Out *limitOut = nullptr);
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
    void closeTag() { raw("", 0); }                      // ends the start tag begun last: content follows
    // raw() straight to the sink, past the writer's buffer (for long pieces).
    void rawDirect(const char *bytes, size_t n);
    bool flush();                                        // hands everything written to the sink
    bool finish();                                       // ends every element and flushes; false on failure
    bool over() const { return over_; }
    bool failed() const { return failed_; }

private:
    static int write(void *ctx, const char *buf, int len);
    xmlTextWriterPtr w_ = nullptr;
    ByteSink &sink_;
    Out *limitOut_;
    uint64_t max_, written_ = 0;
    bool over_ = false, failed_ = false;
};

// What fill(XmlFile &) writes, as a piece of XML in memory (no declaration).
template <typename Fill>
std::string xmlFragment(Fill fill) {
    StringSink s;
    {
        XmlFile x(s);
        fill(x);
        x.flush();
    }
    return std::move(s.s);
}

// One entry of a zip package: its bytes in memory, or deflated beforehand.
struct ZipEntry {
    std::string name;          // its path in the package
    std::string data;          // the bytes; deflated ones when deflated
    bool store = false;        // stored uncompressed (ODF's mimetype)
    // Deflated: the entry's deflate stream is data, then the file at path, then tail,
    // which ends it; they make size bytes whose CRC-32 is crc.
    bool deflated = false;
    std::string path, tail;
    uint64_t size = 0;
    uint32_t crc = 0;

    // An entry of bytes in memory.
    static ZipEntry of(std::string name, std::string data, bool store = false) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = std::move(data);
        e.store = store;
        return e;
    }
};

// Writes the entries, in order, as a zip file at zipPath; false with reason on failure.
bool writeZip(const std::string &zipPath, const std::vector<ZipEntry> &entries, std::string &reason);
// Copies the file at path to out; false when it cannot be read.
bool copyToOut(const std::string &path, Out &out);

// Writes a part of a package: the XML declaration, then what fill(XmlFile &) writes; adds
// it to entries as name. False with reason on failure.
template <typename Fill>
bool writePart(std::vector<ZipEntry> &entries, const char *name, std::string &reason, Fill fill) {
    StringSink s;
    bool ok;
    {
        XmlFile x(s);
        x.declaration();
        fill(x);
        ok = x.finish();
    }
    if (!ok) {
        reason = std::string("cannot write the part ") + name;
        return false;
    }
    entries.push_back(ZipEntry::of(name, std::move(s.s)));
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
    size_t last_ = 0;                                // the number styleOf gave last (0: none)
};

// The key of a character state: equal keys, equal states.
inline uint64_t charKey(const CharState &s) {
    return uint64_t{s.font} | uint64_t{static_cast<uint16_t>(s.size)} << 16 | uint64_t{s.bold} << 32 |
           uint64_t{s.italic} << 33 | uint64_t{s.underline} << 34 | uint64_t{s.strike} << 35 |
           uint64_t{static_cast<uint8_t>(s.script)} << 40;
}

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
            if (take * ByteTexts::kMax > kBodyRoom - bodyUsed_) flushBody();
            char *at = body_.get() + bodyUsed_;
            bodyUsed_ += static_cast<size_t>(escaped_.put(at, bytes, take) - at);
            bytes += take;
            n -= take;
        }
    }
    // The same up to the first space that follows a space (see ByteTexts); returns the
    // bytes taken.
    size_t putTextToDoubleSpace(const uint8_t *bytes, size_t n, bool *prevSpace) {
        size_t take = std::min(n, kTextPiece), taken;
        if (take * ByteTexts::kMax > kBodyRoom - bodyUsed_) flushBody();
        char *at = body_.get() + bodyUsed_;
        bodyUsed_ += static_cast<size_t>(escaped_.putToDoubleSpace(at, bytes, take, prevSpace, &taken) - at);
        return taken;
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
    ByteTexts byteText_;             // each byte's text
    ByteTexts escaped_;              // each byte's text, escaped

private:
    void putLong(std::string_view xml);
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
    void text(const CodeChar &, uint8_t byte) override { texts(&byte, 1); }
    void texts(const uint8_t *bytes, size_t n) override;
    void endRun() override { put("</text:span>"); }
    void specialChar(uint16_t code, const CharState &s) override;
    void endParagraph() override { put("</text:p>"); }
    bool package(const ZipEntry &body, std::vector<ZipEntry> &entries, std::string &reason) override;

private:
    void openParagraph(bool pageBreak);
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
    std::vector<std::string> paras_;    // by style number: the paragraph's start tag, and
    std::vector<std::string> breakParas_;  // that of its page-break variant
    // A special character's XML by code and text style; a run of spaces' by count.
    std::unordered_map<uint64_t, std::string> specials_;
    std::vector<bool> breakStyles_;     // by style number: its page-break variant is used
};

}  // namespace jwhost::office

#endif
