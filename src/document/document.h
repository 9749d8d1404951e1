// Document structure: the block chain, opening a document, text and token
// blocks, paragraph formats and the section start.
#ifndef JW_DOCUMENT_DOCUMENT_H
#define JW_DOCUMENT_DOCUMENT_H

#include <cstdint>

#include "proc.h"

// Starts a guard on a walk whose first header lies at offset start.
inline void link_guard_start(LinkGuard *guard, int32_t start) {
    guard->start = start;
    guard->mark = start;
    guard->power = 1;
    guard->steps = 0;
}

// Records a step of the walk to offset next; true when the walk has come round a cycle.
inline bool link_guard_cycled(LinkGuard *guard, int32_t next) {
    if (next == guard->mark) return true;
    if (++guard->steps == guard->power) {
        guard->mark = next;
        guard->steps = 0;
        // A walk over distinct headers cannot take 2^31 steps, so this never overflows.
        if (guard->power < 0x80000000u) guard->power <<= 1;
    }
    return false;
}

// The header where a walk that link_guard_cycled stopped comes back on itself: the
// first header of the walk that a link leads to a second time. Reads the headers
// again; the guard's mark when they cannot be read (distinct, when given, is then left
// alone; else it receives the number of distinct headers the walk passes).
int32_t link_cycle_entry(const LinkGuard *guard, Proc *proc, uint32_t *distinct = nullptr);

// A walk along the format chain from formatBase over the style blocks below 128,
// in link order: the open builds its style table with it and get_para finds far
// styles with it.
struct StyleWalk {
    int32_t at;       // file offset of the current header (in blockHdr)
    int32_t prev;     // the header before it; where a search for an unrecorded style starts
    LinkGuard guard;  // the cycle guard over the links followed
};
// How a step of a StyleWalk ended.
enum StyleStep {
    STYLE_BLOCK,      // blockHdr is a style block below 128 at walk->at
    STYLE_END,        // the chain's styles ended: a last link, another type or a number from 128
    STYLE_NO_HEADER,  // the header at walk->at lacks the magic
    STYLE_LOOP,       // the links came round a cycle at walk->at
};
// Reads the chain's first header, at formatBase.
StyleStep style_walk_start(StyleWalk *walk, Proc *proc);
// Follows the current style block's link to the next header.
StyleStep style_walk_next(StyleWalk *walk, Proc *proc);
// Reads a block header at the reader's position into blockHdr; 1 if it has the magic, else -1.
int32_t get_block_hdr(Proc *proc);
// Finds block (type, seq) from the header at the reader's position and opens stream on it;
// the found header's offset, or -1 with stream untouched.
int32_t goto_block_hdr(uint32_t blockType, uint16_t seq, RleStream *stream, Proc *proc);
// Records why the latest block search failed as the running entry's reason: code
// loops when its links cycled, a link past the end of the file as that, and else the
// reader's miss in the entry when there was one, or a missing header, or code missing
// when the chain lacks the block; -1.
int32_t fail_walk(uint16_t missing, uint16_t loops, Proc *proc);
// The two streams whose block searches start at contentScanStart.
enum ContentStream { CONTENT_TEXT = 0, CONTENT_TOKEN = 1 };
// Finds content block seq as a search from contentScanStart finds it, opens stream on it
// and returns its header's offset (or -1, stream untouched); goes on from where the last
// search of either stream, or the nearest search of the ladder, stopped when that one
// was for a lower number.
int32_t goto_content_block(uint16_t seq, ContentStream which, RleStream *stream, Proc *proc);
// Forgets where the earlier content block searches stopped (contentScanStart moved).
void content_marks_clear(Proc *proc);
// Turns the reading checkpoints (content block searches, infoStream seeks, the formats
// get_para kept) on, as VwStreamOpen leaves them, or off: every search from
// contentScanStart, every index seek from the block's start or the buffer's end, every
// format read from its block; the tests compare the two.
void set_read_shortcuts(bool on, Proc *proc);
// Checks the file, reads the document values and builds the style table; 0, or -1 with
// the reason (and -1 alone for a null file or record).
int32_t VwStreamOpen(CharFile *file, uint16_t fileId, void *unused, FileInfo *info, Proc *proc);
// Emits the section start and font table and readies the first blocks and format; 0, or
// -1 with the reason (and -1 alone when called out of order).
int32_t VwStreamSection(CharFile *file, Proc *proc);
// Finds the document-information block from the header at the reader's position (the
// open stands on blockAreaStart) and reads the document values from it; 0, or -1 when the
// search fails (see fail_walk).
int32_t load_doc_info(Proc *proc);
// Finds the font table block from blockAreaStart and opens infoStream on it; header offset or -1.
int32_t find_font_table(Proc *proc);
// Reads the font table entry at infoStream's position: its name (NUL-terminated) into
// name, and its family code as the result.
uint16_t read_font_entry(char name[FONT_NAME_MAX + 1], Proc *proc);
// Finds the content index from blockAreaStart, sets contentScanStart and reads the index
// tables' positions and counts; header offset or -1.
int32_t find_content_index(Proc *proc);
// Opens textStream on the block of text index entry textBlockIndex; header offset, or -1
// with the reason.
int32_t next_text_block(Proc *proc);
// Sets tokensLeft and opens tokenStream on the block of token index entry tokenBlockIndex;
// header offset, or -1 with the reason.
int32_t next_token_block(Proc *proc);
// Reads the next token into token, or marks the token block used up; always 0.
int32_t get_token(Proc *proc);
// Loads the format of style paraStyle, or the defaults (and style 0) when it is not found.
void get_para(Proc *proc);
// Loads the default paragraph format and loadedStyle 0.
void load_default_format(Proc *proc);
// Forgets the formats get_para kept (a new document is opened).
void format_cache_clear(Proc *proc);
// Writes the structure item id (VW_INFO_DOC_HEADER to VW_INFO_STYLE_NEXT) into buf; 1, or 0
// when the record cannot answer it now.
int32_t document_fact(void *buf, uint16_t id, Proc *proc);
// Forgets the walks of the structure items (the open starts afresh).
void facts_reset(Proc *proc);
// Header offset of the block a style's formatFar bit stands for (the last one of that
// number the open's table walk met), or -1 when the walk no longer reaches it.
int32_t find_far_style(uint16_t style, Proc *proc);
// True when the open's table walk met style's block too far from formatBase to record.
inline bool format_is_far(uint16_t style, const Proc *proc) {
    return style < FORMAT_STYLE_TABLE && (proc->formatFar[style / 8] >> (style % 8) & 1u) != 0;
}

