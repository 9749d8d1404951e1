// File routines over real files for the filter's BlockFile: a document on
// disk or in memory (standard input), and the files it opens beside itself.
#ifndef JW_HOST_FILES_H
#define JW_HOST_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jwfilter.h"

namespace jwhost {

// What a BlockFile points at: the routine slots first, then the file.
struct HostFile {
    BlockFileObject rtns;          // first, so that the BlockFile is its address
    int fd = -1;                   // open file, or -1 for a file in memory
    std::vector<uint8_t> mem;      // the bytes of a file in memory
    uint64_t size = 0;             // file size in bytes
    uint64_t pos = 0;              // current position
    std::string path;              // the name it was opened under ("-" for standard input)
    bool ownedByFilter = false;    // opened through the open routine: close frees it
    bool closed = false;           // close was called

    // Reads of an open file are served from windows of the file read ahead, so that the
    // filter's 512-byte reads cost one system call per window instead of one each. There
    // are several, because the filter goes back and forth between the index and the text.
    static constexpr uint32_t kWindowSize = 16 * 1024;  // bytes read ahead at a time
    static constexpr int kWindows = 4;                   // the least recently used is replaced
    struct Window {
        uint64_t start = 0;        // file offset of the window's first byte
        uint64_t length = 0;       // bytes it holds; 0: none
        uint64_t lastUse = 0;      // useClock at its last hit
    };
    Window windows[kWindows];
    std::vector<uint8_t> windowBytes;  // kWindows * kWindowSize (allocated on the first read)
    uint64_t useClock = 0;             // counts reads served from the windows

    HostFile();
    ~HostFile();
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;

    BlockFile handle() { return &rtns; }
};

// Opens path for reading, never blocking; null with errno set when it cannot be opened
// or is no regular file (EISDIR for a folder, EINVAL for a FIFO, socket or device).
// "-" reads standard input to its end into memory.
std::unique_ptr<HostFile> openHostFile(const std::string &path);
// A file over bytes in memory; name is what it reports as its path.
std::unique_ptr<HostFile> memoryHostFile(std::vector<uint8_t> bytes, const std::string &name = "-");

// The file named base in folder dir, matched without regard to ASCII case (an
// exact match wins); empty when there is none.
std::string findCaseInsensitive(const std::string &dir, const std::string &base);

}  // namespace jwhost

#endif
