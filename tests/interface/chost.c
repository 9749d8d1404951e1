/*
 * A host written in C99: loads the module at run time (dlopen, or LoadLibrary
 * on Windows), finds VwGetRtns by name and drives the filter through its
 * routine table only. It shows that jwfilter.h is plain C and that the table
 * is usable from C.
 *
 *   chost MODULE [DOCUMENT TEXT]
 *   chost --trace MODULE DOCUMENT
 *
 * With a document, it reads it to the end and checks that the characters it
 * received, with a '|' for each paragraph break, are TEXT. With --trace it
 * prints every output call instead, one line each in the form of jwconvert's
 * trace format, so that two builds of the module can be compared byte for byte.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "jwfilter.h"

/* The module's handle and the address of a name in it. */
static void *openModule(const char *path) {
#ifdef _WIN32
    return (void *)LoadLibraryA(path);
#else
    /* RTLD_NOW resolves the module's undefined symbols during the load, so a missing one fails
       here and not at some later call. RTLD_LOCAL keeps its names out of the global lookup, so
       they are reached through this handle. */
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

/* Describes the latest failure, so call it straight after the failing call: both systems keep only
   the most recent error, and dlerror clears it as it reports it. */
static const char *moduleError(void) {
#ifdef _WIN32
    /* Static because the caller gets a pointer to it. "error " and at most ten digits with the
       terminator take 17 bytes. */
    static char text[32];
    sprintf(text, "error %lu", (unsigned long)GetLastError());
    return text;
#else
    return dlerror();
#endif
}

/* ISO C has no cast from an object pointer to a function pointer: the
 * address is copied into a VwRtn. */
static VwRtn findEntry(void *lib, const char *name) {
    VwRtn r = NULL;
#ifdef _WIN32
    FARPROC p = GetProcAddress((HMODULE)lib, name);
    memcpy(&r, &p, sizeof r);
#else
    void *p = dlsym(lib, name);
    /* Copies the bytes of the address, which relies on both kinds of pointer having the same size,
       as they do where dlsym hands out functions. A name that is not found comes back as NULL. */
    memcpy(&r, &p, sizeof r);
#endif
    return r;
}

/* Call this last: the routine table and every address from findEntry point into the module and are
   dead once it is unloaded. */
static void closeModule(void *lib) {
#ifdef _WIN32
    FreeLibrary((HMODULE)lib);
#else
    dlclose(lib);
#endif
}

/* Failed checks so far. main turns a nonzero count into exit status 1, in trace mode too. */
static int failures = 0;

/* Counts a failure and carries on, so code that cannot continue needs its own test afterwards. The
   condition is evaluated exactly once and often holds the very call being tested, so this macro
   must not be compiled out the way assert can be. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* ------------------------------------------------------------------ */
/* An in-memory BlockFile                                              */
/* ------------------------------------------------------------------ */

typedef struct MemFile {
    struct BlockFileObject rtns; /* first: the BlockFile is its address */
    unsigned char *data;         /* the file's bytes */
    uint32_t size;               /* bytes in data */
    /* May lie beyond size after a seek; memRead then delivers nothing. */
    uint32_t pos;                /* current position */
} MemFile;

/* Valid only for a BlockFile that is the rtns member of a MemFile, and only while that member
   stays first. */
static MemFile *mem(BlockFile f) { return (MemFile *)f; }

/* Frees nothing: the MemFile and its bytes belong to the function that set them up. */
static int32_t memClose(BlockFile f) {
    (void)f;
    return 0;
}

/* A short count, not an error, marks the end of the data. With size 10 and pos 8, a request for 5
   delivers 2 and moves pos to 10; the next request delivers 0. */
static int32_t memRead(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    MemFile *m = mem(f);
    /* The comparison comes first because the unsigned subtraction would wrap to a huge count when
       pos is past size. */
    uint32_t n = m->pos < m->size ? m->size - m->pos : 0;
    if (n > wanted) n = wanted;
    if (n) memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    *delivered = n;
    return 0;
}

/* Origin 2 counts from the end, 1 from the current position, and any other value from the start.
   With size 100, origin 2 and offset -10 give 90, while offset -101 gives -1 and is refused with
   pos unchanged. */
static int32_t memSeek(BlockFile f, uint32_t origin, int32_t offset) {
    MemFile *m = mem(f);
    /* Worked out in 64 bits, so adding a signed offset to a large unsigned position can neither
       overflow nor wrap before the range test. */
    int64_t base = origin == 2 ? (int64_t)m->size : origin == 1 ? (int64_t)m->pos : 0;
    int64_t to = base + offset;
    if (to < 0 || to > (int64_t)UINT32_MAX) return -1;
    m->pos = (uint32_t)to;
    return 0;
}

static int32_t memTell(BlockFile f, uint32_t *pos) {
    *pos = mem(f)->pos;
    return 0;
}

/* Always refuses and leaves *out alone: a block of memory has no related file to offer. */
static int32_t memOpen(BlockFile *out, uint32_t kind, const void *what, uint32_t last) {
    (void)out;
    (void)kind;
    (void)what;
    (void)last;
    return -1;
}

static void memInit(MemFile *m, unsigned char *data, uint32_t size) {
    /* Puts the position at 0 and leaves no routine slot with stack garbage. */
    memset(m, 0, sizeof *m);
    m->rtns.close = memClose;
    m->rtns.read = memRead;
    m->rtns.seek = memSeek;
    m->rtns.tell = memTell;
    m->rtns.open = memOpen;
    /* Borrowed, not copied: the caller keeps the bytes alive until the filter is done with the
       file, then frees them. */
    m->data = data;
    m->size = size;
}

/* ------------------------------------------------------------------ */
/* Output routines                                                     */
/* ------------------------------------------------------------------ */

typedef struct Output {
    char text[4096];  /* characters received, '|' for each paragraph break */
    size_t length;
    int ended;        /* a type-2 break arrived */
    int badUser;      /* a call came with other user words */
} Output;

/* Global because the output routines receive two user words and no pointer to a context.
   checkDocument clears it before reading. */
static Output output;

/* Two different values, so that swapped words are noticed as well as lost ones. */
#define USER1 0x11223344u
#define USER2 0x55667788u

/* Stores at most 4095 characters and drops the rest, keeping one byte for the terminator. The
   terminator is rewritten each time, so text is a valid string at any moment. */
static void put(char c) {
    if (output.length + 1 < sizeof output.text) output.text[output.length++] = c;
    output.text[output.length] = '\0';
}

static void checkUser(uint32_t user1, uint32_t user2) {
    if (user1 != USER1 || user2 != USER2) output.badUser = 1;
}

static void soChar(uint16_t ch, uint32_t user1, uint32_t user2) {
    checkUser(user1, user2);
    /* Keeps the low byte only, so the comparison with TEXT is made byte by byte. */
    put((char)ch);
}

static int32_t soBreak(uint16_t type, uint16_t zero, uint32_t user1, uint32_t user2) {
    (void)zero;
    checkUser(user1, user2);
    /* The end break sets the flag that stops the read loop and adds no '|': "A", a paragraph
       break, "B" and the end break give "A|B". */
    if (type == SO_BREAK_END) {
        output.ended = 1;
        return SO_STOP;
    }
    put('|');
    return SO_CONTINUE;
}

/* ------------------------------------------------------------------ */
/* Output routines that print each call (--trace)                      */
/* ------------------------------------------------------------------ */

static int traceEnded = 0;

/* None of the trace routines print the user words, since traceDocument sets none. */
static void trSectionBegin(uint16_t zero, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOSectionBegin %u\n", (unsigned)zero);
}
static void trFontTableBegin(uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOFontTableBegin\n");
}
static void trFontEntry(uint16_t number, uint16_t family, const char *name, uint32_t u1, uint32_t u2) {
    const unsigned char *c;
    (void)u1, (void)u2;
    printf("SOFontEntry %u 0x%04X \"", (unsigned)number, (unsigned)family);
    for (c = (const unsigned char *)name; *c; ++c) {
        /* Quotes, backslashes and bytes outside printable ASCII become hex, so an entry stays on
           one line and its closing quote is unambiguous: byte 0xE9 prints as \xE9. Reading through
           unsigned char keeps such bytes from turning negative. */
        if (*c < 32 || *c > 126 || *c == '"' || *c == '\\') printf("\\x%02X", (unsigned)*c);
        else putchar(*c);
    }
    printf("\"\n");
}
static void trFontTableEnd(uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOFontTableEnd\n");
}
static void trMargins(int16_t left, int16_t right, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOMargins %d %d\n", left, right);
}
static void trCharHeight(int16_t h, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOCharHeight %d\n", h);
}
static void trCharFont(uint16_t f, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOCharFont %u\n", (unsigned)f);
}
static void trCharAttr(uint16_t attr, uint16_t on, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOCharAttr %u %u\n", (unsigned)attr, (unsigned)on);
}
static void trParaIndents(int16_t l, int16_t r, int16_t f, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOParaIndents %d %d %d\n", l, r, f);
}
static void trParaAlign(uint16_t a, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOParaAlign %u\n", (unsigned)a);
}
static void trParaSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    /* The casts to long match %ld whether int32_t is an int or a long on the platform. */
    printf("SOParaSpacing %u %ld %ld %ld\n", (unsigned)kind, (long)line, (long)before, (long)after);
}
static void trTabsBegin(uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOTabsBegin\n");
}
static void trTab(const SoTabStop *t, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOTab %u %u %u %ld\n", (unsigned)t->alignment, (unsigned)t->decimalChar, (unsigned)t->leaderChar,
           (long)t->position);
}
static void trTabsEnd(uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOTabsEnd\n");
}
static void trChar(uint16_t ch, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOChar %u\n", (unsigned)ch);
}
static void trSpecialChar(uint16_t code, uint16_t count, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("SOSpecialChar %u %u\n", (unsigned)code, (unsigned)count);
}
static int32_t trBreak(uint16_t type, uint16_t zero, uint32_t u1, uint32_t u2) {
    /* Once the end break has been seen, every later break is answered with SO_STOP as well,
       whatever its type. */
    int32_t answer = traceEnded || type == SO_BREAK_END ? SO_STOP : SO_CONTINUE;
    (void)u1, (void)u2;
    if (type == SO_BREAK_END) traceEnded = 1;
    printf("SOBreak %u %u -> %ld\n", (unsigned)type, (unsigned)zero, (long)answer);
    return answer;
}

