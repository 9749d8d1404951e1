/*
 * jwfilter.h - public interface of the jwfilter document filter.
 *
 * The filter reads "JustWrite 1.0", "JustWrite 2.0" and "Q&A Write 3.0"
 * documents and turns them into calls on the host's output routines.
 * A host loads the module, finds VwGetRtns by name, receives the routine
 * table and calls the stream entries through it. This header is plain C:
 * it compiles as C89, C99 and later, and as C++98 and later.
 */
#ifndef JWFILTER_H
#define JWFILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The entries the module exports by name. On Windows the module's own build
 * defines JW_BUILDING_MODULE (dllexport); a host that links the import library
 * gets dllimport, and one that links the filter's objects into itself defines
 * JW_STATIC. A host that loads the module at run time (dlopen, LoadLibrary)
 * never calls these declarations. MSVC and mingw read the same lines. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(JW_STATIC)
#define JW_EXPORT
#elif defined(JW_BUILDING_MODULE)
#define JW_EXPORT __declspec(dllexport)
#else
#define JW_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define JW_EXPORT __attribute__((visibility("default")))
#else
#define JW_EXPORT
#endif

/* The header's few helpers are static inline functions. C89 has no inline:
 * there GCC's and Clang's __inline__ or MSVC's __inline stands in. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define JW_INLINE static inline
#elif defined(__GNUC__)
#define JW_INLINE static __inline__
#elif defined(_MSC_VER)
#define JW_INLINE static __inline
#else
#define JW_INLINE static
#endif

/* The casts in the header's helpers and macros: C's own in C, the named casts
 * in C++, so that a C++ host built with -Wold-style-cast meets none here. */
#ifdef __cplusplus
#define JW_REINTERPRET_CAST(type, value) reinterpret_cast<type>(value)
#define JW_STATIC_CAST(type, value) static_cast<type>(value)
#else
#define JW_REINTERPRET_CAST(type, value) ((type)(value))
#define JW_STATIC_CAST(type, value) ((type)(value))
#endif

/* ------------------------------------------------------------------ */
/* Generic routine addresses                                           */
/* ------------------------------------------------------------------ */

/* A slot of the filter's routine table; cast to the slot's own type. */
typedef void (*VwRtn)(void);
/* A host output routine as stored; the filter casts it to its own type. */
typedef void (*SoRtn)(void);

/* The per-document state record; opaque to hosts. */
typedef struct Proc Proc;

/* ------------------------------------------------------------------ */
/* Host file handle                                                    */
/* ------------------------------------------------------------------ */

typedef struct BlockFileObject *BlockFile;

typedef int32_t (*BlockCloseRtn)(BlockFile file);
typedef int32_t (*BlockReadRtn)(BlockFile file, void *buf, uint32_t wanted, uint32_t *delivered);
typedef int32_t (*BlockSeekRtn)(BlockFile file, uint32_t origin, int32_t offset);
typedef int32_t (*BlockTellRtn)(BlockFile file, uint32_t *pos);
typedef int32_t (*BlockOpenRtn)(BlockFile *out, uint32_t kind, const void *what, uint32_t last);

/* The first seven pointer-sized slots of every host file object. A host
 * places this record first in its own object and hands out its address. */
struct BlockFileObject {
    BlockCloseRtn close;  /* slot 0: close the file; result ignored */
    BlockReadRtn read;    /* slot 1: read from the current position; 0 = success */
    VwRtn unused2;        /* slot 2: never called */
    BlockSeekRtn seek;    /* slot 3: origin 0 = start, 2 = end; 0 = success */
    BlockTellRtn tell;    /* slot 4: current offset from the start; 0 = success */
    VwRtn unused5;        /* slot 5: never called */
    BlockOpenRtn open;    /* slot 6: open another file; 0 = success */
};

/* open kinds */
#define JW_OPEN_BY_NAME 1     /* what: a NUL-terminated file name, used as given */
#define JW_OPEN_RELATIVE 9    /* what: a BlockFileOpenRequest */

#define JW_OPEN_NAME_MAX 256  /* bytes of fileName, NUL included */

/* What open kind 9 receives: a base name to find beside an open file. */
typedef struct BlockFileOpenRequest {
    BlockFile relativeTo;              /* the file whose open routine is called */
    char fileName[JW_OPEN_NAME_MAX];   /* NUL-terminated base name */
} BlockFileOpenRequest;

/* The filter's wrapper around a BlockFile, with a 2048-byte buffer. Hosts
 * may read characters straight out of it (see VwCharTell, vxfilbuf). */
