// The test host: an in-memory BlockFile with recorded calls and faults on
// demand, a recording output table, and the filter reached through its
// routine table exactly as a real host reaches it.
#ifndef JW_TESTHOST_H
#define JW_TESTHOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jwfilter.h"

namespace testhost {

// One call on a MemFile's routines, with its arguments and result.
struct FileCall {
    enum Kind { Close, Read, Seek, Tell, Open } kind;
    uint32_t a = 0;       // read: bytes wanted; seek: origin; open: kind
    int64_t b = 0;        // read: position before; seek: offset
    uint32_t delivered = 0;  // read: bytes reported; tell: position reported
    int32_t result = 0;
    std::string name;     // open: the name or base name asked for
};

struct MemFile;

// What a BlockFile points at: the routine slots, then the owning MemFile.
struct MemHandle {
    BlockFileObject rtns;  // first, so that the BlockFile is its address
    MemFile *owner;
};

// An in-memory file behind the BlockFile routine slots.
struct MemFile {
    MemHandle h;                   // the BlockFile is &h.rtns
    std::vector<uint8_t> data;     // the file's bytes
    uint32_t pos = 0;              // current position
    std::vector<FileCall> calls;   // every call, in order
    bool closed = false;

    // Faults on demand.
    int64_t failReadAt = -1;       // a read starting at or covering this offset fails...
    bool failReadOnce = false;     // ...only the first time (else every time)
    uint32_t failReadDelivers = 0; // bytes a failing read still reports delivered
    uint32_t maxRead = 0;          // short reads: at most this many bytes per read (0 = all)
    uint32_t overReport = 0;       // a read reports this many bytes more than it was asked for
    int failSeekAfter = -1;        // seeks fail once this many have succeeded (-1 = never)
    int failTellAfter = -1;        // tells fail once this many have succeeded (-1 = never)
    int32_t closeResult = 0;       // what close returns
    // Files that open() can open: by exact name (kind 1) or base name, any case (kind 9).
    std::map<std::string, std::vector<uint8_t>> openable;
    std::vector<MemFile *> opened;  // files opened through open(), owned here

    explicit MemFile(std::vector<uint8_t> bytes = {});
    ~MemFile();
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    BlockFile handle() { return &h.rtns; }
    int count(FileCall::Kind k) const;
};

// Output calls recorded as text, one line per call, e.g. "SOChar 72" or
// "SOBreak 1 0 -> 0". The format is the one the converter's trace sink prints.
struct Recorder {
    std::vector<std::string> lines;
    // Answers SOBreak; the default reads to the end (0 until a type-2 break, then 1).
    std::function<int32_t(uint16_t type, size_t breakIndex)> answer;
    size_t breaks = 0;
    uint32_t user1 = 0, user2 = 0;  // the words registered; every call is checked against them
    bool badUser = false;           // set when a call arrived with other user words
    bool recordChars = true;        // false: SOChar goes to text only
    std::string text;               // every SOChar as a byte, for quick checks

    std::string joined(size_t from = 0) const;  // lines[from..] joined with '\n'
};

// The filter's routine table, with each slot cast to its own type.
struct Filter : VwRoutines {
    void *library = nullptr;  // the library's handle when loaded from a file

    static Filter fromGetRtns(VwGetRtnsRtn getRtns);
    static Filter linked();                       // the statically linked filter
    static Filter load(const std::string &path);  // jwport::openLibrary; throws std::runtime_error
};

// Registers every routine of rec (all 17 the filter calls) on proc.
void registerAll(const Filter &f, Recorder &rec, Proc *proc);

// One document read through the filter: alloc, local-up, register, and then
// open / section / read as the test asks. Frees everything on destruction.
struct Session {
    Filter filter;
    MemFile file;
    Recorder rec;
    Proc *proc = nullptr;
    CharFile *cf = nullptr;

    explicit Session(std::vector<uint8_t> bytes, Filter f = Filter::linked());
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t open(uint16_t fileId = JW_FILEID_JUSTWRITE1, FileInfo *info = nullptr);
    int32_t section();
    int32_t read();  // one VwStreamRead call
    // Calls VwStreamRead until a type-2 break was answered 1 or maxCalls calls were made;
    // the number of calls made.
    int readToEnd(int maxCalls = 100000);
    // open + section + readToEnd; false when open or section failed.
    bool readAll();
    std::vector<uint8_t> snapshot();            // VwStreamTell + VwGetData
    int32_t restore(const std::vector<uint8_t> &snap);  // VwSetData + VwStreamSeek
};

}  // namespace testhost

#endif