/* The casts to SoRtn switch off the compiler's check of parameters, so each number must be paired
   by hand with a routine of the signature the filter calls it with. Register before streamOpen, so
   that no output call is missed. */
static void registerTrace(const VwRoutines *t, Proc *proc) {
    t->setSoRtn(SO_SECTIONBEGIN, (SoRtn)trSectionBegin, proc);
    t->setSoRtn(SO_FONTTABLEBEGIN, (SoRtn)trFontTableBegin, proc);
    t->setSoRtn(SO_FONTENTRY, (SoRtn)trFontEntry, proc);
    t->setSoRtn(SO_FONTTABLEEND, (SoRtn)trFontTableEnd, proc);
    t->setSoRtn(SO_MARGINS, (SoRtn)trMargins, proc);
    t->setSoRtn(SO_CHARHEIGHT, (SoRtn)trCharHeight, proc);
    t->setSoRtn(SO_CHARFONT, (SoRtn)trCharFont, proc);
    t->setSoRtn(SO_CHARATTR, (SoRtn)trCharAttr, proc);
    t->setSoRtn(SO_PARAINDENTS, (SoRtn)trParaIndents, proc);
    t->setSoRtn(SO_PARAALIGN, (SoRtn)trParaAlign, proc);
    t->setSoRtn(SO_PARASPACING, (SoRtn)trParaSpacing, proc);
    t->setSoRtn(SO_TABSBEGIN, (SoRtn)trTabsBegin, proc);
    t->setSoRtn(SO_TAB, (SoRtn)trTab, proc);
    t->setSoRtn(SO_TABSEND, (SoRtn)trTabsEnd, proc);
    t->setSoRtn(SO_CHAR, (SoRtn)trChar, proc);
    t->setSoRtn(SO_SPECIALCHAR, (SoRtn)trSpecialChar, proc);
    t->setSoRtn(SO_BREAK, (SoRtn)trBreak, proc);
}