#define JW_CHARBUF_SIZE 2048
typedef struct CharFile {
    int16_t charLeft;                  /* bytes of charBuf not yet read; decremented before the test */
    uint32_t charCount;                /* bytes the last fill placed in charBuf, 0 to 2048 */
    uint32_t charPos;                  /* file offset of charBuf[0] */
    uint8_t charBuf[JW_CHARBUF_SIZE];  /* file bytes */
    uint8_t *charPtr;                  /* next unread byte of charBuf */
    BlockFile blockFile;               /* the host's file that this wraps */
} CharFile;

/* ------------------------------------------------------------------ */
/* File identification                                                 */
/* ------------------------------------------------------------------ */

#define JW_FILEID_JUSTWRITE1 0x042A  /* "JustWrite 1.0" */
#define JW_FILEID_JUSTWRITE2 0x042D  /* "JustWrite 2.0" */
#define JW_FILEID_QAWRITE3 0x0437    /* "Q&A Write 3.0" */

/* One entry of VwJwOverlayId: 44 bytes. */
typedef struct FileIdEntry {
    uint16_t fileId;  /* file id, machine byte order */
    uint8_t marker;   /* 0x78 in every entry */
    char name[41];    /* NUL-padded name of the file type */
} FileIdEntry;

/* What VwStreamOpen fills when the host passes one; bytes 0-1 are never written. */
typedef struct FileInfo {
    uint16_t reserved;   /* not written by the filter */
    uint16_t infoCode;   /* 3 */
    char typeName[40];   /* "JustWrite 1.0" and its NUL (14 bytes written) */
} FileInfo;

/* ------------------------------------------------------------------ */
/* Host output routines                                                */
/* ------------------------------------------------------------------ */

/* Output routine ids for VwSetSoRtn (1 to 65); the filter calls these. */
#define SO_CHAR 1
#define SO_SPECIALCHAR 3
#define SO_CHARATTR 4
#define SO_CHARHEIGHT 5
#define SO_PARAALIGN 6
#define SO_PARAINDENTS 7
#define SO_TABSBEGIN 8
#define SO_TABSEND 9
#define SO_TAB 10
#define SO_MARGINS 11
#define SO_BREAK 13
#define SO_SECTIONBEGIN 26
#define SO_FONTTABLEBEGIN 41
#define SO_FONTENTRY 42
#define SO_FONTTABLEEND 43
#define SO_CHARFONT 44
#define SO_PARASPACING 46
#define SO_ID_MIN 1
#define SO_ID_MAX 65

/* Alignment of paragraphs and tab stops (SOParaAlign, SoTabStop.alignment). */
#define SO_ALIGN_LEFT 1
#define SO_ALIGN_RIGHT 2
#define SO_ALIGN_CENTER 3
#define SO_ALIGN_JUSTIFY 4   /* for a tab stop: decimal */
#define SO_ALIGN_DECIMAL 4

/* Character attributes (SOCharAttr). */
#define SO_ATTR_BOLD 2
#define SO_ATTR_ITALIC 3
#define SO_ATTR_UNDERLINE 4
#define SO_ATTR_SUBSCRIPT 10
#define SO_ATTR_SUPERSCRIPT 11
#define SO_ATTR_STRIKEOUT 12
#define SO_ON 1
#define SO_OFF 0

/* Special characters (SOSpecialChar). */
#define SO_SPECIAL_TAB 1
#define SO_SPECIAL_LINEBREAK 3
#define SO_SPECIAL_PAGEBREAK 4
#define SO_SPECIAL_NBSPACE 6
#define SO_SPECIAL_NBHYPHEN 7
#define SO_SPECIAL_DATE 8
#define SO_SPECIAL_TIME 9
#define SO_SPECIAL_PAGENUMBER 10

/* Break types (SOBreak) and the answers that matter. */
#define SO_BREAK_PARAGRAPH 1
#define SO_BREAK_END 2
#define SO_STOP 1        /* answer: end the current VwStreamRead call */
#define SO_CONTINUE 0    /* answer: read on */

/* Spacing kind of SOParaSpacing. */
#define SO_SPACING_EXACT 2

/* Font entry family flag (SOFontEntry). */
#define SO_FONT_FAMILY_FLAG 0x1000

/* Measures (margins, indents, tab positions, spacing) are in twips,
 * 1/1440 inch; SOCharHeight is in half-points. */

/* The record handed to SOTab; valid only during the call. */
typedef struct SoTabStop {
    uint16_t alignment;    /* 1 left, 2 right, 3 centre, 4 decimal */
    uint16_t decimalChar;  /* always '.' */
    uint16_t leaderChar;   /* '.', '_' or 0 for none */
    int32_t position;      /* twips */
} SoTabStop;

