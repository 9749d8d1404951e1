// The viewer's document: paragraphs read through the filter on demand. Each
// read call stops at the next paragraph break; at every paragraph start it
// passes, the document keeps the filter's snapshot, so that any paragraph
// read once is read again by restoring its snapshot, never by reading from
// the start. Only the paragraphs recently used are kept in memory.
#ifndef JW_VIEWER_DOCUMENT_H
#define JW_VIEWER_DOCUMENT_H

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "encoding.h"
#include "files.h"
#include "layout.h"
#include "loader.h"

namespace jwview {

// What the document keeps for every paragraph start it has passed.
struct ParagraphMark {
    std::array<uint8_t, VW_SAVE_SIZE> snapshot;  // the filter's position at the paragraph's start
    uint64_t chars;                              // items of the paragraphs before it
    uint32_t page;                               // the page the paragraph begins on
};

class Document {
public:
    // Reads path's document with module; nothing is read until open().
    Document(const jwhost::Module &module, std::unique_ptr<jwhost::HostFile> file, const jwhost::CodePage &cp);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Opens the document and reads its first paragraph; false when the filter refuses it.
    bool open();
    // Before open(): read what a damaged document still holds (the filter's salvage);
    // failure() then says "salvaged: ..." for a damaged one.
    void setSalvage(bool on) { salvage_ = on; }

    // Paragraph i, read when it is not held; null when the document has fewer.
    const Paragraph *paragraph(size_t i);
    // Reads forward from the furthest paragraph reached until there are more than i
    // paragraphs or the document ends; keepGoing is asked between paragraphs, and a
    // false answer stops the reading. Returns whether paragraph i exists now.
    bool reachParagraph(size_t i, const std::function<bool()> &keepGoing = {});
    // Reads forward until the furthest point reached stands at least at f (0 to 1) of
    // the document, or the document ends.
    void reachFraction(double f, const std::function<bool()> &keepGoing = {});

    size_t known() const { return marks_.size(); }   // paragraph starts found so far
    bool complete() const { return ended_; }         // the end of the document was reached
    const ParagraphMark &mark(size_t i) const { return marks_[i]; }
    uint64_t fileSize() const { return fileSize_; }
    uint64_t furthestFilePos() const { return furthestPos_; }
    // Where paragraph i's start stands in the document, 0 to 1: its characters before
    // it against all the document's, which are estimated from the share of the file
    // read until the end is reached.
    double fraction(size_t i) const;
    // How far the reading has come, 0 to 1, by the share of the file read.
    double readFraction() const;
    // The first known paragraph that starts at or beyond f of the document.
    size_t paragraphAtFraction(double f) const;

    // Twips between the page's margins, as the filter reports them with each
    // paragraph (a landscape page's is wider); the default until one is read.
    int32_t textWidth() const { return textWidth_; }

    // Set when the document was refused or read in part: what the filter says went wrong.
    const std::string &failure() const { return failure_; }
    // Counters: read calls made, restores made (benchmarks and tests).
    uint64_t readCalls() const { return readCalls_; }
    uint64_t restores() const { return restores_; }
    // Paragraphs held in memory at most, unless setCacheSize says otherwise.
    static constexpr size_t kHeldParagraphs = 1024;
    // Files of at most this many bytes are read to their end when opened.
    static constexpr uint64_t kReadWhole = uint64_t{256} << 10;
    // Bytes the document holds per paragraph start it knows.
    static constexpr size_t kBytesPerMark = sizeof(ParagraphMark);

    // How many paragraphs are kept in memory at most.
    void setCacheSize(size_t n) { cacheSize_ = n < 1 ? 1 : n; }
    // Whether paragraph i is held (its next use reads nothing).
    bool holds(size_t i) const { return held_.count(i) != 0; }
    // Drops every paragraph held, so that the next use of any reads it again (benchmarks).
    void forget() {
        lru_.clear();
        held_.clear();
    }
    // Bytes the paragraph starts take, as allocated.
    size_t marksBytes() const { return marks_.capacity() * sizeof(ParagraphMark); }

    // The output routines' receiver (public for the C callbacks).
    struct Collector;

private:
    bool readNext();            // reads the paragraph at the filter's position
    bool seekTo(size_t i);      // places the filter at paragraph i's start
    void keep(size_t i, Paragraph p);
    void noteFailure();
    std::string reason() const;  // what the filter recorded as the latest failure, or empty

    const jwhost::Module &module_;  // the module r_ belongs to
    const jwhost::Routines &r_;
    std::unique_ptr<jwhost::HostFile> file_;
    const jwhost::CodePage &cp_;
    Proc *proc_ = nullptr;
    CharFile *cf_ = nullptr;
    std::unique_ptr<Collector> sink_;
    bool opened_ = false;
    bool salvage_ = false;

    std::vector<ParagraphMark> marks_;  // one per paragraph start passed
    size_t at_ = 0;                     // the paragraph the filter stands at
    bool ended_ = false;
    uint64_t fileSize_ = 0, furthestPos_ = 0, startPos_ = 0;
    int32_t textWidth_ = Geometry{}.textWidth;
    uint64_t totalChars() const;        // all the document's items, or an estimate
    std::string failure_;
    uint64_t readCalls_ = 0, restores_ = 0;

    // The paragraphs held, most recently used first.
    size_t cacheSize_ = kHeldParagraphs;
    std::list<std::pair<size_t, Paragraph>> lru_;
    std::unordered_map<size_t, std::list<std::pair<size_t, Paragraph>>::iterator> held_;
};

}  // namespace jwview

#endif