/* ------------------------------------------------------------------ */
/* The routine table                                                   */
/* ------------------------------------------------------------------ */

static int load(const char *path, void **lib, VwRoutines *t) {
    /* One slot more than the table holds, as a guard that shows a write past its end. */
    VwRtn slots[VW_RTN_COUNT + 1];
    VwGetRtnsRtn getRtns;
    VwRtn sym;
    size_t i;

    *lib = openModule(path);
    if (!*lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, moduleError());
        return -1;
    }
    sym = findEntry(*lib, "VwGetRtns");
    if (!sym) {
        fprintf(stderr, "%s has no VwGetRtns\n", path);
        return -1;
    }
    getRtns = (VwGetRtnsRtn)sym;

    /* abort serves as a marker: it tells a slot that was left alone from one that was set to NULL,
       and an accidental call through it stops the program at once. */
    for (i = 0; i < VW_RTN_COUNT + 1; ++i) slots[i] = (VwRtn)abort;
    /* The short table must be asked for first. After the full one, the slot checked next would
       already be filled and the check could not tell who wrote it. */
    getRtns(slots, VW_RTN_MIN_COUNT);
    CHECK(slots[VW_RTN_DOSPECIAL] == (VwRtn)abort); /* an 18-slot table keeps slot 18 */
    getRtns(slots, VW_RTN_COUNT);
    /* The marker was not NULL, so finding NULL here proves these two slots were written and not
       skipped. */
    CHECK(slots[15] == NULL && slots[16] == NULL);
    CHECK(slots[VW_RTN_DOSPECIAL] != NULL && slots[VW_RTN_DOSPECIAL] != (VwRtn)abort);
    CHECK(slots[VW_RTN_COUNT] == (VwRtn)abort);    /* nothing past the table */

    VwRoutinesFromTable(t, slots);
    return 0;
}

