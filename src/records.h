// The records the state record embeds: block headers, the cycle guard, block
// search marks, the current token, and the run-length-coded streams.
#ifndef JW_RECORDS_H
#define JW_RECORDS_H

#include <cstddef>
#include <cstdint>

// The 20-byte header in front of every block, as read by get_block_hdr.
struct BlockHeader {
    uint32_t magic;       // BLOCK_MAGIC in a real header
    int32_t next;         // file offset of the next header; 0 or negative ends the sequence
    uint32_t blockType;   // type of the chain the block belongs to
    uint16_t flags;       // BLOCK_HAS_DATA: the block carries data
    uint16_t blockSeq;    // sequence number within the chain, from 1
    uint32_t dataLength;  // decoded length of the block's data
};

// Guard for walks along next links (Brent's cycle detection). A header's links
// depend only on its offset, so meeting the remembered offset again means the
// walk is going round a cycle. Uses no memory beyond these three fields.
struct LinkGuard {
    int32_t start;   // offset of the walk's first header
    int32_t mark;    // offset remembered at the last power-of-two step
    uint32_t power;  // steps until the mark moves on
    uint32_t steps;  // steps taken since the mark was set
};

// Where a successful search for a content block from contentScanStart stopped.
// A search from there for a higher number passes the same headers up to this
// one and then goes on from it, so it may start here instead.
struct ChainMark {
    uint8_t valid;     // 1 when the fields below describe such a search
    uint16_t seq;      // the number it searched for
    int32_t at;        // file offset of the header it stopped at
    BlockHeader hdr;   // that header as read
    LinkGuard guard;   // the cycle guard's state there
};

// Slots of the ladder of content block searches (Proc::contentLadder).
constexpr int CONTENT_LADDER_SLOTS = 128;

// tokCode values that are no code of the file (codes are 0 to 255).
constexpr uint16_t TOKEN_BLOCK_USED_UP = 0xFFFEu;  // the block's token count is used up
constexpr uint16_t TOKEN_DATA_ENDED = 0xFFFFu;     // the block's data ended before its count

// The current formatting token.
struct Token {
    uint16_t tokCode;   // code 0-255, or TOKEN_BLOCK_USED_UP / TOKEN_DATA_ENDED
    uint8_t tokByte;    // characters before the next token (TOKEN_LONG_RUN in a code-0 token)
    uint16_t tokValue;  // the token's value
};

// Restorable decoder state of one stream. 28 bytes: two of these open the
// 80-byte save area, so the layout is fixed.
struct RleSave {
    uint32_t dataStart;     // file offset of the block's first coded byte (0 = no data)
    uint32_t dataLength;    // decoded length of the block's data (0 = no data)
    uint32_t fillFilePos;   // filePos at the start of the current buffer
    int32_t fillDataLeft;   // dataLeft at the start of the current buffer
    int32_t fillRunCount;   // runCount at the start of the current buffer
    uint8_t fillRunByte;    // runByte at the start of the current buffer
    uint8_t unused[3];      // padding, never read
    uint32_t savedPos;      // decoded position recorded by VwStreamTell
};
static_assert(sizeof(RleSave) == 28);
static_assert(offsetof(RleSave, dataStart) == 0);
static_assert(offsetof(RleSave, dataLength) == 4);
static_assert(offsetof(RleSave, fillFilePos) == 8);
static_assert(offsetof(RleSave, fillDataLeft) == 12);
static_assert(offsetof(RleSave, fillRunCount) == 16);
static_assert(offsetof(RleSave, fillRunByte) == 20);
static_assert(offsetof(RleSave, savedPos) == 24);

// A decoder state of a stream at a decoded offset, from which decoding can
// start again instead of at the block's first byte.
struct RleMark {
    int32_t pos;        // decoded offset the state stands at
    uint32_t filePos;   // filePos there
    int32_t dataLeft;   // dataLeft there
    int32_t runCount;   // runCount there
    uint8_t runByte;    // runByte there
};

constexpr int RLE_MARK_COUNT = 4;

// Checkpoints of one stream over its current block: the states at the start of
// some of its past buffers. A seek outside the buffer decodes from the nearest
// one below its target. Only states reached without a failed seek, a failed read
// or an empty read of the file are kept, so that decoding from a mark gives the
// bytes decoding from the block's start gives.
struct RleMarks {
    RleMark mark[RLE_MARK_COUNT];  // the checkpoints, in no order
    int16_t count;                 // valid entries of mark
    uint8_t sound;                 // 1 while the decoding since the last restart met no failed seek or read
    uint32_t misses;               // the reader's readMisses at that restart
};

// A stream decoding one block's data into a buffer of its own.
// Invariants between operations:
//   bufPos + bufCount + dataLeft == save->dataLength
//   the fill fields of *save are the decoder state at decoded offset bufPos
//   while bytes remain, bufPtr == buf + (bufCount - bufLeft)
struct RleStream {
    RleSave *save;      // this stream's RleSave
    int16_t bufLeft;    // decoded bytes not yet handed out; decremented before the test
    int16_t bufCount;   // decoded bytes placed by the last refill
    int32_t bufPos;     // decoded offset of buf[0] within the block
    uint8_t *buf;       // the stream's buffer inside Proc
    uint8_t *bufPtr;    // next decoded byte to hand out
    int16_t bufSize;    // capacity of buf: 80, 128 or 512
    uint32_t filePos;   // file offset of the next coded byte
    int32_t dataLeft;   // decoded bytes of the block not yet produced or skipped
    int32_t runCount;   // copies of the current run still to produce
    uint8_t runByte;    // the byte of the current run
    RleMarks *marks;    // checkpoints for seeks outside the buffer; null = none
    uint8_t cut;        // salvage: the file ended inside the block's coded data
    uint32_t codedEnd;  // salvage: the block's coded data ends at this file offset
    uint8_t orphan;     // salvage: the block's header was lost, and with it its length
};

// A block header found by the salvage scan, wherever it lies in the file.
struct SalvageBlock {
    int32_t at;           // file offset of the header
    int32_t next;         // its next link
    uint32_t blockType;   // its chain type
    uint32_t dataLength;  // decoded length of its data
    uint16_t blockSeq;    // its number in the chain
    uint16_t flags;       // BLOCK_HAS_DATA: it carries data
    uint8_t kind;         // SalvageKind (document.h), worked out when no content index is found
    uint8_t orphan;       // its header is lost: worked out from the link to it and the index
    uint32_t codedEnd;    // its coded data ends here, where the next header found begins
};

// Headers the salvage scan keeps; a file with more keeps the first ones.
constexpr int SALVAGE_MAX_BLOCKS = 2048;

#endif