/* Every output routine ends with the two user words given to VwSetUser. */
typedef void (*SOCharRtn)(uint16_t ch, uint32_t user1, uint32_t user2);
typedef void (*SOSpecialCharRtn)(uint16_t code, uint16_t count, uint32_t user1, uint32_t user2);
typedef void (*SOCharAttrRtn)(uint16_t attr, uint16_t on, uint32_t user1, uint32_t user2);
typedef void (*SOCharHeightRtn)(int16_t height, uint32_t user1, uint32_t user2);
typedef void (*SOParaAlignRtn)(uint16_t align, uint32_t user1, uint32_t user2);
typedef void (*SOParaIndentsRtn)(int16_t left, int16_t right, int16_t first, uint32_t user1, uint32_t user2);
typedef void (*SOTabsBeginRtn)(uint32_t user1, uint32_t user2);
typedef void (*SOTabsEndRtn)(uint32_t user1, uint32_t user2);
typedef void (*SOTabRtn)(const SoTabStop *tab, uint32_t user1, uint32_t user2);
typedef void (*SOMarginsRtn)(int16_t left, int16_t right, uint32_t user1, uint32_t user2);
typedef int32_t (*SOBreakRtn)(uint16_t type, uint16_t zero, uint32_t user1, uint32_t user2);
typedef void (*SOSectionBeginRtn)(uint16_t zero, uint32_t user1, uint32_t user2);
typedef void (*SOFontTableBeginRtn)(uint32_t user1, uint32_t user2);
typedef void (*SOFontEntryRtn)(uint16_t number, uint16_t family, const char *name, uint32_t user1, uint32_t user2);
typedef void (*SOFontTableEndRtn)(uint32_t user1, uint32_t user2);
typedef void (*SOCharFontRtn)(uint16_t font, uint32_t user1, uint32_t user2);
typedef void (*SOParaSpacingRtn)(uint16_t kind, int32_t line, int32_t before, int32_t after, uint32_t user1, uint32_t user2);

/* ------------------------------------------------------------------ */
/* The routine table                                                   */
/* ------------------------------------------------------------------ */

/* Slots of the table that VwGetRtns fills. */
#define VW_RTN_STREAMOPEN 0
#define VW_RTN_STREAMSECTION 1
#define VW_RTN_STREAMREAD 2
#define VW_RTN_STREAMTELL 3
#define VW_RTN_STREAMSEEK 4
#define VW_RTN_GETINFO 5
#define VW_RTN_GETDATA 6
#define VW_RTN_SETDATA 7
#define VW_RTN_LOCALUP 8
#define VW_RTN_LOCALDOWN 9
#define VW_RTN_ALLOCPROC 10
#define VW_RTN_FREEPROC 11
#define VW_RTN_SETUSER 12
#define VW_RTN_SETSORTN 13
#define VW_RTN_STREAMCLOSE 14
#define VW_RTN_STREAMREADRECORD 17
#define VW_RTN_DOSPECIAL 18
#define VW_RTN_COUNT 19        /* a table with every slot */
#define VW_RTN_MIN_COUNT 18    /* the smallest table the filter supports */

/* Types of the table's entries. */
typedef int32_t (*VwStreamOpenRtn)(CharFile *file, uint16_t fileId, void *unused, FileInfo *info, Proc *proc);
typedef int32_t (*VwStreamSectionRtn)(CharFile *file, Proc *proc);
typedef int32_t (*VwStreamReadRtn)(CharFile *file, Proc *proc);
typedef int32_t (*VwStreamTellRtn)(CharFile *file, Proc *proc);
typedef int32_t (*VwStreamSeekRtn)(CharFile *file, Proc *proc);
typedef int32_t (*VwGetInfoRtn)(void *buf, uint16_t id, Proc *proc);
typedef void (*VwGetDataRtn)(void *buf, Proc *proc);
typedef void (*VwSetDataRtn)(const void *buf, Proc *proc);
typedef void (*VwLocalUpRtn)(BlockFile file, CharFile **out, Proc *proc);
typedef void (*VwLocalDownRtn)(CharFile *file, BlockFile *out, Proc *proc);
typedef Proc *(*VwAllocProcRtn)(void);
typedef void (*VwFreeProcRtn)(Proc *proc);
typedef void (*VwSetUserRtn)(uint32_t user1, uint32_t user2, Proc *proc);
typedef void (*VwSetSoRtnRtn)(int16_t id, SoRtn routine, Proc *proc);
typedef void (*VwStreamCloseRtn)(CharFile *file, Proc *proc);
typedef void (*VwStreamReadRecordRtn)(CharFile *file, uint32_t unused, Proc *proc);
typedef void (*VwDoSpecialRtn)(CharFile *file, uint32_t a, uint32_t b, uint32_t c, uint32_t d, Proc *proc);
typedef void (*VwGetRtnsRtn)(VwRtn *table, uint16_t n);

