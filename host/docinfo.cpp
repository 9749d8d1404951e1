// The structure of a document as the filter reads it, asked of the loaded module
// through its information items (VW_INFO_DOC_HEADER and on) on a record opened on
// the bytes: the host reads nothing of the format itself.
#include "docinfo.h"

#include <algorithm>
#include <memory>

#include "convert.h"
#include "files.h"

namespace jwhost {

namespace {

// Bounds the walk in readDocInfo, so that a chain of 1,048,576 blocks is still listed whole and
// one more block ends the list with a note in chainEnd.
constexpr size_t kMaxBlocks = 1u << 20;    // blocks listed at most
// Unlike the block limit, reaching this one (16,777,216) ends the counting without a note; it also
// keeps the 32-bit counts in stylesUsed from overflowing.
constexpr size_t kMaxStyles = 1u << 24;    // paragraph-style tokens counted at most

// A record of the module opened on bytes in memory, freed with it.
struct Reading {
    // Borrowed from the module, which must outlive the record.
    const Routines &r;
    // Owned here and destroyed only after the destructor's body has run, so the file is still
    // there when localDown is called.
    std::unique_ptr<HostFile> file;
    Proc *proc = nullptr;
    CharFile *cf = nullptr;
    // Stays -1 when a step before streamOpen failed; 0 means that the document opened.
    int32_t open = -1;
    Reading(const Module &module, std::vector<uint8_t> bytes) : Reading(module, memoryHostFile(std::move(bytes))) {}
    // Each step needs the one before it. A failure leaves the later members at their defaults
    // instead of throwing, so callers look at proc, cf and open to learn how far it got.
    Reading(const Module &module, std::unique_ptr<HostFile> f) : r(module.rtns()), file(std::move(f)) {
        if (!file) return;
        proc = r.allocProc();
        if (proc) r.localUp(file->handle(), &cf, proc);
        if (cf) open = r.streamOpen(cf, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc);
    }
    // Releases in the reverse order of opening, because localDown still needs proc. The handle put
    // in back is not used: file remains the owner of the HostFile.
    ~Reading() {
        if (cf) {
            BlockFile back = nullptr;
            r.localDown(cf, &back, proc);
        }
        if (proc) r.freeProc(proc);
    }
    // A copy would hand the same cf and proc back to the module twice.
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    // Item id into out: true when the module answered it.
    template <typename T>
    bool ask(uint16_t id, T &out) const {
        // The module gets a bare address, so T must be the type that belongs to id; nothing here
        // checks it. For some items out also carries the question in, as the font number does for
        // VW_INFO_FONT.
        return r.getInfo(&out, id, proc) == 1;
    }
    VwReason reason() const { return filterReason(r, proc); }
};

// The reasons that say the bytes are no document: its header is not one.
bool isHeaderFault(const VwReason &r) {
    // A read that fails counts against the header only inside its 22 bytes: the file ending at
    // offset 21 is a header fault, at offset 22 it is not. A negative offset never counts.
    return r.code == VW_REASON_BAD_VERSION || r.code == VW_REASON_NOT_A_DOCUMENT ||
           ((r.code == VW_REASON_FILE_ENDS || r.code == VW_REASON_READ_FAILED) && r.offset >= 0 && r.offset < 22);
}

}  // namespace

std::string headerFault(const Module &module, const uint8_t *head, size_t n) {
    Reading r(module, std::vector<uint8_t>(head, head + n));
    if (!r.proc || !r.cf) return "out of memory";
    VwReason why = r.reason();
    // Only the head is given, so the opening may well fail for want of the rest of the file. Such
    // a failure lies past the header and yields an empty answer, the same as success.
    if (r.open == 0 || !isHeaderFault(why)) return {};
    return reasonText(why);
}

bool opensAsDocument(const Module &module, const std::string &path) {
    // A file that cannot be opened gives a null HostFile, which leaves open at -1 and so reads as
    // false here.
    Reading r(module, openHostFile(path));
    return r.open == 0;
}

bool readDocInfo(const Module &module, const std::vector<uint8_t> &bytes, DocInfo &info, std::string &error) {
    // A DocInfo used before keeps nothing of its earlier document, even when this reading fails.
    info = DocInfo{};
    Reading r(module, bytes);
    if (!r.proc || !r.cf) {
        error = "out of memory";
        return false;
    }
    VwDocHeader h{};
    // The header decides, not r.open: a document that failed to open is still described as far as
    // the module answers.
    if (!r.ask(VW_INFO_DOC_HEADER, h)) {
        error = refusalText(r.reason(), bytes.size());
        return false;
    }
    info.version = h.version;
    info.docInfoType = h.docInfoType;
    info.fontHeader = h.fontFields != 0;
    info.fontType = h.fontType;
    info.fontCount = h.fontCount;
    info.defaultFont = h.defaultFont;
    info.extension = h.extension != 0;
    info.blockAreaStart = h.blockAreaStart;

    VwDocBlock b{};
    for (bool more = r.ask(VW_INFO_BLOCK_FIRST, b); more; more = r.ask(VW_INFO_BLOCK_NEXT, b)) {
        // Tested before the block is added, so the note appears only when there really is a block
        // beyond the limit.
        if (info.blocks.size() >= kMaxBlocks) {
            info.chainEnd = "stopped after " + std::to_string(kMaxBlocks) + " blocks";
            break;
        }
        info.blocks.push_back({b.offset, b.next, b.type, b.flags, b.seq, b.dataLength});
    }
    VwReason end{};
    // Asked only when the limit did not end the walk, so that its note is not overwritten.
    if (info.chainEnd.empty() && r.ask(VW_INFO_CHAIN_END, end)) info.chainEnd = reasonText(end);

    VwDocValues v{};
    if (r.ask(VW_INFO_DOC_VALUES, v)) {
        info.haveDocValues = true;
        info.pageWidth = v.pageWidth;
        info.leftMargin = v.leftMargin;
        info.rightMargin = v.rightMargin;
        info.defaultTab = v.defaultTab;
        info.formatType = v.formatType;
        info.contentType = v.contentType;
    }

    uint16_t fonts = 0;
    if (r.ask(VW_INFO_FONT_COUNT, fonts)) {
        info.haveFontTable = true;
        for (uint16_t i = 0; i < fonts; ++i) {
            VwDocFont f{};
            // The number is part of the question and must be set again each time, since f starts
            // zeroed.
            f.number = i;
            // Stopping at the first refusal leaves no gaps, so an index in info.fonts is the
            // font's number. printDocInfo shows the shortfall against fontCount.
            if (!r.ask(VW_INFO_FONT, f)) break;
            // Ensures the name ends within its array before it is read as a C string.
            f.name[sizeof f.name - 1] = '\0';
            info.fonts.push_back({f.family, f.name});
        }
    }

    // Without the document values formatType is still 0 and could not tell which blocks are
    // formats.
    if (info.haveDocValues) {
        for (const BlockInfo &blk : info.blocks)
            if (blk.type == info.formatType && blk.seq > 1) info.stylesDefined.push_back(blk.seq);
        // Sorting comes first because unique drops only neighbouring duplicates: 3, 2, 3 becomes
        // 2, 3, 3 and then 2, 3. The binary search in printDocInfo relies on this order too.
        std::sort(info.stylesDefined.begin(), info.stylesDefined.end());
        info.stylesDefined.erase(std::unique(info.stylesDefined.begin(), info.stylesDefined.end()),
                                 info.stylesDefined.end());
        VwDocContent c{};
        if (r.ask(VW_INFO_CONTENT, c)) {
            info.haveContentIndex = true;
            info.textBlockCount = c.textBlockCount;
            info.tokenBlockCount = c.tokenBlockCount;
            uint16_t style = 0;
            // Each token adds one entry to paragraphStyles and one to its count, so the counts add
            // up to the size of that list.
            for (bool more = r.ask(VW_INFO_STYLE_FIRST, style); more && info.paragraphStyles.size() < kMaxStyles;
                 more = r.ask(VW_INFO_STYLE_NEXT, style)) {
                ++info.stylesUsed[style];
                info.paragraphStyles.push_back(style);
            }
        }
    }
    // True even when blocks, fonts or content were not found; the have... flags and chainEnd tell
    // what is lacking.
    return true;
}

namespace {

// The default module, loaded on first use; null with why when it cannot be.
const Module *defaultModule(std::string &why) {
    // Must be declared before module, whose initializer writes to it. That initializer runs once,
    // so a LoadError is remembered as well: later calls get null and the same text without another
    // attempt.
    static std::string error;
    static const std::unique_ptr<Module> module = []() -> std::unique_ptr<Module> {
        try {
            return std::make_unique<Module>(defaultModulePath());
        } catch (const LoadError &e) {
            error = e.what();
            return nullptr;
        }
    }();
    why = error;
    return module.get();
}

}  // namespace

std::string headerFault(const uint8_t *head, size_t n) {
    std::string why;
    const Module *module = defaultModule(why);
    return module ? headerFault(*module, head, n) : why;
}

bool readDocInfo(const std::vector<uint8_t> &bytes, DocInfo &info, std::string &error) {
    // On a failed load error already holds the reason, and on success it is emptied before the
    // reading starts.
    const Module *module = defaultModule(error);
    return module && readDocInfo(*module, bytes, info, error);
}

void printDocInfo(const DocInfo &info, const std::string &name, const CodePage &cp, std::FILE *out) {
    // An inch is 1440 twips, so a width of 12240 prints as 8.50 in.
    auto inches = [](int32_t twips) { return twips / 1440.0; };
    std::fprintf(out, "File:              %s\n", name.c_str());
    std::fprintf(out, "Header version:    %u\n", info.version);
    std::fprintf(out, "Block area starts: offset %u%s\n", info.blockAreaStart,
                 info.extension ? ", after the header's extension area" : "");
    std::fprintf(out, "Blocks:            %zu%s%s\n", info.blocks.size(), info.chainEnd.empty() ? "" : "; ",
                 info.chainEnd.c_str());
    if (info.haveDocValues) {
        std::fprintf(out, "Page:              width %d twips (%.2f in)\n", info.pageWidth, inches(info.pageWidth));
        std::fprintf(out, "Margins:           left %d twips (%.2f in), right %d twips (%.2f in)\n", info.leftMargin,
                     inches(info.leftMargin), info.rightMargin, inches(info.rightMargin));
        if (info.defaultTab) std::fprintf(out, "Default tabs:      every %u twips (%.2f in)\n", info.defaultTab,
                                          inches(info.defaultTab));
        else std::fprintf(out, "Default tabs:      none\n");
    } else {
        std::fprintf(out, "Page:              unknown (no document-information block)\n");
    }
    if (!info.fontHeader) {
        std::fprintf(out, "Fonts:             none (a version-0 document has no font table)\n");
    } else if (!info.haveFontTable) {
        std::fprintf(out, "Fonts:             %u announced, but the font table block is missing\n", info.fontCount);
    } else {
        std::fprintf(out, "Fonts:             %zu", info.fonts.size());
        if (info.fonts.size() < info.fontCount) std::fprintf(out, " of %u announced", info.fontCount);
        std::fprintf(out, "; the document starts in font %u\n", info.defaultFont);
        for (size_t i = 0; i < info.fonts.size(); ++i) {
            std::string n;
            // Names are kept as code page bytes and become UTF-8 only here, one byte at a time.
            for (unsigned char b : info.fonts[i].name) n.append(cp[b].text());
            std::fprintf(out, "  %3zu  %-30s family %u\n", i, n.c_str(), info.fonts[i].family);
        }
    }
    if (info.haveContentIndex) {
        std::fprintf(out, "Text blocks:       %d\n", info.textBlockCount);
        std::fprintf(out, "Token blocks:      %d\n", info.tokenBlockCount);
    } else {
        std::fprintf(out, "Content:           missing (no content index block)\n");
    }
    std::string defined;
    for (uint16_t s : info.stylesDefined) defined += (defined.empty() ? "" : ", ") + std::to_string(s);
    std::fprintf(out, "Styles defined:    %s\n", defined.empty() ? "none" : defined.c_str());
    std::string used;
    // The map yields the styles in ascending order. With 2 and 3 defined and 0, 2 and 5 used, the
    // line reads "0 (the default format), 2, 5 (undefined: default format)".
    for (const auto &[style, count] : info.stylesUsed) {
        used += (used.empty() ? "" : ", ") + std::to_string(style);
        if (style == 0) used += " (the default format)";
        else if (!std::binary_search(info.stylesDefined.begin(), info.stylesDefined.end(), style))
            used += " (undefined: default format)";
    }
    std::fprintf(out, "Styles used:       %s\n", used.empty() ? "none" : used.c_str());
}

}  // namespace jwhost
