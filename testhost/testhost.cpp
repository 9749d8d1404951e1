// The test host's file routines, recording output table and session driver.
#include "testhost.h"

#include "dynlib.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testhost {

namespace {

// open() receives no handle for kind 1: it opens from the most recently made MemFile.
thread_local MemFile *openingFile = nullptr;

// A BlockFile made by MemFile::handle() holds the address of rtns, the first member of MemHandle,
// so the cast back reaches the owner pointer. Any other BlockFile must not be passed here.
MemFile *owner(BlockFile f) { return reinterpret_cast<MemHandle *>(f)->owner; }

// Closing just sets a flag and logs the call. The bytes and the log stay readable afterwards, and
// ~MemFile still does the freeing.
int32_t memClose(BlockFile f) {
    MemFile *m = owner(f);
    m->closed = true;
    m->calls.push_back({FileCall::Close, 0, 0, 0, m->closeResult, {}});
    return m->closeResult;
}

int32_t memRead(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    MemFile *m = owner(f);
    FileCall c{FileCall::Read, wanted, m->pos, 0, 0, {}};
    // A seek may leave pos beyond the end of the data. The comparison keeps the unsigned
    // subtraction from wrapping, and such a read delivers 0 bytes.
    uint32_t avail = m->pos < m->data.size() ? static_cast<uint32_t>(m->data.size() - m->pos) : 0;
    uint32_t n = std::min(wanted, avail);
    if (m->maxRead && n > m->maxRead) n = m->maxRead;
    // The tested range is what this read would deliver after the maxRead cap. With pos 10 and n 4
    // it covers 10 to 13, so failReadAt 13 fails and 14 does not. The minimum of 1 lets a read of
    // no bytes fail when it stands exactly on the offset.
    bool fail = m->failReadAt >= 0 && m->failReadAt >= static_cast<int64_t>(m->pos) &&
                m->failReadAt < static_cast<int64_t>(m->pos) + std::max<uint32_t>(n, 1);
    if (fail) {
        if (m->failReadOnce) m->failReadAt = -1;
        // A failing read can still hand over its first bytes. The position moves past them, so a
        // retry goes on after them rather than repeating them.
        uint32_t part = std::min(m->failReadDelivers, n);
        if (part) std::memcpy(buf, m->data.data() + m->pos, part);
        m->pos += part;
        *delivered = part;
        c.delivered = part;
        c.result = -1;
        m->calls.push_back(c);
        return -1;
    }
    if (n) std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    *delivered = n + m->overReport;
    // The log holds the reported count, overReport included, while pos moved by the bytes really
    // copied.
    c.delivered = *delivered;
    m->calls.push_back(c);
    return 0;
}

// memSeek and memTell call this before logging their own call, so the result covers earlier calls,
// failed ones among them.
int countOf(const MemFile *m, FileCall::Kind k) {
    return static_cast<int>(std::count_if(m->calls.begin(), m->calls.end(),
                                          [k](const FileCall &c) { return c.kind == k; }));
}

int32_t memSeek(BlockFile f, uint32_t origin, int32_t offset) {
    MemFile *m = owner(f);
    FileCall c{FileCall::Seek, origin, offset, 0, 0, {}};
    // With failSeekAfter 2, the first two seeks find counts 0 and 1 and go through; the third
    // finds 2 and fails.
    bool fail = m->failSeekAfter >= 0 && countOf(m, FileCall::Seek) >= m->failSeekAfter;
    // Origin 2 counts from the end, 1 from the current position, anything else from the start. The
    // sum is 64 bits wide, so a result below 0 or above 32 bits is seen instead of wrapping.
    int64_t target = origin == 2 ? static_cast<int64_t>(m->data.size()) + offset
                   : origin == 1 ? static_cast<int64_t>(m->pos) + offset
                                 : static_cast<int64_t>(offset);
    // A refused seek leaves pos where it was. A target past the end of the data is accepted.
    if (fail || target < 0 || target > 0xFFFFFFFFll) {
        c.result = -1;
    } else {
        m->pos = static_cast<uint32_t>(target);
    }
    m->calls.push_back(c);
    return c.result;
}

// On failure the caller's variable is left untouched, though the log entry still carries the
// current position.
int32_t memTell(BlockFile f, uint32_t *pos) {
    MemFile *m = owner(f);
    FileCall c{FileCall::Tell, 0, 0, m->pos, 0, {}};
    if (m->failTellAfter >= 0 && countOf(m, FileCall::Tell) >= m->failTellAfter) {
        c.result = -1;
    } else {
        *pos = m->pos;
    }
    m->calls.push_back(c);
    return c.result;
}

// std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
// char for bytes above 127.
std::string lower(std::string s) {
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

int32_t memOpen(BlockFile *out, uint32_t kind, const void *what, uint32_t) {
    MemFile *m = kind == JW_OPEN_RELATIVE
                     ? owner(static_cast<const BlockFileOpenRequest *>(what)->relativeTo)
                     : openingFile;
    // The result starts as a failure, so an unknown kind or name returns -1 and leaves *out unset.
    FileCall c{FileCall::Open, kind, 0, 0, -1, {}};
    if (!m) return -1;
    const std::vector<uint8_t> *found = nullptr;
    if (kind == JW_OPEN_BY_NAME) {
        c.name = static_cast<const char *>(what);
        auto it = m->openable.find(c.name);
        if (it != m->openable.end()) found = &it->second;
    } else if (kind == JW_OPEN_RELATIVE) {
        c.name = static_cast<const BlockFileOpenRequest *>(what)->fileName;
        // The search runs through the whole map, so when two paths share a base name the later key
        // wins: of a/X.DAT and b/x.dat, a request for x.dat opens the second.
        for (auto &[name, bytes] : m->openable) {
            std::string base = name.substr(name.find_last_of("/\\:") == std::string::npos ? 0 : name.find_last_of("/\\:") + 1);
            if (lower(base) == lower(c.name)) found = &bytes;
        }
    }
    if (found) {
        // The new file works on its own copy of the bytes. It belongs to the file it was opened
        // through, whose log also receives the open call.
        MemFile *n = new MemFile(*found);
        m->opened.push_back(n);
        *out = n->handle();
        c.result = 0;
    }
    m->calls.push_back(c);
    return c.result;
}

void initRtns(MemFile *m) {
    m->h.rtns = BlockFileObject{memClose, memRead, nullptr, memSeek, memTell, nullptr, memOpen};
    m->h.owner = m;
}

}  // namespace

// The handle stores this object's address as its owner, so the object must stay in place while a
// handle is in use.
MemFile::MemFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    initRtns(this);
    openingFile = this;
}