/* The information items, asked before any record exists. */
static void checkInfo(const VwRoutines *t) {
    uint16_t v = 0;
    uint16_t ids[3] = {0, 0, 0};
    uint32_t magic = 0;
    char date[12];
    unsigned char untouched[4] = {0xA5, 0xA5, 0xA5, 0xA5};

    /* The last argument is the record; NULL shows that these items need none. */
    CHECK(t->getInfo(&v, VW_INFO_SAVE_SIZE, NULL) == 1 && v == VW_SAVE_SIZE);
    CHECK(t->getInfo(&v, VW_INFO_FILEID_COUNT, NULL) == 1 && v == 3);
    CHECK(t->getInfo(ids, VW_INFO_FILEIDS, NULL) == 1);
    CHECK(ids[0] == JW_FILEID_JUSTWRITE1 && ids[1] == JW_FILEID_JUSTWRITE2 && ids[2] == JW_FILEID_QAWRITE3);
    CHECK(t->getInfo(&magic, VW_INFO_MAGIC, NULL) == 1 && magic == 0x12345678u);
    CHECK(t->getInfo(date, VW_INFO_BUILD_DATE, NULL) == 1 && date[11] == '\0' && strlen(date) == 11);
    /* An item that is not answered must return 0 and leave the buffer alone; the first and last
       pattern bytes stand as witnesses. */
    CHECK(t->getInfo(untouched, 13, NULL) == 0 && untouched[0] == 0xA5 && untouched[3] == 0xA5);
}

/* One record's life without a document: registration and the save area. */
static void checkRecord(const VwRoutines *t, void *lib) {
    MemFile file;
    unsigned char empty[1] = {0};
    CharFile *cf = NULL;
    BlockFile back = NULL;
    FileInfo info;
    unsigned char snap[VW_SAVE_SIZE], again[VW_SAVE_SIZE];
    SoRtn soDummy = findEntry(lib, "SODummy");
    Proc *proc = t->allocProc();

    CHECK(proc != NULL);
    CHECK(soDummy != NULL);
    /* CHECK only counts, so the function has to leave here before it uses either pointer. */
    if (!proc || !soDummy) return;
    memInit(&file, empty, 0);

    t->localUp(&file.rtns, &cf, proc);
    CHECK(cf != NULL);
    t->setUser(USER1, USER2, proc);
    t->setSoRtn(SO_CHAR, (SoRtn)soChar, proc);
    t->setSoRtn(SO_BREAK, (SoRtn)soBreak, proc);
    t->setSoRtn(0, (SoRtn)soChar, proc);  /* ignored */
    t->setSoRtn(66, (SoRtn)soChar, proc); /* ignored */
    t->setSoRtn(SO_TAB, NULL, proc);      /* SODummy */
    t->setSoRtn(SO_MARGINS, soDummy, proc);

    /* An empty file is no document, but the file information is written first. */
    memset(&info, 0, sizeof info);
    /* info was zeroed just before, so the values checked next can only come from this failed open. */
    CHECK(t->streamOpen(cf, JW_FILEID_QAWRITE3, NULL, &info, proc) == -1);
    CHECK(info.infoCode == 3 && strcmp(info.typeName, "JustWrite 1.0") == 0);

    /* Saving, restoring and saving again must give identical bytes. Both buffers have VW_SAVE_SIZE
       bytes, the size checkInfo compares with the module's own answer. */
    t->getData(snap, proc);
    t->setData(snap, proc);
    t->getData(again, proc);
    CHECK(memcmp(snap, again, sizeof snap) == 0);

    t->streamClose(cf, proc);
    /* Hands back the BlockFile that localUp was given, so the host can recover its own object. */
    t->localDown(cf, &back, proc);
    CHECK(back == &file.rtns);
    t->freeProc(proc);
    t->freeProc(NULL);
}

/* Returns a buffer the caller frees, or NULL on any failure. *size is written only once the length
   is known, so callers start it at 0. */
