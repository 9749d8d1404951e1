/*
 * A host written in C99: loads the module with dlopen, finds VwGetRtns by
 * name and drives the filter through its routine table only. It shows that
 * jwfilter.h is plain C and that the table is usable from C.
 *
 *   chost MODULE [DOCUMENT TEXT]
 *
 * With a document, it reads it to the end and checks that the characters it
 * received, with a '|' for each paragraph break, are TEXT.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jwfilter.h"

/* Counts failed checks for the whole run; main turns any nonzero count into exit status 1. */
static int failures = 0;

/* A failed check is printed and counted but does not leave the function, so code that depends on
   the condition has to test it again. The do/while (0) wrapper makes the macro a single statement,
   usable in an unbraced if. */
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
    uint32_t pos;                /* current position */
} MemFile;

/* The cast holds only while rtns is the first member of MemFile, because a struct and its first
   member share one address. */
static MemFile *mem(BlockFile f) { return (MemFile *)f; }

static int32_t memClose(BlockFile f) {
    (void)f;
    return 0;
}

static int32_t memRead(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    MemFile *m = mem(f);
    /* memSeek may leave pos beyond the end, so the comparison comes before the subtraction: with
       size 10 and pos 12 the unsigned difference would wrap to a huge count. At pos 8 with 4
       wanted, 2 bytes are delivered; at the end 0 are, still with result 0. */
    uint32_t n = m->pos < m->size ? m->size - m->pos : 0;
    if (n > wanted) n = wanted;
    if (n) memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    *delivered = n;
    return 0;
}

