// The per-document state record. Every piece of mutable filter state lives
// here; the first 80 bytes are the position snapshot the host keeps.
#ifndef JW_PROC_H
#define JW_PROC_H

#include <cstddef>
#include <cstdint>

#include "jwfilter.h"
#include "jwformat.h"
#include "records.h"

constexpr int SO_SLOT_COUNT = 65;
constexpr int FORMAT_BUF_SIZE = 80;
constexpr int INFO_BUF_SIZE = 128;
constexpr int TEXT_BUF_SIZE = 512;
constexpr int TOKEN_BUF_SIZE = 512;
constexpr int READER_BUF_SIZE = 512;
constexpr uint16_t FORMAT_NOT_RECORDED = 0xFFFFu;  // formatOffsets: the style has no entry
constexpr uint16_t FILEINFO_CODE = 3;             // FileInfo.infoCode as VwStreamOpen writes it
constexpr int FORMAT_CACHE_SLOTS = 32;            // Proc::formatCache: style s lives in slot s % 32

// A style's paragraph format as get_para loaded it from the file, kept so that the
// style loads again without a block search; the fields are those of Proc's loaded format.
struct CachedFormat {
    uint16_t style;       // the style; 0 = the slot is empty (style 0 is the defaults, never kept)
    uint8_t paraAlign;
    uint8_t tabCount;
    int16_t leftIndent;
    int16_t firstIndent;
    int16_t rightIndent;
    int16_t lineSpacing;
    int16_t spaceBefore;
    int16_t spaceAfter;
    uint16_t tabs[FORMAT_MAX_TABS];  // the first tabCount are the format's
};

struct Proc {
    // --- save area: bytes 0-79, copied out and back by the host unchanged ---
    RleSave textSave;          // decoder state of textStream
    RleSave tokenSave;         // decoder state of tokenStream
    int16_t textBlockIndex;    // 0-based entry of the text index table in use
    int16_t tokenBlockIndex;   // 0-based entry of the token index table in use
    int32_t runLeft;           // characters before the next token; negative once tokens ended
    int16_t tokensLeft;        // tokens not yet read from the current token block
    uint16_t paraStyle;        // style named by the last paragraph-style token
    uint8_t attrFlags;         // character attributes in force, one bit each
    uint8_t salvageSaved;      // salvage: the lost-text state at VwStreamTell (SalvageSaved); else not used
    uint16_t fontId;           // current font id
    int16_t fontSize;          // current character height, half-points
    uint8_t unused74[2];       // not used
    uint32_t token40Value;     // value of the last token of code 40

    // --- byte reader over the host's file ---
    // while bytes remain: bufPtr == buf + (bufCount - bufLeft); next offset = bufPos + bufCount - bufLeft
    int16_t bufLeft;               // bytes of buf not yet read; -1 once a refill found nothing
    int16_t bufCount;              // bytes the last refill placed in buf, 0 to 512
    int32_t bufPos;                // file offset of buf[0]
    uint8_t buf[READER_BUF_SIZE];  // file bytes
    uint8_t *bufPtr;               // next unread byte of buf
    CharFile *hFile;               // the document's file; the reader uses its blockFile

    // --- the four block streams, their private saves and their buffers ---
    RleStream formatStream;             // paragraph-format blocks
    RleStream infoStream;               // document information, font table, content index
    RleStream textStream;               // text blocks
    RleStream tokenStream;              // token blocks
    RleSave formatSave;                 // decoder state of formatStream
    RleSave infoSave;                   // decoder state of infoStream
    uint8_t formatBuf[FORMAT_BUF_SIZE];
    uint8_t infoBuf[INFO_BUF_SIZE];
    uint8_t textBuf[TEXT_BUF_SIZE];
    uint8_t tokenBuf[TOKEN_BUF_SIZE];

    BlockHeader blockHdr;   // the header most recently read by get_block_hdr
    Token token;            // the token most recently read by get_token

    // --- document values ---
    uint32_t blockAreaStart;      // file offset of the first block header
    uint32_t docInfoType;         // block type of the document-information block
    uint32_t formatType;          // block type of the paragraph-format chain
    uint32_t contentType;         // block type of the content chain
    uint32_t contentScanStart;    // header offset of the content index block
    uint32_t formatBase;          // offset that formatOffsets entries are added to
    uint16_t formatOffsets[FORMAT_STYLE_TABLE];  // header distance from formatBase; 0xFFFF = not recorded
    uint8_t formatFar[FORMAT_STYLE_TABLE / 8];   // bit per style whose header lies too far to record
    uint32_t formatScanStart;     // where a style missing from formatOffsets is searched
    int16_t textIndexPos;         // decoded offset of the text index table
    int16_t tokenIndexPos;        // decoded offset of the token index table
    int16_t textBlockCount;       // entries of the text index table
    int16_t tokenBlockCount;      // entries of the token index table
    int16_t pageWidth;            // page width
    int16_t leftMargin;           // left margin
    int16_t rightEdge;            // pageWidth less the right margin
    uint16_t defaultTab;          // default tab interval; 0 = none
    uint16_t loadedStyle;         // style whose format is loaded; 0 = the defaults
    uint8_t version;              // file header version, 0 to 8