/* The routine table with each slot cast to its own type. */
typedef struct VwRoutines {
    VwStreamOpenRtn streamOpen;
    VwStreamSectionRtn streamSection;
    VwStreamReadRtn streamRead;
    VwStreamTellRtn streamTell;
    VwStreamSeekRtn streamSeek;
    VwGetInfoRtn getInfo;
    VwGetDataRtn getData;
    VwSetDataRtn setData;
    VwLocalUpRtn localUp;
    VwLocalDownRtn localDown;
    VwAllocProcRtn allocProc;
    VwFreeProcRtn freeProc;
    VwSetUserRtn setUser;
    VwSetSoRtnRtn setSoRtn;
    VwStreamCloseRtn streamClose;
    VwStreamReadRecordRtn streamReadRecord;
    VwDoSpecialRtn doSpecial;
} VwRoutines;

/* Fills r from a table of VW_RTN_COUNT slots filled by VwGetRtns. */
JW_INLINE void VwRoutinesFromTable(VwRoutines *r, const VwRtn *t) {
    r->streamOpen = JW_REINTERPRET_CAST(VwStreamOpenRtn, t[VW_RTN_STREAMOPEN]);
    r->streamSection = JW_REINTERPRET_CAST(VwStreamSectionRtn, t[VW_RTN_STREAMSECTION]);
    r->streamRead = JW_REINTERPRET_CAST(VwStreamReadRtn, t[VW_RTN_STREAMREAD]);
    r->streamTell = JW_REINTERPRET_CAST(VwStreamTellRtn, t[VW_RTN_STREAMTELL]);
    r->streamSeek = JW_REINTERPRET_CAST(VwStreamSeekRtn, t[VW_RTN_STREAMSEEK]);
    r->getInfo = JW_REINTERPRET_CAST(VwGetInfoRtn, t[VW_RTN_GETINFO]);
    r->getData = JW_REINTERPRET_CAST(VwGetDataRtn, t[VW_RTN_GETDATA]);
    r->setData = JW_REINTERPRET_CAST(VwSetDataRtn, t[VW_RTN_SETDATA]);
    r->localUp = JW_REINTERPRET_CAST(VwLocalUpRtn, t[VW_RTN_LOCALUP]);
    r->localDown = JW_REINTERPRET_CAST(VwLocalDownRtn, t[VW_RTN_LOCALDOWN]);
    r->allocProc = JW_REINTERPRET_CAST(VwAllocProcRtn, t[VW_RTN_ALLOCPROC]);
    r->freeProc = JW_REINTERPRET_CAST(VwFreeProcRtn, t[VW_RTN_FREEPROC]);
    r->setUser = JW_REINTERPRET_CAST(VwSetUserRtn, t[VW_RTN_SETUSER]);
    r->setSoRtn = JW_REINTERPRET_CAST(VwSetSoRtnRtn, t[VW_RTN_SETSORTN]);
    r->streamClose = JW_REINTERPRET_CAST(VwStreamCloseRtn, t[VW_RTN_STREAMCLOSE]);
    r->streamReadRecord = JW_REINTERPRET_CAST(VwStreamReadRecordRtn, t[VW_RTN_STREAMREADRECORD]);
    r->doSpecial = JW_REINTERPRET_CAST(VwDoSpecialRtn, t[VW_RTN_DOSPECIAL]);
}

/* Information items of VwGetInfo. */
#define VW_INFO_SAVE_SIZE 1       /* 16-bit: 80 */
#define VW_INFO_SORTN_OFFSET 2    /* 16-bit: offset of the output routine table in Proc */
#define VW_INFO_3 3               /* 16-bit: 0 */
#define VW_INFO_4 4               /* 16-bit: 400 */
#define VW_INFO_5 5               /* 16-bit: 440 */
#define VW_INFO_FILEID_COUNT 6    /* 16-bit: 3 */
#define VW_INFO_FILEIDS 7         /* three 16-bit file ids */
#define VW_INFO_BUILD_DATE 8      /* 12 bytes, "Mmm dd yyyy" */
#define VW_INFO_BUILD_TIME 9      /* 9 bytes, "hh:mm:ss" */
#define VW_INFO_10 10             /* 16-bit: 0 */
#define VW_INFO_11 11             /* 16-bit: 0 */
#define VW_INFO_MAGIC 12          /* 32-bit: 0x12345678 */
#define VW_INFO_MAX_SIZE 12       /* the largest item, in bytes */

