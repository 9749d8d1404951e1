// What jwconvert --info reports about a document, as the loaded filter module
// gives it through its information items: the file header, the block chain, the
// document values, the font table, the content index and the paragraph styles
// the tokens name.
#ifndef JW_HOST_DOCINFO_H
#define JW_HOST_DOCINFO_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "encoding.h"
#include "loader.h"

namespace jwhost {

struct BlockInfo {
    uint32_t offset = 0;      // file offset of the header
    int32_t next = 0;         // the header's next link
    uint32_t type = 0;        // chain type
    uint16_t flags = 0;       // bit 15: the block has data
    uint16_t seq = 0;         // sequence number in its chain
    uint32_t dataLength = 0;  // decoded length of its data
};

struct DocFont {
    uint8_t family = 0;       // family code
    std::string name;         // name in the code page, at most 30 bytes
};

struct DocInfo {
    uint8_t version = 0;              // header version, 0 to 8
    uint32_t docInfoType = 0;         // chain type of the document-information block
    bool fontHeader = false;          // the header has the font fields (versions 1 to 8)
    uint32_t fontType = 0;            // chain type of the font table
    uint16_t fontCount = 0;           // font table entries the header announces
    uint8_t defaultFont = 0;          // font in force at the start
    bool extension = false;           // the header has an extension area
    uint32_t blockAreaStart = 0;      // offset of the first block header
    std::vector<BlockInfo> blocks;    // the chain in link order
    std::string chainEnd;             // how the walk ended when not at a last link ("" = normally)

    bool haveDocValues = false;       // the document-information block was found
    int16_t pageWidth = 0, leftMargin = 0, rightMargin = 0;  // twips
    uint16_t defaultTab = 0;          // twips; 0 = none
    uint32_t formatType = 0, contentType = 0;  // chain types

    bool haveFontTable = false;       // the font table block was found
    std::vector<DocFont> fonts;       // its entries

    bool haveContentIndex = false;    // the content index block was found
    int16_t textBlockCount = 0, tokenBlockCount = 0;  // entries of the index tables
    std::vector<uint16_t> stylesDefined;   // sequence numbers of format blocks after the first
    std::map<uint16_t, uint32_t> stylesUsed;  // style number -> paragraph-style tokens naming it
    std::vector<uint16_t> paragraphStyles;    // the style each paragraph-style token names, in reading order
};

// Why the first n bytes of a file (22 are enough) cannot begin a document, as module
// judges them; empty when they can.
std::string headerFault(const Module &module, const uint8_t *head, size_t n);

// Whether the file at path opens as a document through module: its header, block chain
// and document information found, as a reading needs them (the rest is not read).
bool opensAsDocument(const Module &module, const std::string &path);

// Reads bytes as a document through module; false with a reason in error when even
// the header cannot be read. Damage past the header is noted in the result.
bool readDocInfo(const Module &module, const std::vector<uint8_t> &bytes, DocInfo &info, std::string &error);

// The same through the module a host uses when none is named (defaultModulePath),
// loaded once; without one, the header counts as faulty and no document is read.
std::string headerFault(const uint8_t *head, size_t n);
bool readDocInfo(const std::vector<uint8_t> &bytes, DocInfo &info, std::string &error);

// Writes the report for a user, font names through cp.
void printDocInfo(const DocInfo &info, const std::string &name, const CodePage &cp, std::FILE *out);

}  // namespace jwhost

#endif