    // --- the loaded paragraph format ---
    uint8_t paraAlign;             // 1 to 4
    int16_t leftIndent;            // left indent
    int16_t firstIndent;           // first-line indent, absolute
    int16_t rightIndent;           // right indent
    int16_t lineSpacing;           // as stored, 0 to 255 (0xFFFF past the data)
    int16_t spaceBefore;           // as stored
    int16_t spaceAfter;            // as stored
    uint8_t tabCount;              // valid entries of tabs, 0 to 32
    uint16_t tabs[FORMAT_MAX_TABS];  // stored tab stop words
    // Formats loaded before, by style: only loads that met no failed seek or read are
    // kept, so that what a slot holds is what reading the file again gives. Emptied by
    // set_read_shortcuts (so by the open); not used while readShortcuts is off.
    CachedFormat formatCache[FORMAT_CACHE_SLOTS];

    // --- font table ---
    uint32_t fontType;   // block type of the font table block
    uint16_t fontCount;  // entries of the font table

    // --- host output ---
    SoRtn soRtns[SO_SLOT_COUNT];  // output routines by slot; SODummy where the host serves none
    uint32_t user1;               // first user word, passed on every output call
    uint32_t user2;               // second user word

    // --- checkpoints that keep reading from start to end linear in the blocks ---
    uint8_t readShortcuts;        // 1: block searches and index seeks use the checkpoints below, get_para formatCache
    uint32_t readMisses;          // refills of the byte reader whose seek failed or that found no data, wrapping
    ChainMark contentMarks[2];    // the last successful text (0) and token (1) block searches
    // Successful content block searches spread over the numbers: slot k holds the lowest
    // number searched for in [k * ladderStride, (k + 1) * ladderStride). A restore keeps
    // them, so the first search after it starts near its block rather than at the index.
    ChainMark contentLadder[CONTENT_LADDER_SLOTS];
    uint16_t ladderStride;        // numbers per slot, a power of two; 0 in a new record counts as 1
    RleMarks infoMarks;           // decoder checkpoints of infoStream

    // --- the order of the stream entries, and why the latest failure happened ---
    uint8_t entryState;   // EntryState (reason.h): which stream entries may run; 0 in a new record
    VwReason reason;      // what VwGetInfo(VW_INFO_REASON) reports; code 0 = nothing since VwStreamOpen
    uint16_t stage;       // VW_STAGE_* of the entry running now
    uint8_t entryReason;  // 1 once the running entry has recorded a reason
    uint8_t missKind;     // MissKind (reason.h) of the reader's first miss in the running entry
    int32_t missAt;       // the file offset of that miss
    uint8_t walkEnd;      // WalkEnd (reason.h): how the latest failed block search ended
    int32_t walkAt;       // the header offset it ended at

    // --- salvage of a damaged document (VwSetSalvage); none of it is in the save area ---
    uint8_t salvageWanted;    // the host asked for salvage (VwSetSalvage); kept by VwStreamOpen
    uint8_t salvageOn;        // the document open was opened with salvage: set by VwStreamOpen alone
    uint8_t salvaged;         // damage was met and read around
    uint8_t salvageSynth;     // no content index: the text blocks are the found ones in number order
    uint8_t salvagePlain;     // the tokens were given up: the attributes and format reset at the next character
    uint8_t salvageHole;      // the text stands in a run of zero bytes (a lost stretch)
    uint8_t salvageSkip;      // after such a run: characters are dropped up to a space or a paragraph end
    uint8_t salvageTextLost;  // the current text block is missing: its end is a lost stretch
    uint8_t salvageMarked;    // a mark was sent and no character since
    uint8_t salvageOrphan;    // the current text block's header was lost: the blocks it stands for
    uint16_t salvageTextBlocks;  // text blocks the document has, as far as can be told
    uint16_t salvageTextFound;   // of them, those the scan found
    uint16_t salvageMarks;       // missing-text marks sent, saturating
    int32_t fileEnd;             // the file's length, as the scan found it
    uint16_t salvageCount;       // entries of salvageTable
    SalvageBlock salvageTable[SALVAGE_MAX_BLOCKS];  // the headers found, by type, number and offset
    uint8_t salvageTextSeqs[65536 / 8];  // a bit per block number the text index names