#define VW_SAVE_SIZE 80           /* bytes of a position snapshot */

/* ------------------------------------------------------------------ */
/* Why a document failed                                               */
/* ------------------------------------------------------------------ */

/* Information items from VW_INFO_PROC_MIN to VW_INFO_PROC_MAX describe the
 * document of the Proc passed to VwGetInfo. With a null Proc (or buffer) they
 * write nothing and return 0, as every id outside the items does. */
#define VW_INFO_PROC_MIN 0x100
#define VW_INFO_PROC_MAX 0x1FF
#define VW_INFO_REASON 0x100      /* a VwReason, 8 bytes */

/* The extension range of items of one document, by the part that answers them:
 *   0x100         the reason (below);
 *   0x110 - 0x11F the document's structure (below);
 *   0x180 - 0x18F salvage and suspect text.
 * Every other id of the range is unused: it writes nothing and returns 0. */

/* ------------------------------------------------------------------ */
/* The document's structure                                            */
/* ------------------------------------------------------------------ */

/* What a document holds, as the filter reads it: its header, its block chain, its
 * document values, fonts, content index and the styles its paragraphs name. These
 * items are answered after a VwStreamOpen that read the header (whether it then
 * returned 0 or -1), until a VwStreamSection succeeds; otherwise they return 0.
 * They read the file through the record, and a VwStreamSection after them starts
 * as it does after the open. Each writes the record named beside it. */
#define VW_INFO_DOC_HEADER 0x110   /* a VwDocHeader, 20 bytes */
#define VW_INFO_BLOCK_FIRST 0x111  /* a VwDocBlock: the chain's first block; 0 when none */
#define VW_INFO_BLOCK_NEXT 0x112   /* a VwDocBlock: the next block along the links; 0 at the end */
#define VW_INFO_CHAIN_END 0x113    /* a VwReason: how the walk of the chain ended; 0 before */
#define VW_INFO_DOC_VALUES 0x114   /* a VwDocValues, 16 bytes; 0 without a document-information block */
#define VW_INFO_FONT_COUNT 0x115   /* 16-bit: font table entries readable; 0 without a font table block */
#define VW_INFO_FONT 0x116         /* a VwDocFont, 36 bytes: the entry whose number the host set */
#define VW_INFO_CONTENT 0x117      /* a VwDocContent, 4 bytes; 0 without a content index block */
#define VW_INFO_STYLE_FIRST 0x118  /* 16-bit: the style the first paragraph-style token names; 0 when none */
#define VW_INFO_STYLE_NEXT 0x119   /* 16-bit: the style the next one names, in reading order; 0 at the end */

typedef struct VwDocHeader {
    uint8_t version;          /* header version, 0 to 8 */
    uint8_t fontFields;       /* 1: the header has the font fields (versions 1 to 8) */
    uint8_t extension;        /* 1: an extension area lies between the header and the blocks */
    uint8_t defaultFont;      /* font in force at the start */
    uint16_t fontCount;       /* font table entries the header announces */
    uint16_t reserved;        /* 0 */
    uint32_t docInfoType;     /* chain type of the document-information block */
    uint32_t fontType;        /* chain type of the font table */
    uint32_t blockAreaStart;  /* file offset of the first block header */
} VwDocHeader;

/* One block header of the chain. After VW_INFO_BLOCK_NEXT returns 0,
 * VW_INFO_CHAIN_END gives VW_REASON_NONE for a chain that ends at a last link,
 * else VW_REASON_LINK_PAST_END, VW_REASON_NO_BLOCK_HEADER or
 * VW_REASON_CHAIN_LOOPS (at the header where the chain comes back on itself). */
typedef struct VwDocBlock {
    uint32_t offset;      /* file offset of the header */
    int32_t next;         /* its next link; 0 or less at the chain's last block */
    uint32_t type;        /* chain type */
    uint16_t flags;       /* bit 15: the block has data */
    uint16_t seq;         /* sequence number in its chain */
    uint32_t dataLength;  /* decoded length of its data */
} VwDocBlock;

/* Measures in twips. */
typedef struct VwDocValues {
    int16_t pageWidth;
    int16_t leftMargin;
    int16_t rightMargin;
    uint16_t defaultTab;   /* 0: no default tab stops */
    uint32_t formatType;   /* chain type of the paragraph formats */
    uint32_t contentType;  /* chain type of the content (index, text, tokens) */
} VwDocValues;

/* A font table entry: the host sets number (from 0) before the call; the item
 * returns 0 for a number past the readable entries. */
typedef struct VwDocFont {
    uint16_t number;
    uint8_t family;    /* family code */
    uint8_t reserved;
    char name[32];     /* as SOFontEntry gives it: at most 30 bytes, NUL-terminated */
} VwDocFont;

