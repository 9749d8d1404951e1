// Shared pieces of the benchmarks: an in-memory host file that counts its
// calls, the filter's routine table, a host whose output routines do nothing,
// the benchmark documents, and the reference pipeline that the filter's
// reading is measured against.
#ifndef JW_BENCH_BENCHLIB_H
#define JW_BENCH_BENCHLIB_H

#include <cstdint>
#include <string>
#include <vector>

#include "jwfilter.h"

namespace jwbench {

// ------------------------------------------------------------- host file

// A BlockFile over bytes in memory. Counts the calls and allocates nothing.
struct MemBlockFile {
    BlockFileObject rtns;        // first: the BlockFile is its address
    const uint8_t *data;         // the file's bytes, not owned
    uint32_t size;               // bytes of data
    uint32_t pos;                // current position
    uint64_t reads;              // read calls
    uint64_t seeks;              // seek calls
    uint64_t tells;              // tell calls
    uint64_t bytesRead;          // bytes delivered by read
};

// Sets file up over bytes (which must outlive it), counters at zero.
void mem_file_init(MemBlockFile *file, const std::vector<uint8_t> &bytes);
inline BlockFile mem_file_handle(MemBlockFile *file) { return &file->rtns; }
void mem_file_reset_counts(MemBlockFile *file);

// ---------------------------------------------------------- the module

// The filter's routine table, each slot cast to its type.
using Module = VwRoutines;

// The table handed out by getRtns (the linked VwGetRtns or one found with dlsym).
Module module_from(VwGetRtnsRtn getRtns);
// The module loaded from a shared library file; exits with a message when it cannot.
Module module_load(const char *path);

// ------------------------------------------------------ do-nothing host

// What the routines of nop.cpp do at a break.
enum class BreakAnswer { ToEnd, EveryBreak };

// Registers an output routine in every slot the filter calls; each does nothing
// except SOBreak, which answers 1 at the end of the document (ToEnd) or at every
// break (EveryBreak). Lives in its own translation unit so that no call is inlined.
void register_nop(const Module &m, BreakAnswer answer, Proc *proc);

// Counts characters and breaks (for the harness's own checks and for finding
// positions); SOBreak answers 1 once chars reaches stopAt, and at the end.
struct Counter {
    uint64_t chars;      // SOChar calls
    uint64_t checksum;   // a sum over the characters and their order
    uint64_t breaks;     // SOBreak calls
    uint64_t stopAt;     // answer 1 at the first break with chars >= stopAt
    bool ended;          // a type-2 break was seen
};
void register_counter(const Module &m, Counter *counter, Proc *proc);

// One open document: a Proc with a CharFile over a MemBlockFile.
struct Doc {
    Module m;
    MemBlockFile file;
    Proc *proc;
    CharFile *cf;
};

// Allocates the Proc and CharFile over bytes; the routines are registered by the caller.
void doc_init(Doc *doc, const Module &m, const std::vector<uint8_t> &bytes);
void doc_free(Doc *doc);
// Open + section; false when the document cannot be read.
bool doc_start(Doc *doc);
// VwStreamRead until the host's break answer ends a call after the end of the document.
void doc_read_to_end(Doc *doc);

// -------------------------------------------------------------- documents

struct DocShape {
    uint64_t chars = 1 << 20;      // about this many characters of text
    uint32_t textBlockSize = 4096; // decoded characters per text block
    uint32_t textBlocks = 0;       // when set: the text cut into this many blocks instead,
                                   // with the token table first in the content index (the
                                   // writer puts the text table first, which bounds the text
                                   // blocks to what a 16-bit token table position allows)
    uint32_t tokensPerBlock = 1024;
    uint32_t seed = 1;
};

// A document as the writer lays it out, and where its text lies.
struct BenchDoc {
    std::vector<uint8_t> bytes;        // the file
    uint64_t textChars = 0;            // characters in the text blocks (decoded bytes)
    uint64_t printable = 0;            // of them, the ones the host receives as SOChar
    uint32_t textBlocks = 0;
    uint32_t tokenBlocks = 0;
    uint64_t tokenCount = 0;           // tokens of all token blocks
    std::vector<uint32_t> textDataStart;   // per text block in reading order: coded data offset
    std::vector<uint32_t> textDataLength;  // per text block: decoded length
};

// A document of paragraphs of words with some formatting and some runs.
BenchDoc make_document(const DocShape &shape);
// The whole-document benchmark's document: 12 MB of text in 3072 text blocks of the
// writer's 4096 characters, as many as its layout holds (64 KB in the short mode).
DocShape large_document_shape();

// Text-like bytes with runs, for the stream decoding benchmark.
std::vector<uint8_t> make_text(uint64_t n, uint32_t seed);
// The writer's run-length code of bytes.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t> &bytes);

// -------------------------------------------------------- the reference

// A per-character routine of the SOChar type (defined in nop.cpp).
using CharRtn = void (*)(uint16_t ch, uint32_t user1, uint32_t user2);
extern const CharRtn ref_char_nop;   // does nothing
extern const CharRtn ref_char_sum;   // folds characters 32 to 255 into the checksum at user1 | user2 << 32, as Counter does

// The least reading this interface allows: every text block's coded data read
// through the host's routines 512 bytes at a time, decoded by a tight
// run-length decoder with its state in locals, and one indirect call per
// decoded character. Returns the characters decoded.
uint64_t reference_read(BlockFile file, const BenchDoc &doc, CharRtn rtn, uint32_t user1, uint32_t user2);

// A tight decoder of coded bytes in memory into out (length bytes); the bytes produced.
uint64_t reference_decode(const uint8_t *coded, size_t codedSize, uint8_t *out, uint64_t length);

// Whether the short mode (correctness of the harness, not timing) is on: JW_BENCH_SHORT set.
bool short_mode();

}  // namespace jwbench

#endif
