/*
 * jwtext: a short host of the jwfilter module. It loads the module at run
 * time, takes its routine table from VwGetRtns, gives it a document through a
 * BlockFile over stdio, and prints the text: one line per paragraph, tabs as
 * tabs. Characters are printed as the document stores them, in its DOS code
 * page (jwconvert converts them to UTF-8).
 *
 *   jwtext DOCUMENT [MODULE]
 *
 * MODULE is the filter module's file. The default is the module that the
 * build found (JW_MODULE, which CMakeLists.txt sets from the jwfilter
 * package), else libjwfilter.so.0 or jwfilter.dll wherever the system looks
 * for libraries.
 * Exit status: 0 when the document was read whole, 1 otherwise.
 */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#ifndef JW_MODULE
#ifdef _WIN32
#define JW_MODULE "jwfilter.dll"
#else
#define JW_MODULE "libjwfilter.so.0"
#endif
#endif

#include <jwfilter.h>

/* ---- The document's file, as a BlockFile over stdio ---- */

typedef struct StdioFile {
    struct BlockFileObject rtns; /* first, so that the BlockFile is this record's address */
    FILE *fp;
} StdioFile;

static int32_t fileClose(BlockFile f) { return fclose(((StdioFile *)f)->fp) == 0 ? 0 : -1; }

static int32_t fileRead(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    FILE *fp = ((StdioFile *)f)->fp;
    *delivered = (uint32_t)fread(buf, 1, wanted, fp);
    return ferror(fp) ? -1 : 0; /* 0 bytes with 0 is the end of the file */
}

static int32_t fileSeek(BlockFile f, uint32_t origin, int32_t offset) {
    int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    return fseek(((StdioFile *)f)->fp, (long)offset, whence) == 0 ? 0 : -1;
}

static int32_t fileTell(BlockFile f, uint32_t *pos) {
    long at = ftell(((StdioFile *)f)->fp);
    if (at < 0) return -1;
    *pos = (uint32_t)at;
    return 0;
}

/* Secondary files are never needed to read a document's text. */
static int32_t fileOpen(BlockFile *out, uint32_t kind, const void *what, uint32_t last) {
    (void)out, (void)kind, (void)what, (void)last;
    return -1;
}

/* ---- Output routines: each call ends with the two user words ---- */

/* The user words are 32 bits, too small for a pointer: a host that reads
 * several documents at once passes an index into its own table of them. This
 * one reads one document, whose state is here. */
static int ended = 0;

static void soChar(uint16_t ch, uint32_t user1, uint32_t user2) {
    (void)user1, (void)user2;
    putchar(ch);
}

static void soSpecialChar(uint16_t code, uint16_t count, uint32_t user1, uint32_t user2) {
    (void)count, (void)user1, (void)user2;
    if (code == SO_SPECIAL_TAB) putchar('\t');
    else if (code == SO_SPECIAL_LINEBREAK || code == SO_SPECIAL_PAGEBREAK) putchar('\n');
    else if (code == SO_SPECIAL_NBSPACE) putchar(' ');
    else if (code == SO_SPECIAL_NBHYPHEN) putchar('-');
    /* the date, time and page number fields have no text of their own */
}

/* Stops the reading at every paragraph, as a viewer does to fill a screen;
 * the filter needs SO_STOP after the end. The end of the document ends its
 * last paragraph. */
static int32_t soBreak(uint16_t type, uint16_t zero, uint32_t user1, uint32_t user2) {
    (void)zero, (void)user1, (void)user2;
    if (type == SO_BREAK_END) ended = 1;
    putchar('\n');
    return SO_STOP;
}

/* ---- Loading the module ---- */

static int loadRoutines(const char *path, VwRoutines *r) {
    VwRtn table[VW_RTN_COUNT];
    VwGetRtnsRtn getRtns;
#ifdef _WIN32
    FARPROC sym = NULL;
    HMODULE lib = LoadLibraryA(path);
    if (lib) sym = GetProcAddress(lib, "VwGetRtns");
#else
    void *sym = NULL;
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib) sym = dlsym(lib, "VwGetRtns");
#endif
    if (!sym) {
#ifdef _WIN32
        fprintf(stderr, "jwtext: %s: no jwfilter module (error %lu)\n", path, (unsigned long)GetLastError());
#else
        fprintf(stderr, "jwtext: no jwfilter module: %s\n", dlerror());
#endif
        return -1;
    }
    /* ISO C converts no object pointer to a function pointer: copy the bytes. */
    memcpy(&getRtns, &sym, sizeof getRtns);
    getRtns(table, VW_RTN_COUNT);
    VwRoutinesFromTable(r, table);
    return 0; /* the module stays loaded until the program ends */
}

/* The reason the filter recorded, as "jwtext: FILE: why at offset N". */
static void reportReason(const VwRoutines *r, const char *path, Proc *proc) {
    VwReason why;
    if (r->getInfo(&why, VW_INFO_REASON, proc) != 1 || why.code == VW_REASON_NONE) {
        fprintf(stderr, "jwtext: %s: not read to its end\n", path);
        return;
    }
    fprintf(stderr, "jwtext: %s: %s", path, VwReasonText(why.code));
    if (why.offset != -1) fprintf(stderr, " at offset %ld", (long)why.offset);
    fputc('\n', stderr);
}

int main(int argc, char **argv) {
    VwRoutines r;
    StdioFile file;
    CharFile *cf = NULL;
    BlockFile back = NULL;
    Proc *proc;
    int whole = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: jwtext DOCUMENT [MODULE]\n");
        return 2;
    }
    if (loadRoutines(argc == 3 ? argv[2] : JW_MODULE, &r) != 0) return 1;

    memset(&file, 0, sizeof file);
    file.rtns.close = fileClose;
    file.rtns.read = fileRead;
    file.rtns.seek = fileSeek;
    file.rtns.tell = fileTell;
    file.rtns.open = fileOpen;
    file.fp = fopen(argv[1], "rb");
    if (!file.fp) {
        perror(argv[1]);
        return 1;
    }

    proc = r.allocProc();
    if (proc) r.localUp(&file.rtns, &cf, proc); /* resets every output slot: register after it */
    if (!cf) {
        fprintf(stderr, "jwtext: out of memory\n");
        return 1;
    }
    r.setSoRtn(SO_CHAR, (SoRtn)soChar, proc);
    r.setSoRtn(SO_SPECIALCHAR, (SoRtn)soSpecialChar, proc);
    r.setSoRtn(SO_BREAK, (SoRtn)soBreak, proc);
    r.setUser(0, 0, proc);

    if (r.streamOpen(cf, JW_FILEID_JUSTWRITE1, NULL, NULL, proc) == 0 && r.streamSection(cf, proc) == 0) {
        /* One paragraph per call, until the end or a failure (-1). */
        while (!ended && r.streamRead(cf, proc) == 0) continue;
    }
    /* A reason recorded while every entry returned 0 means the document was
     * read in part: reading went on past what could not be read. */
    if (ended) {
        VwReason why;
        whole = r.getInfo(&why, VW_INFO_REASON, proc) == 1 && why.code == VW_REASON_NONE;
    }
    if (!whole) reportReason(&r, argv[1], proc);

    r.streamClose(cf, proc);
    r.localDown(cf, &back, proc); /* the BlockFile is the host's again */
    r.freeProc(proc);
    fclose(file.fp);
    return whole ? 0 : 1;
}