typedef struct VwDocContent {
    int16_t textBlockCount;   /* entries of the text index table */
    int16_t tokenBlockCount;  /* entries of the token index table */
} VwDocContent;

/* Why the latest failure since VwStreamOpen happened. A failed VwStreamOpen,
 * VwStreamSection or VwStreamSeek returns -1 and records its reason. A reason
 * recorded while an entry returns 0 (VwStreamOpen, VwStreamSection,
 * VwStreamRead, VwStreamSeek) means the document is read in part: reading goes
 * on past what could not be read, and the reason says what that was; so a host
 * asks for the reason after an open that returned 0 too. A VwStreamSection
 * starts the reading anew and forgets what an earlier section, read or restore
 * recorded; a failed one may be called again (after a host read that failed
 * once, the second one reads the section afresh), while read, tell and seek
 * wait for one that succeeds. An entry called out of order, with a null Proc,
 * or with a null CharFile where it reads through it (VwStreamOpen, VwStreamRead,
 * VwStreamSeek; VwStreamSection and VwStreamTell do not use theirs) returns -1
 * and records nothing. With no reason, code is VW_REASON_NONE and offset -1. */
typedef struct VwReason {
    uint16_t code;    /* VW_REASON_*; VW_REASON_NONE when nothing has failed */
    uint16_t stage;   /* VW_STAGE_*: the entry that met it */
    int32_t offset;   /* file offset where it was met, or -1 when no offset belongs to it */
} VwReason;

/* Stages: the entry that recorded a reason. */
#define VW_STAGE_NONE 0
#define VW_STAGE_OPEN 1      /* VwStreamOpen */
#define VW_STAGE_SECTION 2   /* VwStreamSection */
#define VW_STAGE_READ 3      /* VwStreamRead */
#define VW_STAGE_RESTORE 4   /* VwStreamSeek, the restore of a snapshot */

/* Reason codes; VwReasonText gives the text of each. */
#define VW_REASON_NONE 0
#define VW_REASON_READ_FAILED 1          /* the host's read routine failed */
#define VW_REASON_SEEK_FAILED 2          /* the host's seek routine failed */
#define VW_REASON_FILE_ENDS 3            /* the file has no byte where more bytes belong */
#define VW_REASON_NOT_A_DOCUMENT 4       /* a header byte of 9 to 11 (the offset) is not zero */
#define VW_REASON_BAD_VERSION 5          /* header byte 8 (the offset) is not 0 to 8 */
#define VW_REASON_BAD_EXTENSION 6        /* the header's extension area reaches before the file's start */
#define VW_REASON_NO_BLOCK_AREA 7        /* no block header follows the header's extension area */
#define VW_REASON_NO_BLOCK_HEADER 8      /* the bytes where a block header belongs are none */
#define VW_REASON_LINK_PAST_END 9        /* a block's link leads past the end of the file */
#define VW_REASON_CHAIN_LOOPS 10         /* the links followed to a first block come round a cycle */
#define VW_REASON_FORMAT_CHAIN_LOOPS 11  /* the paragraph-format chain's links come round a cycle */
#define VW_REASON_TEXT_CHAIN_LOOPS 12    /* the links followed to a text block come round a cycle */
#define VW_REASON_TOKEN_CHAIN_LOOPS 13   /* the links followed to a token block come round a cycle */
#define VW_REASON_NO_DOCINFO 14          /* the document-information block is missing */
#define VW_REASON_NO_FORMAT_CHAIN 15     /* the paragraph-format chain's first block is missing */
#define VW_REASON_NO_FONT_TABLE 16       /* the font table block is missing: read on without fonts */
#define VW_REASON_NO_CONTENT_INDEX 17    /* the content index block is missing */
#define VW_REASON_NO_TEXT_BLOCKS 18      /* the content index counts no text block */
#define VW_REASON_NO_TOKEN_BLOCKS 19     /* the content index counts no token block */
#define VW_REASON_INDEX_OUTSIDE 20       /* an index table entry lies outside the content index's data */
#define VW_REASON_MISSING_TEXT_BLOCK 21  /* the content index names a text block that is not there */
#define VW_REASON_MISSING_TOKEN_BLOCK 22 /* the content index names a token block that is not there */
#define VW_REASON_BAD_OPENING 23         /* the first tokens are not those every document starts with */
#define VW_REASON_TOKENS_SHORT 24        /* a token block ends before the count of its index entry */
#define VW_REASON_SNAPSHOT_REFUSED 25    /* a snapshot's position lies outside its block */
#define VW_REASON_NO_STYLE 26            /* a paragraph style's format block is missing: read with the default */
#define VW_REASON_COUNT 27               /* codes are below this */