static int32_t memSeek(BlockFile f, uint32_t origin, int32_t offset) {
    MemFile *m = mem(f);
    /* Origin 2 counts from the end, 1 from the current position and any other value from the
       start. The sum is made in 64 bits so that a negative offset shows as negative instead of
       wrapping; a refused seek leaves pos as it was. */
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

/* This host has a single in-memory file, so every request to open another one fails. */
static int32_t memOpen(BlockFile *out, uint32_t kind, const void *what, uint32_t last) {
    (void)out;
    (void)kind;
    (void)what;
    (void)last;
    return -1;
}

/* The bytes are borrowed, not copied: data must outlive the MemFile, and the caller frees it.
   Clearing the struct first also sets pos to 0. */
static void memInit(MemFile *m, unsigned char *data, uint32_t size) {
    memset(m, 0, sizeof *m);
    m->rtns.close = memClose;
    m->rtns.read = memRead;
    m->rtns.seek = memSeek;
    m->rtns.tell = memTell;
    m->rtns.open = memOpen;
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

static Output output;

#define USER1 0x11223344u
#define USER2 0x55667788u

static void put(char c) {
    /* One byte stays reserved for the terminator: once length is 4095, further characters are
       dropped and text remains a valid string. */
    if (output.length + 1 < sizeof output.text) output.text[output.length++] = c;
    output.text[output.length] = '\0';
}

/* The flag is only ever set here, so one wrong call among many is still seen when checkDocument
   looks at the end. */
static void checkUser(uint32_t user1, uint32_t user2) {
    if (user1 != USER1 || user2 != USER2) output.badUser = 1;
}

static void soChar(uint16_t ch, uint32_t user1, uint32_t user2) {
    checkUser(user1, user2);
    put((char)ch);
}

static int32_t soBreak(uint16_t type, uint16_t zero, uint32_t user1, uint32_t user2) {
    (void)zero;
    checkUser(user1, user2);
    /* The end break adds no '|', so the expected text has no bar for it. Every other break type
       adds one and lets the read go on. */
    if (type == SO_BREAK_END) {
        output.ended = 1;
        return SO_STOP;
    }
    put('|');
    return SO_CONTINUE;
}

/* ------------------------------------------------------------------ */
/* The routine table                                                   */
/* ------------------------------------------------------------------ */

static int load(const char *path, void **lib, VwRoutines *t) {
    /* One slot more than the full table, to catch a write past its end. */
    VwRtn slots[VW_RTN_COUNT + 1];
    VwGetRtnsRtn getRtns;
    void *sym;
    size_t i;

    *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    /* RTLD_NOW makes an unresolved symbol fail the load here rather than at some later call. */
    if (!*lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return -1;
    }
    sym = dlsym(*lib, "VwGetRtns");
    if (!sym) {
        fprintf(stderr, "%s has no VwGetRtns\n", path);
        return -1;
    }
    /* ISO C has no cast from an object pointer to a function pointer. */
    memcpy(&getRtns, &sym, sizeof getRtns);

    /* abort serves as a marker that differs from both NULL and a filter routine, so an unwritten
       slot can be told from a cleared one. */
    for (i = 0; i < VW_RTN_COUNT + 1; ++i) slots[i] = (VwRtn)abort;
    /* The short table has to be requested first: after the full request slot 18 would be filled
       already and the next check could not hold. */
    getRtns(slots, VW_RTN_MIN_COUNT);
    CHECK(slots[VW_RTN_DOSPECIAL] == (VwRtn)abort); /* an 18-slot table keeps slot 18 */
    getRtns(slots, VW_RTN_COUNT);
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

    CHECK(t->getInfo(&v, VW_INFO_SAVE_SIZE, NULL) == 1 && v == VW_SAVE_SIZE);
    CHECK(t->getInfo(&v, VW_INFO_FILEID_COUNT, NULL) == 1 && v == 3);
    CHECK(t->getInfo(ids, VW_INFO_FILEIDS, NULL) == 1);
    CHECK(ids[0] == JW_FILEID_JUSTWRITE1 && ids[1] == JW_FILEID_JUSTWRITE2 && ids[2] == JW_FILEID_QAWRITE3);
    CHECK(t->getInfo(&magic, VW_INFO_MAGIC, NULL) == 1 && magic == 0x12345678u);
    /* The && order matters: strlen runs only once date[11] is known to be a terminator, and a
       length of 11 then rules out an earlier one. */
    CHECK(t->getInfo(date, VW_INFO_BUILD_DATE, NULL) == 1 && date[11] == '\0' && strlen(date) == 11);
    CHECK(t->getInfo(untouched, 13, NULL) == 0 && untouched[0] == 0xA5 && untouched[3] == 0xA5);
}

/* One record's life without a document: registration and the save area. */
static void checkRecord(const VwRoutines *t, void *lib) {
    MemFile file;
    /* C has no zero-length array, so one byte stands in while memInit is given size 0. */
    unsigned char empty[1] = {0};
    CharFile *cf = NULL;
    BlockFile back = NULL;
    FileInfo info;
    unsigned char snap[VW_SAVE_SIZE], again[VW_SAVE_SIZE];
    void *dummy = dlsym(lib, "SODummy");
    SoRtn soDummy;
    Proc *proc = t->allocProc();

    CHECK(proc != NULL);
    CHECK(dummy != NULL);
    /* CHECK has only counted the failure; the calls below need both pointers. */
    if (!proc || !dummy) return;
    memcpy(&soDummy, &dummy, sizeof soDummy);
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
    CHECK(t->streamOpen(cf, JW_FILEID_QAWRITE3, NULL, &info, proc) == -1);
    /* info was zeroed, so these values come from the failed open. The name is the JustWrite 1.0
       one although the id passed was JW_FILEID_QAWRITE3. */
    CHECK(info.infoCode == 3 && strcmp(info.typeName, "JustWrite 1.0") == 0);

    /* Saving, restoring and saving again must give the same bytes. */
    t->getData(snap, proc);
    t->setData(snap, proc);
    t->getData(again, proc);
    CHECK(memcmp(snap, again, sizeof snap) == 0);

    t->streamClose(cf, proc);
    t->localDown(cf, &back, proc);
    /* localDown must hand back the very BlockFile that localUp was given. */
    CHECK(back == &file.rtns);
    t->freeProc(proc);
    t->freeProc(NULL);
}

/* Returns a malloc'ed buffer that the caller frees, or NULL on any failure; size is meaningful
   only with a non-null result. */
static unsigned char *readFile(const char *path, uint32_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && n < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0) {
        /* The extra byte keeps an empty file from asking for malloc(0), which may return NULL and
           look like a failure. */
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
    /* Limits the loop to 10000 reads, so a module that never sends the end break fails the check
       below instead of hanging. */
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
        /* The callbacks append to output, and a leftover ended flag would stop the read loop
           before its first call. */
        memset(&output, 0, sizeof output);
        CHECK(cf != NULL);
        if (cf) {
            CHECK(t->streamOpen(cf, JW_FILEID_JUSTWRITE1, NULL, NULL, proc) == 0);
            CHECK(t->streamSection(cf, proc) == 0);
            while (!output.ended && calls++ < 10000) t->streamRead(cf, proc);
            CHECK(output.ended);
            CHECK(!output.badUser);
            if (strcmp(output.text, want) != 0) {
                fprintf(stderr, "read \"%s\", expected \"%s\"\n", output.text, want);
                ++failures;
            }
            t->streamClose(cf, proc);
            t->localDown(cf, &back, proc);
            CHECK(back == &file.rtns);
        }
        t->freeProc(proc);
    }
    /* Freed last, because file reads straight from this buffer until the record is finished with
       it. */
    free(data);
}

int main(int argc, char **argv) {
    void *lib = NULL;
    VwRoutines t;

    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: chost MODULE [DOCUMENT TEXT]\n");
        return 2;
    }
    if (load(argv[1], &lib, &t) != 0) return 1;
    checkInfo(&t);
    checkRecord(&t, lib);
    if (argc == 4) checkDocument(&t, argv[2], argv[3]);
    /* The pointers in t lead into the module, so nothing may be called through t after this. */
    dlclose(lib);
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