// --- salvage (salvage.cpp): reading what a damaged document still holds ---

// Forgets the suspect text counted so far.
inline void suspect_reset(Proc *proc) {
    proc->suspectBytes = 0;
    proc->suspectPlaces = 0;
    for (int32_t &at : proc->suspectAt) at = -1;
    proc->suspectBlock = -1;
    proc->suspectPos = -2;
    proc->ffBlock = -1;
    proc->ffPos = -2;
    proc->ffRun = 0;
}

// What a content block found without a content index holds (SalvageBlock::kind).
enum SalvageKind : uint8_t { SALVAGE_UNKNOWN = 0, SALVAGE_TEXT, SALVAGE_TOKENS };
// Reads the whole file for block headers into salvageTable, sorted by type, number and
// offset, and notes the file's length; the reader's misses on the way are no reason.
void salvage_scan(Proc *proc);
// The first header found of block (type, seq), or null.
const SalvageBlock *salvage_find(uint32_t blockType, uint16_t seq, const Proc *proc);
// goto_block_hdr with salvage on: the block from the table, wherever the links lead.
int32_t salvage_goto(uint32_t blockType, uint16_t seq, RleStream *stream, Proc *proc);
// After the normal open failed: reads what the header still says and takes the rest from
// the blocks found; 0, or -1 when the file holds no block header at all.
int32_t salvage_open(Proc *proc);
// The content index read is one a document could have.
bool salvage_index_sound(Proc *proc);
// Adds the text blocks whose header is lost: one that a header found links to, that the
// text index names, and whose data reaches up to the next header found with nothing
// else between (that header is the block after it, or it is the chain's last).
void salvage_add_orphans(Proc *proc);
// Counts the text blocks of the content index and those of them the scan found.
void salvage_count_text(Proc *proc);
// Without a usable content index: the text blocks are the content blocks found whose
// data looks like text, in number order. Opens the first; 0, or -1 when there is none.
int32_t salvage_synthesize(Proc *proc);
// Opens textStream on text block index of the synthesized order; header offset or -1.
int32_t salvage_text_block(int16_t index, Proc *proc);
// The reading starts without tokens: plain paragraphs in the default format; 0.
int32_t salvage_start_plain(Proc *proc);
// Sends the mark of a lost stretch of text.
void salvage_mark(Proc *proc);

#endif