/* The text of a reason code, to be followed by " at offset N" (N in decimal,
 * the byte's offset from the start of the file) when the reason's offset is
 * not -1; an unknown code gives "an unknown failure". */
JW_INLINE const char *VwReasonText(uint16_t code) {
    switch (code) {
    case VW_REASON_NONE: return "nothing has failed";
    case VW_REASON_READ_FAILED: return "the host's read failed";
    case VW_REASON_SEEK_FAILED: return "the host's seek failed";
    case VW_REASON_FILE_ENDS: return "the file is cut short: it has no byte";
    case VW_REASON_NOT_A_DOCUMENT: return "not a JustWrite or Q&A Write document: a header byte that is 0 in every document is not 0";
    case VW_REASON_BAD_VERSION: return "not a JustWrite or Q&A Write document: the header's version byte is not 0 to 8";
    case VW_REASON_BAD_EXTENSION: return "the header's extension area reaches before the start of the file";
    case VW_REASON_NO_BLOCK_AREA: return "no block follows the header";
    case VW_REASON_NO_BLOCK_HEADER: return "no block header";
    case VW_REASON_LINK_PAST_END: return "a block link points past the end of the file";
    case VW_REASON_CHAIN_LOOPS: return "the block chain loops";
    case VW_REASON_FORMAT_CHAIN_LOOPS: return "the paragraph-format chain loops";
    case VW_REASON_TEXT_CHAIN_LOOPS: return "the text chain loops";
    case VW_REASON_TOKEN_CHAIN_LOOPS: return "the token chain loops";
    case VW_REASON_NO_DOCINFO: return "the document-information block is missing";
    case VW_REASON_NO_FORMAT_CHAIN: return "the paragraph-format chain is missing";
    case VW_REASON_NO_FONT_TABLE: return "the font table block is missing";
    case VW_REASON_NO_CONTENT_INDEX: return "the content index block is missing";
    case VW_REASON_NO_TEXT_BLOCKS: return "the content index lists no text blocks";
    case VW_REASON_NO_TOKEN_BLOCKS: return "the content index lists no token blocks";
    case VW_REASON_INDEX_OUTSIDE: return "an index table entry lies outside the content index";
    case VW_REASON_MISSING_TEXT_BLOCK: return "the content index names a text block that is not there";
    case VW_REASON_MISSING_TOKEN_BLOCK: return "the content index names a token block that is not there";
    case VW_REASON_BAD_OPENING: return "the token stream does not open as a document's does";
    case VW_REASON_TOKENS_SHORT: return "a token block holds fewer tokens than the content index counts";
    case VW_REASON_SNAPSHOT_REFUSED: return "the snapshot is refused (its position lies outside its block)";
    case VW_REASON_NO_STYLE: return "a paragraph style's format block is missing (its paragraphs have the default format)";
    default: return "an unknown failure";
    }
}

/* The name of a stage: "open", "section", "read", "restore"; "" for none. */
JW_INLINE const char *VwStageName(uint16_t stage) {
    switch (stage) {
    case VW_STAGE_OPEN: return "open";
    case VW_STAGE_SECTION: return "section";
    case VW_STAGE_READ: return "read";
    case VW_STAGE_RESTORE: return "restore";
    default: return "";
    }
}

/* ------------------------------------------------------------------ */
/* Salvage of damaged documents and suspect text                       */
/* ------------------------------------------------------------------ */

/* A host that calls VwSetSalvage(VW_SALVAGE_ON, proc) before VwStreamOpen asks
 * the filter to read what a damaged document still holds: blocks are found by
 * their headers wherever they lie instead of along the links, text blocks cut
 * short give what they have, lost stretches of text (missing blocks, blocks
 * cut short, runs of zero bytes) are sent as SOSpecialChar(SO_SPECIAL_MISSING),
 * and the formatting tokens are used as long as they are whole and in step with
 * the text; after that the text comes as plain paragraphs. The filter never
 * sends a character that is not in the document's text. A document without
 * damage reads exactly as it does without salvage. A host that never calls
 * VwSetSalvage sees none of this, and never receives SO_SPECIAL_MISSING. */
#define VW_SALVAGE_OFF 0
#define VW_SALVAGE_ON 1

/* SOSpecialChar code, sent only with salvage on: text is missing here. */
#define SO_SPECIAL_MISSING 0x100