static unsigned char *readFile(const char *path, uint32_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && n < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0) {
        /* The extra byte gives an empty file a real buffer: malloc(0) may return NULL, which
           callers would take for a failed read. */
        data = (unsigned char *)malloc((size_t)n + 1);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        *size = (uint32_t)n;
    }
    fclose(f);
    return data;
}

/* A whole document, read through the table as a viewer would. */
static void checkDocument(const VwRoutines *t, const char *path, const char *want) {
    MemFile file;
    uint32_t size = 0;
    unsigned char *data = readFile(path, &size);
    CharFile *cf = NULL;
    BlockFile back = NULL;
    Proc *proc;
    int calls = 0;

    CHECK(data != NULL);
    if (!data) return;
    memInit(&file, data, size);
    proc = t->allocProc();
    CHECK(proc != NULL);
    if (proc) {
        t->localUp(&file.rtns, &cf, proc);
        t->setSoRtn(SO_CHAR, (SoRtn)soChar, proc);
        t->setSoRtn(SO_BREAK, (SoRtn)soBreak, proc);
        t->setUser(USER1, USER2, proc);
        /* Must come before the open, so that nothing the filter sends is wiped and nothing older
           is counted. */
        memset(&output, 0, sizeof output);
        CHECK(cf != NULL);
        if (cf) {
            CHECK(t->streamOpen(cf, JW_FILEID_JUSTWRITE1, NULL, NULL, proc) == 0);
            CHECK(t->streamSection(cf, proc) == 0);
            while (!output.ended && calls++ < 10000) t->streamRead(cf, proc);
            /* The loop gives up after 10000 reads, so a filter that never sends the end break
               fails here instead of hanging the test. */
            CHECK(output.ended);
            CHECK(!output.badUser);
            if (strcmp(output.text, want) != 0) {
                fprintf(stderr, "read \"%s\", expected \"%s\"\n", output.text, want);
                ++failures;
            }
            /* Taken down in reverse order: stream, file, record, and only then the bytes that the
               file reads from. */
            t->streamClose(cf, proc);
            t->localDown(cf, &back, proc);
            CHECK(back == &file.rtns);
        }
        t->freeProc(proc);
    }
    free(data);
}

/* A whole document read to the end, every output call printed; 0 when the
 * document opened and ended. */
static int traceDocument(const VwRoutines *t, const char *path) {
    MemFile file;
    uint32_t size = 0;
    unsigned char *data = readFile(path, &size);
    CharFile *cf = NULL;
    BlockFile back = NULL;
    Proc *proc;
    int calls = 0, ok = 0;

    if (!data) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
#ifdef _WIN32
    /* Text mode would write "\r\n" and spoil a byte comparison with a trace made elsewhere. */
    _setmode(_fileno(stdout), _O_BINARY); /* "\n" as it is, as on Linux */
#endif
    memInit(&file, data, size);
    proc = t->allocProc();
    if (proc) {
        t->localUp(&file.rtns, &cf, proc);
        registerTrace(t, proc);
        /* Each step runs only if the one before succeeded, so reading starts only after both the
           open and the section returned 0. */
        if (cf && t->streamOpen(cf, JW_FILEID_JUSTWRITE1, NULL, NULL, proc) == 0 && t->streamSection(cf, proc) == 0) {
            while (!traceEnded && calls++ < 1000000) t->streamRead(cf, proc);
            ok = traceEnded;
        }
        if (cf) {
            t->streamClose(cf, proc);
            t->localDown(cf, &back, proc);
        }
        t->freeProc(proc);
    }
    free(data);
    /* Pushes the trace out before the message, so the two stay in order when both streams go to
       the same place. */
    fflush(stdout);
    if (!ok) fprintf(stderr, "%s: not read to its end\n", path);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    void *lib = NULL;
    VwRoutines t;

    /* Tested first because the form with DOCUMENT and TEXT has the same number of arguments. */
    if (argc == 4 && strcmp(argv[1], "--trace") == 0) {
        int rc;
        if (load(argv[2], &lib, &t) != 0) return 1;
        rc = traceDocument(&t, argv[3]);
        closeModule(lib);
        /* Failed table checks in load count here too, even when the trace itself reached the end. */
        return rc || failures ? 1 : 0;
    }
    /* Three arguments mean a document without its expected text. Wrong usage exits with 2, which
       keeps it apart from a failed check. */
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: chost MODULE [DOCUMENT TEXT]\n       chost --trace MODULE DOCUMENT\n");
        return 2;
    }
    if (load(argv[1], &lib, &t) != 0) return 1;
    checkInfo(&t);
    checkRecord(&t, lib);
    if (argc == 4) checkDocument(&t, argv[2], argv[3]);
    closeModule(lib);
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
