// The structure of a document as the filter itself reads it: its own open, block
// header reader, block searches, stream decoder and font and index readers, run on
// a record of the host's, so that --info says what the filter finds. The filter's
// static core is linked into the host library for this; conversions still go
// through the loaded module.
#include "docinfo.h"

#include <algorithm>

#include "convert.h"
#include "document/document.h"
#include "files.h"
#include "interface/interface.h"
#include "io/io.h"
#include "proc.h"

namespace jwhost {

namespace {

constexpr size_t kMaxBlocks = 1u << 20;         // blocks walked at most
constexpr uint64_t kMaxTokens = 1u << 24;       // tokens read for the styles at most

// A record of the filter over bytes in memory, freed with it.
struct Reading {
    std::unique_ptr<HostFile> file;
    Proc *proc = nullptr;
    CharFile *cf = nullptr;
    int32_t open = -1;
    explicit Reading(std::vector<uint8_t> bytes) : file(memoryHostFile(std::move(bytes))) {
        proc = VwAllocProc();
        cf = proc ? VwBlockToChar(file->handle()) : nullptr;
        if (cf) open = VwStreamOpen(cf, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc);
    }
    ~Reading() {
        VwCharToBlock(cf);
        VwFreeProc(proc);
    }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    // The header was read: the open found where the blocks start (0 in a fresh record).
    bool haveHeader() const { return proc && proc->blockAreaStart != 0; }
};

bool isHeaderFault(const VwReason &r) {
    switch (r.code) {
    case VW_REASON_BAD_VERSION:
    case VW_REASON_NOT_A_DOCUMENT: return true;
    case VW_REASON_FILE_ENDS:
    case VW_REASON_READ_FAILED: return r.offset < HDR_MIN_SIZE;
    default: return false;
    }
}

// The chain from blockAreaStart in link order, read with the filter's header reader and
// cycle guard; how it ended when not at a last link.
void walkChain(Proc *proc, uint64_t fileSize, DocInfo &info) {
    int32_t at = static_cast<int32_t>(proc->blockAreaStart);
    LinkGuard guard;
    link_guard_start(&guard, at);
    for (;;) {
        if (info.blocks.size() >= kMaxBlocks) {
            info.chainEnd = "stopped after " + std::to_string(kMaxBlocks) + " blocks";
            return;
        }
        if (at < 0 || static_cast<uint64_t>(at) + BLOCK_HEADER_SIZE > fileSize) {
            info.chainEnd = reasonText({VW_REASON_LINK_PAST_END, VW_STAGE_NONE, at});
            return;
        }
        xbseek(at, ORIGIN_START, proc);
        if (get_block_hdr(proc) != 1) {
            info.chainEnd = reasonText({VW_REASON_NO_BLOCK_HEADER, VW_STAGE_NONE, at});
            return;
        }
        const BlockHeader &h = proc->blockHdr;
        info.blocks.push_back({static_cast<uint32_t>(at), h.next, h.blockType, h.flags, h.blockSeq, h.dataLength});
        if (h.next <= 0) return;
        if (link_guard_cycled(&guard, h.next)) {
            info.chainEnd = reasonText({VW_REASON_CHAIN_LOOPS, VW_STAGE_NONE, h.next});
            return;
        }
        at = h.next;
    }
}

// The decoded length of the data of the block the last search found.
uint32_t foundDataLength(const Proc *proc) {
    return (proc->blockHdr.flags & BLOCK_HAS_DATA) ? proc->blockHdr.dataLength : 0;
}

// The styles the paragraph-style tokens name, block by block through the token index
// as the reading loop goes through it.
void readStyles(Proc *proc, DocInfo &info) {
    uint64_t tokens = 0;
    for (int16_t i = 0; i < proc->tokenBlockCount && tokens < kMaxTokens; ++i) {
        proc->tokenBlockIndex = i;
        if (next_token_block(proc) == -1) continue;
        for (; proc->tokensLeft > 0 && tokens < kMaxTokens; ++tokens) {
            get_token(proc);
            const Token &t = proc->token;
            if (t.tokCode == TOKEN_DATA_ENDED) break;
            if (!(t.tokCode & TOKEN_PARA_STYLE_BIT)) continue;
            ++info.stylesUsed[t.tokValue];
            info.paragraphStyles.push_back(t.tokValue);
        }
    }
}

}  // namespace

std::string headerFault(const uint8_t *head, size_t n) {
    Reading r(std::vector<uint8_t>(head, head + n));
    if (!r.proc || !r.cf) return "out of memory";
    if (r.open == 0 || !isHeaderFault(r.proc->reason)) return {};
    return reasonText(r.proc->reason);
}

bool readDocInfo(const std::vector<uint8_t> &bytes, DocInfo &info, std::string &error) {
    info = DocInfo{};
    Reading r(bytes);
    if (!r.proc || !r.cf) {
        error = "out of memory";
        return false;
    }
    Proc *p = r.proc;
    if (!r.haveHeader()) {
        error = refusalText(p->reason, bytes.size());
        return false;
    }
    info.version = p->version;
    info.docInfoType = p->docInfoType;
    info.fontHeader = p->version > 0;
    if (info.fontHeader) {
        info.fontType = p->fontType;
        info.fontCount = p->fontCount;
        info.defaultFont = static_cast<uint8_t>(p->fontId & 0xFF);
        int32_t fields = p->version == HDR_MAX_VERSION ? HDR_FONT_FIELDS_V8 : HDR_FONT_FIELDS_V1;
        info.extension = p->blockAreaStart != static_cast<uint32_t>(fields + HDR_FONT_FIELDS_SIZE);
    }
    info.blockAreaStart = p->blockAreaStart;
    walkChain(p, bytes.size(), info);

    xbseek(static_cast<int32_t>(p->blockAreaStart), ORIGIN_START, p);
    if (load_doc_info(p) == 0) {
        info.haveDocValues = true;
        info.pageWidth = p->pageWidth;
        info.leftMargin = p->leftMargin;
        info.rightMargin = static_cast<int16_t>(p->pageWidth - p->rightEdge);
        info.defaultTab = p->defaultTab;
        info.formatType = p->formatType;
        info.contentType = p->contentType;
    }

    if (info.fontHeader && find_font_table(p) != -1) {
        info.haveFontTable = true;
        // The entries the block's data holds whole.
        uint32_t whole = foundDataLength(p) / FONT_ENTRY_SIZE;
        for (uint32_t i = 0; i < info.fontCount && i < whole; ++i) {
            char name[FONT_NAME_MAX + 1];
            DocFont font;
            font.family = static_cast<uint8_t>(read_font_entry(name, p));
            font.name = name;
            info.fonts.push_back(font);
        }
    }

    if (info.haveDocValues) {
        for (const BlockInfo &b : info.blocks)
            if (b.type == info.formatType && b.seq > CHAIN_FIRST_SEQ) info.stylesDefined.push_back(b.seq);
        std::sort(info.stylesDefined.begin(), info.stylesDefined.end());
        info.stylesDefined.erase(std::unique(info.stylesDefined.begin(), info.stylesDefined.end()),
                                 info.stylesDefined.end());
        if (find_content_index(p) != -1) {
            info.haveContentIndex = true;
            info.textBlockCount = p->textBlockCount;
            info.tokenBlockCount = p->tokenBlockCount;
            readStyles(p, info);
        }
    }
    return true;
}

void printDocInfo(const DocInfo &info, const std::string &name, const CodePage &cp, std::FILE *out) {
    auto inches = [](int32_t twips) { return twips / 1440.0; };
    std::fprintf(out, "File:              %s\n", name.c_str());
    std::fprintf(out, "Header version:    %u\n", info.version);
    std::fprintf(out, "Block area starts: offset %u (0x%X)%s\n", info.blockAreaStart, info.blockAreaStart,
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
    for (const auto &[style, count] : info.stylesUsed) {
        used += (used.empty() ? "" : ", ") + std::to_string(style);
        if (style == 0) used += " (the default format)";
        else if (!std::binary_search(info.stylesDefined.begin(), info.stylesDefined.end(), style))
            used += " (undefined: default format)";
    }
    std::fprintf(out, "Styles used:       %s\n", used.empty() ? "none" : used.c_str());
}

}  // namespace jwhost