/* What salvage met, as VwGetInfo(VW_INFO_SALVAGE) reports it after the reading. */
#define VW_INFO_SALVAGE 0x180     /* a VwSalvage, 8 bytes */
typedef struct VwSalvage {
    uint16_t salvaged;    /* 1 when damage was met and read around (salvage on), else 0 */
    uint16_t textBlocks;  /* text blocks the document has, as far as can be told */
    uint16_t textFound;   /* of them, the ones found in the file (whole or cut short) */
    uint16_t marks;       /* SO_SPECIAL_MISSING calls sent, at most 65535 */
} VwSalvage;

/* Text that reads but holds bytes no character explains: control bytes in
 * running text (any below 32 but 5 and 13) and runs of four or more bytes
 * 0xFF, as a lost sector leaves them. Counted with or without salvage, over
 * the text read since VwStreamSection; offsets are those of the coded bytes
 * in the file (exact for text stored without runs). */
#define VW_INFO_SUSPECT 0x181     /* a VwSuspect, 12 bytes */
#define VW_INFO_SUSPECT_AT 0x184  /* ids 0x184 to 0x187: 32-bit file offset of stretch 0 to 3 */
#define VW_SUSPECT_AT_COUNT 4
typedef struct VwSuspect {
    uint32_t bytes;       /* suspect bytes read */
    uint32_t places;      /* stretches of them (each a run of consecutive suspect bytes) */
    int32_t firstAt;      /* file offset of the first stretch, -1 when there is none */
} VwSuspect;

/* ------------------------------------------------------------------ */
/* Entries exported by name                                            */
/* ------------------------------------------------------------------ */

/* Fills the host's routine table of n slots: slots 0 to 17, and 18 when n > 18.
 * A table needs at least 18 slots; a smaller one is never written past its end. */
JW_EXPORT void VwGetRtns(VwRtn *table, uint16_t n);

/* The three file types the filter reads. */
JW_EXPORT extern const FileIdEntry VwJwOverlayId[3];

JW_EXPORT void VwGetSectionData(void *buf, Proc *proc);
JW_EXPORT void VwSetSectionData(void *buf, Proc *proc);
/* A zero-filled block from the filter's heap, or NULL. */
JW_EXPORT void *SUAlloc(uint32_t size, uint32_t unused);
/* The stand-by output routine; a slot holding it is never called. */
JW_EXPORT void SODummy(void);
/* Wraps a BlockFile in a new CharFile, or NULL when memory is exhausted. */
JW_EXPORT CharFile *VwBlockToChar(BlockFile file);
/* Frees a CharFile and gives back its BlockFile; NULL gives NULL. */
JW_EXPORT BlockFile VwCharToBlock(CharFile *file);

/* Wrappers over the host's file routines: 0 = success, -1 = failure. */
JW_EXPORT int32_t VwBlockRead(BlockFile file, void *buf, uint16_t size, uint16_t *count);
JW_EXPORT int32_t VwBlockSeek(BlockFile file, int32_t offset, uint16_t origin);
JW_EXPORT int32_t VwBlockTell(BlockFile file);
JW_EXPORT int32_t VwBlockClose(BlockFile file);

/* The character reader over a CharFile and secondary files beside it. */
JW_EXPORT int32_t VwCharSeek(CharFile *file, int32_t offset, int16_t origin);
JW_EXPORT int32_t VwCharTell(CharFile *file);
JW_EXPORT int32_t vxfilbuf(CharFile *file);
/* The pointer value -1 on failure. */
JW_EXPORT BlockFile VwBlockOpen(BlockFile file, const char *name, uint16_t value);
/* The pointer value -1 on failure. */
JW_EXPORT CharFile *VwCharBlockOpen(CharFile *file, const char *name, uint16_t value);
JW_EXPORT int32_t VwCharBlockClose(CharFile *file);

/* Salvage on (VW_SALVAGE_ON) or off for the documents opened on proc from now
 * on; VwStreamOpen keeps the choice. A new record has it off. */
JW_EXPORT void VwSetSalvage(uint16_t mode, Proc *proc);
typedef void (*VwSetSalvageRtn)(uint16_t mode, Proc *proc);

/* The failure value of VwBlockOpen and VwCharBlockOpen. */
#define VW_BLOCKFILE_FAILED JW_REINTERPRET_CAST(BlockFile, JW_STATIC_CAST(intptr_t, -1))
#define VW_CHARFILE_FAILED JW_REINTERPRET_CAST(CharFile *, JW_STATIC_CAST(intptr_t, -1))

/* Reads one character from a CharFile, as the filter's own reader does. */
#define VW_CHAR_GETC(cf) \
    ((--(cf)->charLeft >= 0) ? JW_STATIC_CAST(int32_t, *(cf)->charPtr++) : vxfilbuf(cf))

#ifdef __cplusplus
}
#endif

#endif /* JWFILTER_H */