// Deleting the opened files recurses into the files they opened in turn. Clearing openingFile
// keeps a later open by name from reaching a destroyed object.
MemFile::~MemFile() {
    for (MemFile *m : opened) delete m;
    if (openingFile == this) openingFile = nullptr;
}

int MemFile::count(FileCall::Kind k) const { return countOf(this, k); }

std::string Recorder::joined(size_t from) const {
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
    }
    return out;
}

// --- recording output routines ---
namespace {

// Joins the two user words back into the Recorder's address. Shifting twice by 16 stays defined
// where uintptr_t has 32 bits, while a single shift by 32 would not.
Recorder *rec(uint32_t u1, uint32_t u2) {
    uintptr_t p = static_cast<uintptr_t>(u1) | (static_cast<uintptr_t>(u2) << 16 << 16);
    return reinterpret_cast<Recorder *>(p);
}

void add(uint32_t u1, uint32_t u2, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void add(uint32_t u1, uint32_t u2, const char *fmt, ...) {
    Recorder *r = rec(u1, u2);
    if (u1 != r->user1 || u2 != r->user2) r->badUser = true;
    // vsnprintf cuts longer output to 255 characters plus the terminator, so a very long font name
    // shortens its line.
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    r->lines.emplace_back(line);
}

// The text keeps the low byte of each character: 0x2019 is stored as 0x19. The recorded line shows
// the full value.
void soChar(uint16_t ch, uint32_t u1, uint32_t u2) {
    Recorder *r = rec(u1, u2);
    r->text += static_cast<char>(ch);
    if (r->recordChars) add(u1, u2, "SOChar %u", ch);
}
void soSpecialChar(uint16_t code, uint16_t count, uint32_t u1, uint32_t u2) { add(u1, u2, "SOSpecialChar %u %u", code, count); }
void soCharAttr(uint16_t attr, uint16_t on, uint32_t u1, uint32_t u2) { add(u1, u2, "SOCharAttr %u %u", attr, on); }
void soCharHeight(int16_t h, uint32_t u1, uint32_t u2) { add(u1, u2, "SOCharHeight %d", h); }
void soParaAlign(uint16_t a, uint32_t u1, uint32_t u2) { add(u1, u2, "SOParaAlign %u", a); }
void soParaIndents(int16_t l, int16_t r, int16_t f, uint32_t u1, uint32_t u2) { add(u1, u2, "SOParaIndents %d %d %d", l, r, f); }
void soTabsBegin(uint32_t u1, uint32_t u2) { add(u1, u2, "SOTabsBegin"); }
void soTabsEnd(uint32_t u1, uint32_t u2) { add(u1, u2, "SOTabsEnd"); }
void soTab(const SoTabStop *t, uint32_t u1, uint32_t u2) {
    add(u1, u2, "SOTab %u %u %u %d", t->alignment, t->decimalChar, t->leaderChar, t->position);
}
void soMargins(int16_t l, int16_t r, uint32_t u1, uint32_t u2) { add(u1, u2, "SOMargins %d %d", l, r); }
// The callback sees a zero-based break index because the counter rises after it runs.
// Session::readToEnd searches for the exact text of this line, so the two must change together.
int32_t soBreak(uint16_t type, uint16_t zero, uint32_t u1, uint32_t u2) {
    Recorder *r = rec(u1, u2);
    int32_t a = r->answer ? r->answer(type, r->breaks) : (type == SO_BREAK_END ? 1 : 0);
    r->breaks++;
    add(u1, u2, "SOBreak %u %u -> %d", type, zero, a);
    return a;
}
void soSectionBegin(uint16_t zero, uint32_t u1, uint32_t u2) { add(u1, u2, "SOSectionBegin %u", zero); }
void soFontTableBegin(uint32_t u1, uint32_t u2) { add(u1, u2, "SOFontTableBegin"); }
// Quotes, backslashes and bytes outside 32 to 126 become hex escapes, so each entry stays on one
// printable line: byte 0xE9 is written \xE9 and a quote \x22. The unsigned cast keeps high bytes
// from being sign-extended.
void soFontEntry(uint16_t n, uint16_t fam, const char *name, uint32_t u1, uint32_t u2) {
    std::string esc;
    for (const char *c = name; *c; ++c) {
        unsigned char b = static_cast<unsigned char>(*c);
        char tmp[8];
        if (b < 32 || b > 126 || b == '"' || b == '\\') {
            std::snprintf(tmp, sizeof tmp, "\\x%02X", b);
            esc += tmp;
        } else {
            esc += static_cast<char>(b);
        }
    }
    add(u1, u2, "SOFontEntry %u 0x%04X \"%s\"", n, fam, esc.c_str());
}
void soFontTableEnd(uint32_t u1, uint32_t u2) { add(u1, u2, "SOFontTableEnd"); }
void soCharFont(uint16_t f, uint32_t u1, uint32_t u2) { add(u1, u2, "SOCharFont %u", f); }
void soParaSpacing(uint16_t kind, int32_t line, int32_t before, int32_t after, uint32_t u1, uint32_t u2) {
    add(u1, u2, "SOParaSpacing %u %d %d %d", kind, line, before, after);
}

// Erases the signature so that one table type can hold every routine. Each routine must match the
// type the filter calls it through, since the compiler can no longer check it.
template <typename F>
SoRtn so(F f) {
    return reinterpret_cast<SoRtn>(f);
}

template <typename T, typename F>
T slot(VwRtn *table, int i, F) {
    return reinterpret_cast<T>(table[i]);
}

}  // namespace

// The Recorder's address travels as two 32-bit words, so 0x7F1234567890 becomes 0x34567890 and
// 0x7F12. The Recorder must therefore neither move nor be destroyed while the filter can still
// call it.
void registerAll(const Filter &f, Recorder &r, Proc *proc) {
    uintptr_t p = reinterpret_cast<uintptr_t>(&r);
    r.user1 = static_cast<uint32_t>(p);
    r.user2 = static_cast<uint32_t>(p >> 16 >> 16);
    f.setUser(r.user1, r.user2, proc);
    f.setSoRtn(SO_CHAR, so(soChar), proc);
    f.setSoRtn(SO_SPECIALCHAR, so(soSpecialChar), proc);
    f.setSoRtn(SO_CHARATTR, so(soCharAttr), proc);
    f.setSoRtn(SO_CHARHEIGHT, so(soCharHeight), proc);
    f.setSoRtn(SO_PARAALIGN, so(soParaAlign), proc);
    f.setSoRtn(SO_PARAINDENTS, so(soParaIndents), proc);
    f.setSoRtn(SO_TABSBEGIN, so(soTabsBegin), proc);
    f.setSoRtn(SO_TABSEND, so(soTabsEnd), proc);
    f.setSoRtn(SO_TAB, so(soTab), proc);
    f.setSoRtn(SO_MARGINS, so(soMargins), proc);
    f.setSoRtn(SO_BREAK, so(soBreak), proc);
    f.setSoRtn(SO_SECTIONBEGIN, so(soSectionBegin), proc);
    f.setSoRtn(SO_FONTTABLEBEGIN, so(soFontTableBegin), proc);
    f.setSoRtn(SO_FONTENTRY, so(soFontEntry), proc);
    f.setSoRtn(SO_FONTTABLEEND, so(soFontTableEnd), proc);
    f.setSoRtn(SO_CHARFONT, so(soCharFont), proc);
    f.setSoRtn(SO_PARASPACING, so(soParaSpacing), proc);
}

Filter Filter::fromGetRtns(VwGetRtnsRtn getRtns) {
    // Zero-filled first, so a slot the library does not set stays null.
    VwRtn t[VW_RTN_COUNT] = {};
    getRtns(t, VW_RTN_COUNT);
    Filter f{};
    VwRoutinesFromTable(&f, t);
    return f;
}

Filter Filter::linked() { return fromGetRtns(&VwGetRtns); }

// The handle is kept in library, and destroying a Filter does not unload it, so copies can go on
// using the same routine pointers.
Filter Filter::load(const std::string &path) {
    std::string error;
    void *lib = jwport::openLibrary(path, &error);
    if (!lib) throw std::runtime_error("cannot load " + path + ": " + error);
    void *sym = jwport::findSymbol(lib, "VwGetRtns");
    if (!sym) throw std::runtime_error(path + " has no VwGetRtns");
    Filter f = fromGetRtns(reinterpret_cast<VwGetRtnsRtn>(sym));
    f.library = lib;
    return f;
}

// The Proc has to exist first, because both the local-up call and the registration take it.
Session::Session(std::vector<uint8_t> bytes, Filter f) : filter(f), file(std::move(bytes)) {
    proc = filter.allocProc();
    filter.localUp(file.handle(), &cf, proc);
    registerAll(filter, rec, proc);
}

// Takes things down in reverse: stream, CharFile, then the Proc that the earlier calls still need.
// The file and rec members outlive this body, so the filter can still reach them during these
// calls. A null cf skips the stream steps.
Session::~Session() {
    if (proc) {
        if (cf) {
            BlockFile back = nullptr;
            filter.streamClose(cf, proc);
            filter.localDown(cf, &back, proc);
        }
        filter.freeProc(proc);
    }
}

int32_t Session::open(uint16_t fileId, FileInfo *info) { return filter.streamOpen(cf, fileId, nullptr, info, proc); }
int32_t Session::section() { return filter.streamSection(cf, proc); }
int32_t Session::read() { return filter.streamRead(cf, proc); }

int Session::readToEnd(int maxCalls) {
    int calls = 0;
    while (calls < maxCalls) {
        // Marks where this call's output starts, so a break recorded by an earlier call cannot end
        // the loop.
        size_t before = rec.lines.size();
        read();
        ++calls;
        // Done once the call ended on a type-2 break that was answered 1.
        for (size_t i = rec.lines.size(); i > before; --i) {
            const std::string &l = rec.lines[i - 1];
            // The newest break decides. After "SOBreak 1 0 -> 1" the inner loop stops and the
            // filter is called again; a call that recorded no break also leads to another one.
            if (l.rfind("SOBreak ", 0) == 0) {
                if (l.rfind("SOBreak 2 0 -> 1", 0) == 0) return calls;
                break;
            }
        }
    }
    return calls;
}

// True means that open and section succeeded. The call count is dropped, so reaching the readToEnd
// limit also gives true.
bool Session::readAll() {
    if (open() != 0) return false;
    if (section() != 0) return false;
    readToEnd();
    return true;
}

// The tell must come before getData, because it puts the current positions into the save area that
// is then copied out.
std::vector<uint8_t> Session::snapshot() {
    std::vector<uint8_t> s(VW_SAVE_SIZE);
    filter.streamTell(cf, proc);
    filter.getData(s.data(), proc);
    return s;
}

// The saved bytes must be in place before the seek, which rebuilds the streams from them. No
// length is passed along, so snap must hold a full VW_SAVE_SIZE bytes.
int32_t Session::restore(const std::vector<uint8_t> &snap) {
    filter.setData(snap.data(), proc);
    return filter.streamSeek(cf, proc);
}

}  // namespace testhost