    // --- suspect text: control bytes and runs of 0xFF in the text read ---
    uint32_t suspectBytes;          // suspect bytes read since VwStreamSection
    uint32_t suspectPlaces;         // stretches of them
    int32_t suspectAt[VW_SUSPECT_AT_COUNT];  // file offsets of the first stretches
    int16_t suspectBlock;           // textBlockIndex of the last suspect byte
    int32_t suspectPos;             // its decoded position in that block
    int16_t ffBlock;                // textBlockIndex of the last 0xFF byte
    int32_t ffPos;                  // its decoded position
    uint16_t ffRun;                 // 0xFF bytes in a row up to it

    // --- the document's structure as VwGetInfo reports it (document/facts.cpp) ---
    uint8_t headerRead;       // 1 once the open found the block area: the structure items may run
    uint8_t docValuesRead;    // 1 once the open read the document-information block
    uint8_t factsChain;       // FactsWalk (document/facts.cpp): where the walk of the chain stands
    int32_t factsNext;        // that header's next link
    uint32_t factsCount;      // blocks it has given
    uint32_t factsLimit;      // when the chain loops: its distinct blocks, else 0
    int32_t factsLoopAt;      // and the header where it comes back on itself
    VwReason factsChainEnd;   // how it ended
    uint8_t factsStyles;      // 1 while the walk of the paragraph-style tokens goes on
    uint32_t factsTokens;     // tokens it has read
};

// The snapshot layout is what hosts store: pin it.
static_assert(offsetof(Proc, textSave) == 0);
static_assert(offsetof(Proc, tokenSave) == 28);
static_assert(offsetof(Proc, textBlockIndex) == 56);
static_assert(offsetof(Proc, tokenBlockIndex) == 58);
static_assert(offsetof(Proc, runLeft) == 60);
static_assert(offsetof(Proc, tokensLeft) == 64);
static_assert(offsetof(Proc, paraStyle) == 66);
static_assert(offsetof(Proc, attrFlags) == 68);
static_assert(offsetof(Proc, fontId) == 70);
static_assert(offsetof(Proc, fontSize) == 72);
static_assert(offsetof(Proc, token40Value) == 76);
static_assert(offsetof(Proc, bufLeft) == VW_SAVE_SIZE);
static_assert(offsetof(Proc, soRtns) <= 0xFFFF, "reported to hosts as a 16-bit offset");

// Host-visible records.
static_assert(sizeof(SoTabStop) == 12);
static_assert(offsetof(SoTabStop, alignment) == 0);
static_assert(offsetof(SoTabStop, decimalChar) == 2);
static_assert(offsetof(SoTabStop, leaderChar) == 4);
static_assert(offsetof(SoTabStop, position) == 8);
static_assert(sizeof(FileIdEntry) == 44);
static_assert(offsetof(FileIdEntry, marker) == 2);
static_assert(offsetof(FileIdEntry, name) == 3);
static_assert(offsetof(FileInfo, infoCode) == 2);
static_assert(offsetof(FileInfo, typeName) == 4);
static_assert(offsetof(CharFile, charLeft) == 0);
static_assert(offsetof(CharFile, charCount) == 4);
static_assert(offsetof(CharFile, charPos) == 8);
static_assert(offsetof(CharFile, charBuf) == 12);
static_assert(offsetof(CharFile, charPtr) == ((12 + JW_CHARBUF_SIZE + sizeof(void *) - 1) / sizeof(void *)) * sizeof(void *));
static_assert(offsetof(CharFile, blockFile) == offsetof(CharFile, charPtr) + sizeof(void *));
static_assert(offsetof(BlockFileObject, close) == 0 * sizeof(void *));
static_assert(offsetof(BlockFileObject, read) == 1 * sizeof(void *));
static_assert(offsetof(BlockFileObject, seek) == 3 * sizeof(void *));
static_assert(offsetof(BlockFileObject, tell) == 4 * sizeof(void *));
static_assert(offsetof(BlockFileObject, open) == 6 * sizeof(void *));
static_assert(offsetof(BlockFileOpenRequest, fileName) == sizeof(void *));
static_assert(sizeof(BlockFileOpenRequest) == sizeof(void *) + JW_OPEN_NAME_MAX);
static_assert(sizeof(VwDocHeader) == 20 && sizeof(VwDocBlock) == 20 && sizeof(VwDocValues) == 16);
static_assert(sizeof(VwDocFont) == 36 && offsetof(VwDocFont, name) == 4 && sizeof(VwDocContent) == 4);

#endif
